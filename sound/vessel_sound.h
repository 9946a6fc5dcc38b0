// The stand-in sound library's exports. It plays nothing: it hands out vessel identifiers,
// keeps the options that vessels set, and lets a host read back what it was asked to do.
#pragma once

#if defined(_WIN32)
#define SOUND_EXPORT extern "C" __declspec(dllexport)
#else
#define SOUND_EXPORT extern "C" __attribute__((visibility("default")))
#endif

/// Most vessels the library serves at once; identifiers run from 0 to kSoundMaxVessels - 1.
inline constexpr int kSoundMaxVessels = 60;
/// Options are numbered 1 to kSoundMaxOption.
inline constexpr int kSoundMaxOption = 17;

/// The identifier of a vessel (the same one for the same handle), or -1 when all are taken
/// or the handle is null.
SOUND_EXPORT int GetVesselSoundID3(void* hVessel);
/// Sets option `option` of vessel `id` to `value`; 1 when done, 0 for an unknown id or option.
SOUND_EXPORT int SoundOption3(int id, int option, int value);

/// @name What a host reads back
///@{
/// Number of vessels registered so far.
SOUND_EXPORT int StandInSoundVesselCount();
/// Number of SoundOption3 calls received so far, accepted or not.
SOUND_EXPORT int StandInSoundOptionCallCount();
/// Arguments of the i-th SoundOption3 call; 0 when there is no such call.
SOUND_EXPORT int StandInSoundOptionCall(int i, int* id, int* option, int* value);
///@}
