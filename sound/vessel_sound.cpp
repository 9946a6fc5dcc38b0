/*
 * Keeps one process-wide record of vessel handles, option values and option calls, which the
 * exported functions reach through lib(). A caller first turns its handle into an identifier and
 * then sets options under it; the read-back functions report the vessel count and the call log.
 * Nothing is removed, so an identifier or log index stays valid once given.
 */
#include "vessel_sound.h"

#include <array>
#include <vector>

namespace {

struct OptionCall {
    int id;      //!< vessel identifier passed
    int option;  //!< option number passed
    int value;   //!< value passed
};

struct Library {
    std::array<void*, kSoundMaxVessels> vessels{};                                 //!< handle per identifier
    int vesselCount = 0;                                                           //!< identifiers handed out
    std::array<std::array<int, kSoundMaxOption + 1>, kSoundMaxVessels> options{};  //!< per vessel, 1-based
    std::vector<OptionCall> calls;  //!< every SoundOption3 call, in order
};

Library& lib() {
    static Library l;
    return l;
}

}  // namespace

int GetVesselSoundID3(void* hVessel) {
    Library& l = lib();
    if (!hVessel) return -1;
    // Searched before the capacity check, so a known handle still gets its identifier when all 60
    // places are taken.
    for (int i = 0; i < l.vesselCount; ++i)
        if (l.vessels[static_cast<std::size_t>(i)] == hVessel) return i;
    if (l.vesselCount >= kSoundMaxVessels) return -1;
    l.vessels[static_cast<std::size_t>(l.vesselCount)] = hVessel;
    return l.vesselCount++;
}

#if !defined(SOUND_WITHOUT_OPTION)
int SoundOption3(int id, int option, int value) {
    Library& l = lib();
    l.calls.push_back({id, option, value});
    // The bound is the number handed out, not the array size: with two vessels registered,
    // identifier 2 is refused.
    if (id < 0 || id >= l.vesselCount || option < 1 || option > kSoundMaxOption) return 0;
    l.options[static_cast<std::size_t>(id)][static_cast<std::size_t>(option)] = value;
    return 1;
}
#endif

int StandInSoundVesselCount() { return lib().vesselCount; }

int StandInSoundOptionCallCount() { return static_cast<int>(lib().calls.size()); }

int StandInSoundOptionCall(int i, int* id, int* option, int* value) {
    const Library& l = lib();
    if (i < 0 || static_cast<std::size_t>(i) >= l.calls.size() || !id || !option || !value) return 0;
    const OptionCall& c = l.calls[static_cast<std::size_t>(i)];
    *id = c.id;
    *option = c.option;
    *value = c.value;
    return 1;
}
