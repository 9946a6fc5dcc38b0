// The `batch` command of vesselhost: plans, runs (through GNU parallel) and merges batches.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>

namespace vh {

/// The command as registered; `run` does what its options asked and returns the exit code.
struct BatchCommand {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

/// Adds `batch` to `app`; its jobs call the vesselhost in `programDir`.
BatchCommand addBatchCommand(CLI::App& app, const std::filesystem::path& programDir);

}  // namespace vh
