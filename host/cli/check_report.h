// What `vesselhost check` finds out about a module, and its text and JSON forms.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/check_steps.h"

namespace vh::cli {

/// What one module set up for one vessel, created and destroyed on a host of its own.
struct CheckReport {
    /// One thruster group: its type's name and its size.
    struct Group {
        std::string type;           //!< group type name
        std::size_t thrusters = 0;  //!< members
    };
    std::string module;                                  //!< file as given
    std::vector<std::string> exports;                    //!< exported names, sorted; empty when unreadable
    int version = 0;                                     //!< GetModuleVersion
    std::size_t initLibCalls = 0;                        //!< InitLib calls while it attached
    double size = 0, emptyMass = 0;                      //!< [m], [kg]
    std::array<double, 3> pmi{};                         //!< [m^2]
    std::array<double, 3> crossSections{};               //!< [m^2]
    std::array<double, 4> cw{};                          //!< drag coefficients
    std::vector<std::string> meshes;                     //!< mesh names, in index order
    std::vector<std::pair<double, double>> propellants;  //!< [kg] max mass and mass of each resource
    std::size_t thrusters = 0;                           //!< thrusters created
    std::vector<Group> groups;                           //!< thruster groups, in creation order
    std::size_t exhausts = 0;                            //!< exhausts added
    std::vector<std::size_t> animations;                 //!< components of each animation
    std::vector<std::string> misuse;                     //!< calls the host refused, while created or destroyed
    std::size_t callsWhileCreated = 0;                   //!< host calls from ovcInit to clbkPostCreation
    std::vector<std::string> warnings;                   //!< what --strict fails on besides misuse
    bool roundTripped = false;                           //!< whether the round trip was tried
    std::vector<std::string> roundTrip;  //!< how the blocks of the round trip differed; empty when the same
    std::vector<CheckStep> steps;        //!< the flights of runCheckSteps, in order; empty before they ran

    /// Whether the check fails: misuse, a round trip that differed or a step's fault, and with
    /// `strict` any warning too.
    bool failed(bool strict) const;

    /// The three entry points a module exports; more is a warning.
    static const std::vector<std::string>& entryPoints();
};

/// Loads the module, creates and destroys one vessel, and reports what it set up. Throws as
/// the host does for a module that cannot be loaded, and ModuleError for one that throws.
CheckReport checkModule(const std::filesystem::path& module);

/// The round trip of a vessel's block on a fresh host: created, saved, created again from that
/// block and saved; then each named key pressed and a few seconds flown, saved, reloaded and
/// saved. Every difference between a save and the save of its reload goes to r.roundTrip.
void checkRoundTrip(const std::filesystem::path& module, CheckReport& r);

/// The report for people.
std::string checkText(const CheckReport& r);
/// The report as JSON; `error` (when not empty) is the one-line failure instead of a report.
nlohmann::ordered_json checkJson(const CheckReport& r);
/// The JSON of a check that failed before it had a report.
nlohmann::ordered_json checkErrorJson(const std::string& module, const std::string& error, int exitCode);

}  // namespace vh::cli
