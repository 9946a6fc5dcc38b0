// Scenario files of the headless host: the simulation time and one block of lines per vessel.
//
//   VESSELHOST-SCENARIO 1          first line: format name and version
//   TIME 27.5                      [s] simulation time (optional, default 0)
//   MJD 60000.000318287            [days] modified Julian date at that time (optional)
//   BEGIN_VESSEL Probe-1 QELT_Tessaron
//     ANGVEL 0 0 0                 the vessel's lines: the host's own and the vessel's
//     MAG 0 0.0000
//   END_VESSEL
//
// Blank lines and lines whose first non-blank character is '#' are ignored everywhere.
// Leading blanks of a vessel line are not part of it. Names and classes are single words.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"

namespace vh {

/// Bad scenario input; what() reads "FILE:LINE: what is wrong".
class ScenarioError : public std::runtime_error {
public:
    ScenarioError(const std::string& file, std::size_t line, const std::string& what);
    const std::string& file() const { return file_; }  //!< file named in the message
    std::size_t line() const { return line_; }         //!< 1-based line, 0 for the whole file

private:
    std::string file_;
    std::size_t line_;
};

/// One vessel's block.
struct ScenarioVessel {
    std::string name;                        //!< vessel name, unique in the scenario
    std::string className;                   //!< vessel class, which names the module
    std::vector<std::string> lines;          //!< the block's lines, leading blanks removed
    std::size_t firstLine = 0;               //!< line of BEGIN_VESSEL in the file read, 0 when not read
    std::vector<std::size_t> lineNumbers{};  //!< file line of each of `lines`; empty when not read
};

/// A whole scenario.
struct Scenario {
    double time = 0.0;                    //!< [s] simulation time
    double mjd = 60000.0;                 //!< [days] modified Julian date at `time`
    std::vector<ScenarioVessel> vessels;  //!< in file order
};

/// Longest line a scenario may hold, and the largest file read.
inline constexpr std::size_t kMaxScenarioLine = 64 * 1024;
inline constexpr std::size_t kMaxScenarioBytes = 64 * 1024 * 1024;

/// Whether a vessel's line, saved, reads back from the file as it is: not blank, padded, a
/// comment, a block's start or end, holding a line break, or too long (see formatScenario).
bool readsBackAsItIs(std::string_view line);

/// Parses scenario text; `file` only names the source in errors.
Scenario parseScenario(std::string_view text, const std::string& file);
/// Reads and parses a scenario file.
Scenario readScenario(const std::filesystem::path& file);
/// The text of a scenario, as writeScenario writes it. Throws std::runtime_error for a
/// vessel whose name or class is not one word, or with a line that would not read back as it
/// is: empty, overlong, holding a line break or NUL, with blanks at either end, a comment, or
/// BEGIN_VESSEL or END_VESSEL.
std::string formatScenario(const Scenario& s);
/// Writes a scenario atomically: to a temporary file beside `file`, then renamed over it, so
/// that a failed write leaves any earlier file whole. Throws std::runtime_error on failure, also
/// as formatScenario does, before it touches any file.
void writeScenario(const Scenario& s, const std::filesystem::path& file);

}  // namespace vh
