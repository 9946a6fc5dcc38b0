// Script files: what happens during a run, at given simulation times.
//
//   # comment
//   0      key K                 press K (scan code 0x25) on the focus vessel
//   0.5    key Ctrl+M            with Ctrl held; Shift+ and Alt+ too
//   1      key 0x30              by scan code
//   1.5    release K             a key release
//   2      thrust pitchup 1 3    thruster group at level 1 for 3 s (no duration: until changed)
//   3      step 0                one extra step of 0 s (up to kLongestStep, e.g. step 1000)
//   21     save deployed.scn     snapshot of the whole scenario
//   22     vessel Probe-2        later lines act on this vessel
//   25     create Probe-3 QELT_Tessaron   a new vessel of a class, as its module creates it
//   30     end Probe-2           ends a vessel (ovcExit); keys go to the first left if it had them
//   35     reload Probe-3        saves a vessel and creates it again from that block, in its place
//   40     stop                  end the run here
//
// A '#' begins a comment, on a line of its own or after a command.
// Times are simulation times [s], not necessarily in order. Groups are named main, retro,
// hover, pitchup, pitchdown, yawleft, yawright, bankleft, bankright, right, left, up, down,
// forward, back, or given by number.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <vesselhost/host_interface.h>

namespace vh {

/// [s] Longest step a script's `step` takes. However many steps a script holds, the clock stays
/// where a step of 1/60 s still advances it (one of 1e308 s made it infinite, and the save with it).
inline constexpr double kLongestStep = 1e6;

/// Bad script input; what() reads "FILE:LINE: what is wrong".
class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One scripted event.
struct ScriptEvent {
    /// What the event does.
    enum class Kind { Key, Thrust, Save, Vessel, Stop, Step, Create, End, Reload };
    Kind kind = Kind::Key;                          //!< what it does
    double time = 0.0;                              //!< [s] simulation time at which it happens
    std::size_t line = 0;                           //!< line of the script it came from
    DWORD code = 0;                                 //!< Key: scan code
    bool pressed = true;                            //!< Key: press (true) or release
    bool ctrl = false, shift = false, alt = false;  //!< Key: modifiers held
    int group = 0;                                  //!< Thrust: THGROUP_TYPE number
    double level = 0.0;                             //!< Thrust: 0..1
    double duration = -1.0;  //!< Thrust: [s] how long, or negative for "until changed"; Step: [s] its length
    std::string text;        //!< Save: file; Vessel, Create, End, Reload: the vessel's name
    std::string className;   //!< Create: class of the new vessel
};

/// A parsed script: its events in the order they happen (by time, then by line).
struct Script {
    std::string file;                 //!< file it was read from, for errors
    std::vector<ScriptEvent> events;  //!< sorted
    /// [s] time of the last event, or -inf for an empty script.
    double lastTime() const;
};

/// Parses script text; `file` only names the source in errors.
Script parseScript(std::string_view text, const std::string& file);
/// Reads and parses a script file.
Script readScript(const std::filesystem::path& file);

/// Scan code of a key name ("K", "7", "SPACE", "F1", ...), or -1 when the name is unknown.
int scanCode(std::string_view name);
/// Name of a scan code as scripts write it ("K", "F1"), or "0x.." for one without a name.
std::string keyName(unsigned code);
/// Reads a key with optional modifiers ("Ctrl+Shift+M", "0x25") into the code and modifiers of
/// `e`; false when `text` is not such a key.
bool parseKey(std::string_view text, ScriptEvent& e);
/// Number of a thruster group name ("pitchup", ...) or a number in 0..14; -1 when unknown.
int groupNumber(std::string_view name);
/// Name of a thruster group number, for messages and traces.
const char* groupName(int number);

}  // namespace vh
