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
//
// Room: formats. Uses: base, io.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_system.h"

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

/// A vessel's block of lines, kept together in one buffer: a file read holds thousands of
/// blocks, and a heap block per line would be most of the cost of reading them. Reads as a list
/// of string views into it, valid until it next changes.
class ScenarioLines {
public:
    using value_type = std::string_view;
    using size_type = std::size_t;
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        const_iterator(const ScenarioLines* lines, std::size_t at) : lines_(lines), at_(at) {}
        std::string_view operator*() const { return (*lines_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) { return {lines_, at_++}; }
        bool operator==(const const_iterator& o) const { return at_ == o.at_; }

    private:
        const ScenarioLines* lines_;
        std::size_t at_;
    };
    using iterator = const_iterator;

    ScenarioLines() = default;
    ScenarioLines(std::initializer_list<std::string_view> lines) {
        for (const auto l : lines) push_back(l);
    }
    /// From lines held apart, as a block saved by clbkSaveState comes; not explicit, since it is
    /// a list of lines either way.
    ScenarioLines(const std::vector<std::string>& lines) {
        for (const auto& l : lines) push_back(l);
    }

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t start = i ? ends_[i - 1] : 0;
        return std::string_view(text_).substr(start, ends_[i] - start);
    }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    /// Bytes of all the lines together.
    std::size_t bytes() const { return text_.size(); }

    void push_back(std::string_view line) {
        text_.append(line);
        ends_.push_back(text_.size());
    }
    /// Sets room aside for `lines` lines of `bytes` bytes in all.
    void reserve(std::size_t lines, std::size_t bytes) {
        ends_.reserve(lines);
        text_.reserve(bytes);
    }
    /// The lines as strings of their own.
    std::vector<std::string> strings() const { return {begin(), end()}; }

    bool operator==(const ScenarioLines&) const = default;

private:
    std::string text_;               //!< every line, one after the other
    std::vector<std::size_t> ends_;  //!< where each line ends in text_
};

/// One vessel's block.
struct ScenarioVessel {
    std::string name;                        //!< vessel name, unique in the scenario
    std::string className;                   //!< vessel class, which names the module
    ScenarioLines lines;                     //!< the block's lines, leading blanks removed
    std::size_t firstLine = 0;               //!< line of BEGIN_VESSEL in the file read, 0 when not read
    std::vector<std::size_t> lineNumbers{};  //!< file line of each of `lines`; empty when not read
};

/// A whole scenario.
struct Scenario {
    double time = 0.0;                    //!< [s] simulation time
    double mjd = 60000.0;                 //!< [days] modified Julian date at `time`
    std::vector<ScenarioVessel> vessels;  //!< in file order
    std::size_t timeLine = 0;             //!< line of TIME in the file read, 0 when it has none
    std::size_t mjdLine = 0;              //!< line of MJD in the file read, 0 when it has none
};

/// Longest line a scenario may hold, and the largest file read.
inline constexpr std::size_t kMaxScenarioLine = 64 * 1024;
inline constexpr std::size_t kMaxScenarioBytes = 64 * 1024 * 1024;

/// Whether a vessel's line, saved, reads back from the file as it is: not blank, padded, a
/// comment, a block's start or end, holding a line break, or too long (see formatScenario).
bool readsBackAsItIs(std::string_view line);

/// A scenario's text as one save wrote it, and where each vessel's lines lie in it, so that
/// whatever else reads a saved block (a run's report, one vessel's saved state) reads it from
/// the very bytes of the file rather than from a save of its own.
class SavedScenario {
public:
    /// The whole text, header and blocks.
    const std::string& text() const { return text_; }
    /// Blocks saved, one a vessel, in save order.
    std::size_t vessels() const { return blocks_.size(); }
    /// The lines of block `i` as its vessel wrote them, without the indentation.
    std::vector<std::string> lines(std::size_t i) const;
    /// Why the text would not read back as it was saved, in formatScenario's words; empty when it
    /// would.
    const std::string& fault() const { return fault_; }
    /// The text, moved out; the save is spent. Throws std::runtime_error with fault() when there
    /// is one, so that no such text reaches a file.
    std::string take();

private:
    friend class ScenarioTextWriter;
    struct Line {
        std::size_t begin = 0, end = 0;  //!< of the line's text in text_, the indentation before it
    };
    std::string text_;
    std::vector<Line> lines_;          //!< every block's lines, one block after the other
    std::vector<std::size_t> blocks_;  //!< the first of each block's lines in lines_
    std::string fault_;                //!< the first fault of the text, or empty
};

/// Writes a scenario's text in one pass into one buffer: the header, then each vessel's block,
/// whose lines are appended in place and checked as each one ends. Every scenario text is
/// written here, the host's saves and formatScenario alike. A name, class or line that would
/// not read back as it is throws nowhere (module code may be writing it): the save notes its
/// first such fault, and SavedScenario::take() refuses the text for it.
class ScenarioTextWriter {
public:
    /// Starts the text with its header; `reserve` bytes are set aside for the whole.
    ScenarioTextWriter(double time, double mjd, std::size_t reserve);
    /// Starts a vessel's block; a name or a class that is not one word is the save's fault.
    void beginVessel(std::string_view name, std::string_view className);
    /// The text, to which the caller appends the next line of the block (its indentation is
    /// already there); endLine() ends it.
    std::string& beginLine();
    /// Ends the line begun last, noting it when it would not read back as it is; `check`
    /// false for a line its writer knows to be sound (the host's own numbers).
    void endLine(bool check = true);
    /// A whole line of the block.
    void line(std::string_view text) {
        beginLine().append(text);
        endLine();
    }
    /// Ends the block; its first line that would not read back is the save's fault.
    void endVessel();
    /// The text written so far.
    const std::string& text() const { return out_.text_; }
    /// What was written, moved out; the writer is spent.
    SavedScenario finish() { return std::move(out_); }

private:
    /// Keeps `why` as the save's fault unless it has one already.
    void fault(std::string why);

    SavedScenario out_;
    std::string_view vessel_;     //!< name of the vessel whose block is open
    std::size_t lineStart_ = 0;   //!< where the line begun last starts in the text
    std::size_t lines_ = 0;       //!< lines of the open block so far
    std::size_t faultyLine_ = 0;  //!< 1-based line of the open block that cannot be saved, 0 for none
    std::string lineFault_;       //!< why it cannot
};

/// Parses scenario text; `file` only names the source in errors.
Scenario parseScenario(std::string_view text, const std::string& file);
/// Reads and parses a scenario file.
Scenario readScenario(const std::filesystem::path& file);
/// The text of a scenario, as the host saves one. Throws std::runtime_error for a vessel whose
/// name or class is not one word, or with a line that would not read back as it is: empty,
/// overlong, holding a line break or NUL, with blanks at either end, a comment, or BEGIN_VESSEL
/// or END_VESSEL.
std::string formatScenario(const Scenario& s);

}  // namespace vh
