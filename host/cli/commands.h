// vesselhost's commands, one unit each; main() adds them to the command line and runs the one given.
//
// Room: cli. Uses: base, batch, binary, calls, core, draw, formats, gltf, io, mesh, plot, render, replay, run, trace.
#pragma once

#include "cli/common.h"

namespace vh::cli {

Command addRunCommand(CLI::App& app);     //!< `run SCENARIO`: fly it
Command addRenderCommand(CLI::App& app);  //!< `render SCENARIO`: draw a vessel
Command addCheckCommand(CLI::App& app);   //!< `check MODULE`: load it and report
Command addDiffCommand(CLI::App& app);    //!< `diff A B`: compare two scenarios

}  // namespace vh::cli
