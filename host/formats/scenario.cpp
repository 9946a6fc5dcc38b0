#include "formats/scenario.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <unordered_set>

#include "formats/numbers.h"
#include "formats/quoted_word.h"
#include "io/input_file.h"

namespace vh {
namespace {

constexpr std::string_view kHeader = "VESSELHOST-SCENARIO 1";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

/// The first word of `s`, which begins with no blank. A plain loop: find_first_of searches its
/// set for every character, and every line of a load and a save asks for its first word.
std::string_view firstWord(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    return s.substr(0, i);
}

/// The first words of a line outside the blocks, read in place: no such line has more than
/// three, and each vessel of a file has one.
struct TopWords {
    static constexpr std::size_t kMost = 4;  //!< enough to tell a line of too many words
    std::array<std::string_view, kMost> words{};
    std::size_t count = 0;  //!< words of the line, up to kMost
    std::size_t size() const { return count; }
    std::string_view operator[](std::size_t i) const { return words[i]; }
};

TopWords split(std::string_view s) {
    TopWords out;
    std::size_t i = 0;
    while (i < s.size() && out.count < TopWords::kMost) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > start) out.words[out.count++] = s.substr(start, i - start);
    }
    return out;
}

}  // namespace

ScenarioError::ScenarioError(const std::string& file, std::size_t line, const std::string& what)
    : std::runtime_error(file + (line ? std::string(":").append(std::to_string(line)) : std::string()) + ": " + what),
      file_(file),
      line_(line) {}

namespace {

/// Refuses a text that is too large or holds a NUL byte, before any line is read.
void checkWholeText(std::string_view text, const std::string& file) {
    if (text.size() > kMaxScenarioBytes) throw ScenarioError(file, 0, tooLargeText(text.size(), kMaxScenarioBytes));
    if (text.find('\0') != std::string_view::npos) {
        const auto at = text.substr(0, text.find('\0'));
        throw ScenarioError(file, static_cast<std::size_t>(std::count(at.begin(), at.end(), '\n')) + 1,
                            "binary data (a NUL byte) in a text file");
    }
}

/// Reads a scenario's lines one after the other into `s`.
class ScenarioReader {
public:
    ScenarioReader(Scenario& s, const std::string& file) : s_(s), file_(file) {}

    /// One line, trimmed, with its 1-based number.
    void line(std::string_view line, std::size_t lineNo) {
        if (line.empty() || line.front() == '#') return;
        if (open_) return vesselLine(line, lineNo);
        if (!header_) {
            if (line != kHeader)
                throw ScenarioError(file_, lineNo,
                                    "not a scenario: the first line must be '" + std::string(kHeader) + "'");
            header_ = true;
            return;
        }
        topLine(line, lineNo);
    }
    /// After the last line, `lastLine` being its number.
    void end(std::size_t lastLine) const {
        if (!header_) throw ScenarioError(file_, lastLine, "empty file: no scenario header");
        if (open_)
            throw ScenarioError(file_, lastLine,
                                "file ends inside the block of " + quotedWord(open_->name) + " begun on line " +
                                    std::to_string(open_->firstLine) + " (missing END_VESSEL)");
    }

private:
    /// A line inside a vessel's block. Most are the vessel's own and are kept whole; only the
    /// first word of one says whether it ends the block.
    void vesselLine(std::string_view line, std::size_t lineNo) {
        const std::string_view first = firstWord(line);
        if (first == "END_VESSEL") {
            if (first.size() != line.size()) throw ScenarioError(file_, lineNo, "END_VESSEL takes nothing after it");
            lastBlockLines_ = open_->lines.size();
            lastBlockBytes_ = open_->lines.bytes();
            open_ = nullptr;
        } else if (first == "BEGIN_VESSEL") {
            throw ScenarioError(
                file_, lineNo,
                "BEGIN_VESSEL inside the block of " + quotedWord(open_->name) + " (missing END_VESSEL?)");
        } else {
            open_->lines.push_back(line);
            open_->lineNumbers.push_back(lineNo);
        }
    }
    /// A line outside every block: a block's start, TIME or MJD.
    void topLine(std::string_view line, std::size_t lineNo) {
        const auto words = split(line);
        if (words[0] == "BEGIN_VESSEL") {
            if (words.size() != 3) throw ScenarioError(file_, lineNo, "expected 'BEGIN_VESSEL NAME CLASS'");
            if (!names_.insert(words[1]).second)
                throw ScenarioError(file_, lineNo, "a second vessel named " + quotedWord(words[1]));
            s_.vessels.push_back(ScenarioVessel{std::string(words[1]), std::string(words[2]), {}, lineNo, {}});
            // Blocks of a file are mostly alike: room for as many lines as the last one had
            // spares the growing of both lists.
            if (lastBlockLines_) {
                s_.vessels.back().lines.reserve(lastBlockLines_, lastBlockBytes_);
                s_.vessels.back().lineNumbers.reserve(lastBlockLines_);
            }
            open_ = &s_.vessels.back();
        } else if (words[0] == "TIME" || words[0] == "MJD") {
            double v = 0;
            bool& seen = words[0] == "TIME" ? sawTime_ : sawMjd_;
            if (seen) throw ScenarioError(file_, lineNo, "a second " + std::string(words[0]) + " line");
            if (words.size() != 2 || !parseNumber(words[1], v) || !std::isfinite(v))
                throw ScenarioError(file_, lineNo, "expected '" + std::string(words[0]) + " NUMBER'");
            if (words[0] == "TIME" && v < 0) throw ScenarioError(file_, lineNo, "TIME must not be negative");
            seen = true;
            (words[0] == "TIME" ? s_.time : s_.mjd) = v;
            (words[0] == "TIME" ? s_.timeLine : s_.mjdLine) = lineNo;
        } else {
            throw ScenarioError(file_, lineNo, "unknown line " + quotedWord(words[0]));
        }
    }

