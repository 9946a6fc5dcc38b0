// A run's options as given, what it did, and its JSON summary (`run --json`), version 1:
//
//   {"format": "vesselhost-run", "version": 1,
//    "inputs": {"scenario", "script" (or null), "dt", "warp", "until", "addon": [folders], "dynamics", "strict"},
//    "start_time", "end_time", "steps", "exit_code", "error" (the one line printed, or null),
//    "vessels": [{"name", "class", "position", "velocity", "attitude" [w,x,y,z], "angular_velocity",
//                 "propellant": [kg by creation order], "animations": {name: state}, "lines": [saved block]}],
//    "keys": [{"time", "step", "vessel", "key", "scan_code", "modifiers", "taken"}],
//    "warnings": [{"file", "line", "message"}],
//    "misuse": [{"vessel", "call", "message", "step", "time"}],
//    "outputs": [files written, as given]}
//
// Keys come in this order; numbers are written in their shortest exact form.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if VESSELHOST_PICTURES
#include "cli/replay_recorder.h"
#endif
#include "core/vessel_host.h"
#include "formats/scenario.h"
#include "run/runner.h"

namespace vh::cli {

/// The options of `run`, as given.
struct RunArgs {
    std::string scenario;                          //!< scenario file
    std::string script;                            //!< script file, or empty
    double dt = 1.0 / 60;                          //!< [s] step at warp 1
    std::optional<double> until;                   //!< [s] end time, or the default
    double warp = 1.0;                             //!< time acceleration
    std::string save, trace, plot;                 //!< output files, or empty
    std::string recordCalls;                       //!< call log file, or empty
    std::string json;                              //!< JSON summary file, "-" for standard output, or empty
    std::vector<std::string> recordCallsOnly;      //!< names of the calls to record, or empty for all
    std::vector<std::string> plotColumns;          //!< columns or patterns to plot, or empty for all
    std::vector<std::string> moduleDirs;           //!< folders searched for modules first
    std::string addon;                             //!< add-on tree, or empty for $VESSELHOST_ADDON or the installed one
    bool sound = false;                            //!< preload the sound library
    std::string soundLibrary;                      //!< that library, or empty for the one beside the program
    std::string frames;                            //!< folder for pictures, or empty
    std::size_t frameEvery = 1;                    //!< picture every Nth sample
    std::string view = "oblique";                  //!< view of the pictures
    bool quiet = false;                            //!< nothing but warnings and errors
    bool verbose = false;                          //!< the summary lists key events and files written
    bool strict = false;                           //!< warnings and misuse fail the run
    bool noDynamics = false;                       //!< vessels stay as their callbacks leave them
    std::size_t maxSteps = RunOptions{}.maxSteps;  //!< a longer run is refused before its first step
    std::size_t maxVessels = kMaxVessels;          //!< a scenario with more is refused before any is made
#if VESSELHOST_PICTURES
    ReplayFiles replay;  //!< --gltf and --html
#endif
};

/// A vessel as it stood at the end of a run, kept past the vessel itself.
struct FinalVessel {
    int serial = 0;                                          //!< host serial
    std::string name, className;                             //!< as in the scenario
    Vec3 position, velocity;                                 //!< [m], [m/s] inertial frame
    physics::Quat attitude;                                  //!< vessel to inertial frame
    Vec3 angularVelocity;                                    //!< [rad/s] vessel frame
    double mass = 0;                                         //!< [kg] total
    std::vector<double> propellant;                          //!< [kg] by creation order
    std::vector<std::pair<std::string, double>> animations;  //!< name and state, in creation order
    std::vector<std::string> lines;                          //!< its block as saved
};

/// What a run did, filled as it goes so that a failed run still tells how far it came.
struct RunRecord {
    std::unique_ptr<Host> host;                                      //!< the host, once made
    double until = 0;                                                //!< [s] end time in effect
    RunSummary summary;                                              //!< steps and times
    std::map<std::string, std::vector<std::string>> animationNames;  //!< by class
    SavedScenario final;                                             //!< the scenario as saved at the end
    std::vector<FinalVessel> vessels;                                //!< its vessels, in creation order
    std::vector<InputWarning> warnings;  //!< the scenario's and the add-on files', in that order
    std::vector<std::string> outputs;    //!< files written, as given
    std::size_t columns = 0;             //!< trace columns
    std::size_t frames = 0;              //!< pictures drawn
    int exitCode = 0;                    //!< what the run exits with
    std::string error;                   //!< the one line printed for a failure, or empty
};

/// The host's vessels as they stand, each with its block from `saved`, the host's save of them.
std::vector<FinalVessel> finalVessels(const Host& host,
                                      const std::map<std::string, std::vector<std::string>>& animationNames,
                                      const SavedScenario& saved);

/// Writes the JSON summary to the file --json names, or to standard output for '-'.
void writeRunJson(const RunArgs& a, const RunRecord& r);

}  // namespace vh::cli
