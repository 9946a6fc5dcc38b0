// vesselhost's commands, one unit each; main() adds them to the command line and runs the one given.
#pragma once

#include "common.h"

namespace vh::cli {

Command addRunCommand(CLI::App& app);     //!< `run SCENARIO`: fly it
Command addRenderCommand(CLI::App& app);  //!< `render SCENARIO`: draw a vessel
Command addCheckCommand(CLI::App& app);   //!< `check MODULE`: load it and report
Command addDiffCommand(CLI::App& app);    //!< `diff A B`: compare two scenarios

}  // namespace vh::cli
