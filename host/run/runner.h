// A scripted run of a loaded scenario: fixed steps, keys, thruster levels and snapshots at
// their times.
//
// Room: run. Uses: base, calls, core, formats.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/vessel_host.h"
#include "formats/script.h"

namespace vh {

/// Most vessels a run's scenario may have by default; one with more is refused before any is made.
inline constexpr std::size_t kMaxVessels = 100'000;

/// How a run goes.
struct RunOptions {
    double dt = 1.0 / 60;               //!< [s] step length at warp 1
    double warp = 1.0;                  //!< time acceleration: each step lasts dt * warp of simulation time
    double until = 10.0;                //!< [s] simulation time at which the run ends
    const Script* script = nullptr;     //!< events, or none
    std::size_t maxSteps = 10'000'000;  //!< most steps a run may take; a longer one is refused before its first
    /// Called after every step, and once before the first, e.g. to trace.
    std::function<void(const Host&)> sample;
    /// Called for a scripted snapshot with the file named in the script.
    std::function<void(const std::string& file)> snapshot;
    /// Called now and then with the fraction of the run done, 0..1.
    std::function<void(double fraction)> progress;
    /// Finds the module of the class a script's `create` names; without it a script may not create.
    Host::ModuleResolver resolve;
    /// Called before each scripted event, with the event.
    std::function<void(const ScriptEvent&)> event;
};

/// A key event sent to a vessel, and what became of it.
struct KeyEvent {
    double time = 0;                     //!< [s] simulation time it was sent at
    std::size_t step = 0;                //!< steps taken before it
    std::string vessel;                  //!< vessel it went to
    std::string key;                     //!< key name as scripts write it
    unsigned scanCode = 0;               //!< scan code
    std::vector<std::string> modifiers;  //!< "Ctrl", "Shift", "Alt" held
    bool pressed = true;                 //!< a press, or a release
    bool taken = false;                  //!< the vessel's callback took it
};

/// What a run did.
struct RunSummary {
    std::size_t steps = 0;       //!< steps taken
    double startTime = 0.0;      //!< [s] simulation time at the start
    double endTime = 0.0;        //!< [s] simulation time at the end
    bool stopped = false;        //!< ended by a scripted stop
    std::size_t keysSent = 0;    //!< key events sent to vessels
    std::size_t keysTaken = 0;   //!< of those, the ones a vessel took
    std::size_t snapshots = 0;   //!< scripted saves made
    std::vector<KeyEvent> keys;  //!< every key event, in order
    /// How each vessel a script's `reload` made differed from the one saved, just after its
    /// creation, at the script's line: "vessel 'NAME' reloaded at t = T s: animation 0 is 0, not 1".
    std::vector<InputWarning> reloads;
    /// Each thrust event of the script on a group type its vessel does not have, at the script's line.
    std::vector<InputWarning> noGroups;
};

/// Key state buffer with the modifiers of a key event held (left keys, high bit set), as the
/// host hands it to a vessel with the key.
std::array<char, 256> keyboardFor(const ScriptEvent& e);

/// Runs the host's scenario. Throws ScriptError (naming the script line) for an event that
/// names a vessel the run does not have then (a `create` makes one, an `end` ends one), for a
/// `create` of a name taken or without `resolve`, and for an `end` of the last vessel, and std::invalid_argument,
/// before the first step, for bad options, for a step too short to advance the clock at the scenario's time, and for a
/// run longer than `maxSteps`.
RunSummary runScenario(Host& host, const RunOptions& options);
/// The same, filling `summary` as the run goes, so that a run that fails still tells how far it came.
void runScenario(Host& host, const RunOptions& options, RunSummary& summary);

}  // namespace vh