    Scenario& s_;
    const std::string& file_;
    std::unordered_set<std::string_view> names_;  //!< vessel names so far, in the text read
    ScenarioVessel* open_ = nullptr;              //!< the block being read, if any
    std::size_t lastBlockLines_ = 0;              //!< lines of the block read last
    std::size_t lastBlockBytes_ = 0;              //!< and their bytes
    bool header_ = false, sawTime_ = false, sawMjd_ = false;
};

}  // namespace

Scenario parseScenario(std::string_view text, const std::string& file) {
    checkWholeText(text, file);
    Scenario s;
    ScenarioReader reader(s, file);
    std::size_t lineNo = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        // The limit is on the line itself: the indentation that formatScenario adds to a
        // vessel's line of the longest length must not make it unreadable.
        const std::string_view line = trim(raw);
        if (line.size() > kMaxScenarioLine)
            throw ScenarioError(file, lineNo,
                                "line too long (" + std::to_string(line.size()) + " characters, at most " +
                                    std::to_string(kMaxScenarioLine) + ")");
        reader.line(line, lineNo);
    }
    reader.end(lineNo);
    return s;
}

Scenario readScenario(const std::filesystem::path& file) {
    const std::string name = file.string();
    InputRefusal refusal;
    const auto text = readInputFile(file, kMaxScenarioBytes, refusal);
    if (!text)
        throw ScenarioError(name, 0,
                            refusal.kind == InputRefusal::Kind::Missing ? "no such scenario file" : refusal.what);
    return parseScenario(*text, name);
}

