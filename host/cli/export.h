// The `export` command: a scenario's vessels as glTF 2.0, with their mechanisms as animations.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "cli/pictures.h"
#include "formats/addon.h"
#include "gltf/gltf.h"

namespace vh {

/// The add-on tree of a scenario: (scenario, --addon, --modules) as the other commands find it.
using TreeFinder = std::function<AddonTree(const std::string&, const std::string&, const std::vector<std::string>&)>;

/// What glTF wants of a vessel picture: its groups' colours as materials.
std::vector<gltf::Material> materialsOf(const VesselPicture& picture);

/// The `export` subcommand, registered on construction; stays where it was made.
class ExportCommand {
public:
    ExportCommand(CLI::App& app, TreeFinder treeFor);
    /// Whether the command line chose this command.
    bool chosen() const { return static_cast<bool>(*cmd_); }
    /// The subcommand.
    CLI::App* app() const { return cmd_; }
    /// Writes the file and reports; returns the exit code, having printed the one line of a failure.
    int run() const;

private:
    /// What an export did, for its report.
    struct Record {
        std::vector<std::string> vessels;  //!< "NAME: N groups, M animations", once built
        std::vector<std::string> outputs;  //!< files written, once in place
    };
    /// Writes the files and the report, all put in place together, or none.
    void write(Record& r) const;
    /// The report as JSON, version 1.
    std::string json(const Record& r, int code, const std::string& error) const;

    CLI::App* cmd_;
    TreeFinder treeFor_;
    std::string scenario_, output_, vessel_, addon_;
    std::vector<std::string> moduleDirs_;
    std::string json_;  //!< where the JSON report goes: "-", a file, or empty
    bool quiet_ = false, verbose_ = false;
};

}  // namespace vh