namespace {

/// Bytes that no line of a file can hold: a line break ends it, and a NUL marks binary data.
constexpr std::array<bool, 256> kBreaksLine = [] {
    std::array<bool, 256> t{};
    t['\n'] = t['\0'] = true;
    return t;
}();

/// Why a vessel's line would not read back as it is from a scenario file, or nothing.
std::string unwritable(std::string_view line) {
    if (line.empty()) return "it is empty";
    if (line.size() > kMaxScenarioLine) return "it is longer than " + std::to_string(kMaxScenarioLine) + " characters";
    // One look-up per character: every line of every vessel of a save passes here.
    for (const char c : line)
        if (kBreaksLine[static_cast<unsigned char>(c)]) return "it holds a line break or a NUL byte";
    if (trim(line) != line) return "it begins or ends with white space";
    if (line.front() == '#') return "it would read as a comment";
    const auto first = firstWord(line);
    if (first == "BEGIN_VESSEL" || first == "END_VESSEL") return "it would read as the start or end of a block";
    return {};
}

/// Whether a name reads back as the one word it is; `last` when it ends its line, where a
/// carriage return would be trimmed.
bool oneWord(std::string_view name, bool last) {
    for (const char c : name)
        if (c == ' ' || c == '\t' || kBreaksLine[static_cast<unsigned char>(c)]) return false;
    return !name.empty() && !(last && name.back() == '\r');
}

/// Indentation of a vessel's lines in a saved file.
constexpr std::string_view kIndent = "  ";

}  // namespace

bool readsBackAsItIs(std::string_view line) { return unwritable(line).empty(); }

std::vector<std::string> SavedScenario::lines(std::size_t i) const {
    const std::size_t first = blocks_[i], last = i + 1 < blocks_.size() ? blocks_[i + 1] : lines_.size();
    std::vector<std::string> out;
    out.reserve(last - first);
    for (std::size_t k = first; k < last; ++k)
        out.emplace_back(text_, lines_[k].begin, lines_[k].end - lines_[k].begin);
    return out;
}

std::string SavedScenario::take() {
    if (!fault_.empty()) throw std::runtime_error(fault_);
    return std::move(text_);
}

ScenarioTextWriter::ScenarioTextWriter(double time, double mjd, std::size_t reserve) {
    std::string& text = out_.text_;
    text.reserve(reserve);
    text.append(kHeader).append("\nTIME ");
    appendNumber(text, time);
    text.append("\nMJD ");
    appendNumber(text, mjd);
    text.push_back('\n');
}

void ScenarioTextWriter::fault(std::string why) {
    if (out_.fault_.empty()) out_.fault_ = std::move(why);
}

void ScenarioTextWriter::beginVessel(std::string_view name, std::string_view className) {
    if (!oneWord(name, false) || !oneWord(className, true))
        fault("vessel " + quotedWord(name) + " of class " + quotedWord(className) +
              ": a name and a class are single words");
    vessel_ = name;
    lines_ = faultyLine_ = 0;
    out_.blocks_.push_back(out_.lines_.size());
    out_.text_.append("BEGIN_VESSEL ").append(name).append(" ").append(className).push_back('\n');
}

std::string& ScenarioTextWriter::beginLine() {
    std::string& text = out_.text_;
    text.append(kIndent);
    lineStart_ = text.size();
    return text;
}

void ScenarioTextWriter::endLine(bool check) {
    std::string& text = out_.text_;
    ++lines_;
    out_.lines_.push_back({lineStart_, text.size()});
    if (check && !faultyLine_)
        if (std::string why = unwritable(std::string_view(text).substr(lineStart_)); !why.empty()) {
            faultyLine_ = lines_;
            lineFault_ = std::move(why);
        }
    text.push_back('\n');
}

void ScenarioTextWriter::endVessel() {
    if (faultyLine_)
        fault("vessel " + quotedWord(vessel_) + ": its line " + std::to_string(faultyLine_) +
              " cannot be saved to read back the same: " + lineFault_);
    out_.text_.append("END_VESSEL\n");
}

std::string formatScenario(const Scenario& s) {
    // Room for the whole text at once: the header and numbers, each block's BEGIN_VESSEL and
    // END_VESSEL words, and each line's indentation and line break.
    constexpr std::size_t kHeadRoom = 64, kBlockRoom = 32, kLineRoom = 3;
    std::size_t size = kHeadRoom;
    for (const auto& v : s.vessels) {
        size += v.name.size() + v.className.size() + kBlockRoom;
        for (const auto& l : v.lines) size += l.size() + kLineRoom;
    }
    ScenarioTextWriter out(s.time, s.mjd, size);
    for (const auto& v : s.vessels) {
        out.beginVessel(v.name, v.className);
        for (const auto& l : v.lines) out.line(l);
        out.endVessel();
    }
    return out.finish().take();
}

}  // namespace vh
