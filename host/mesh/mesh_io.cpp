#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "io/file_system.h"
#include "io/input_file.h"
#include "mesh/mesh.h"

namespace vh::mesh {
namespace {

/// Fewest bytes a vertex line can take: "0 0 0 0 0 0" and its line feed.
constexpr std::size_t kMinVertexLineBytes = 12;
/// Fewest bytes a triangle line can take: "0 1 2" and its line feed.
constexpr std::size_t kMinTriangleLineBytes = 6;
/// Tokens on a vertex line.
constexpr std::size_t kVertexTokens = 6;
/// Tokens on a triangle line.
constexpr std::size_t kTriangleTokens = 3;
/// How much of an offending token an error quotes.
constexpr std::size_t kQuoteLength = 40;

/// A token shortened for quoting in an error.
std::string quote(std::string_view token) {
    std::string q = "'";
    q += token.substr(0, kQuoteLength);
    if (token.size() > kQuoteLength) q += "...";
    q += "'";
    return q;
}

/// One significant line: its number, its text without comment, and its tokens.
struct Line {
    std::size_t number{0};                 //!< 1-based line number in the file
    std::string_view text;                 //!< content before any comment, blanks trimmed
    std::vector<std::string_view> tokens;  //!< blank-separated words of `text`
};

/// Thrown inside the parser only, to unwind to `parseMesh` with the first fault.
struct ParseFault {
    std::size_t line;     //!< 1-based line of the fault
    std::string message;  //!< what is wrong
};

/// Whether `c` separates tokens.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

/// `s` without leading and trailing blanks.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

/// Walks the text line by line and hands out the significant lines.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    /// The next significant line, or nothing at the end of the file.
    std::optional<Line> next() {
        while (pos_ < text_.size()) {
            const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
            std::string_view raw = text_.substr(pos_, end - pos_);
            ++lineNumber_;
            pos_ = end + 1;
            if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
            checkBytes(raw);
            if (raw.size() > kMaxLineLength)
                throw ParseFault{lineNumber_, "line is longer than " + std::to_string(kMaxLineLength) + " characters"};
            std::string_view content = trim(raw.substr(0, std::min(raw.find(';'), raw.size())));
            if (content.empty()) continue;
            Line line{lineNumber_, content, {}};
            std::size_t i = 0;
            while (i < content.size()) {
                while (i < content.size() && isBlank(content[i])) ++i;
                std::size_t j = i;
                while (j < content.size() && !isBlank(content[j])) ++j;
                if (j > i) line.tokens.push_back(content.substr(i, j - i));
                i = j;
            }
            return line;
        }
        return std::nullopt;
    }

    /// Number of the last line read, which is the last line of the file at its end.
    [[nodiscard]] std::size_t lineNumber() const { return lineNumber_; }

    /// Bytes not yet read.
    [[nodiscard]] std::size_t remainingBytes() const { return pos_ < text_.size() ? text_.size() - pos_ : 0; }

private:
    /// Rejects any byte that is not printable ASCII or a tab.
    void checkBytes(std::string_view raw) const {
        for (const char ch : raw) {
            const auto byte = static_cast<unsigned char>(ch);
            const bool printable = byte >= 0x20 && byte <= 0x7E;
            if (!printable && ch != '\t') {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(byte));
                throw ParseFault{lineNumber_,
                                 std::string("byte ") + hex + " is not text (the file must be printable ASCII)"};
            }
        }
    }

    std::string_view text_;      //!< the whole file
    std::size_t pos_{0};         //!< offset of the next unread byte
    std::size_t lineNumber_{0};  //!< 1-based number of the last line read
};

/// Reads a count or index token, which must be plain decimal digits.
std::uint64_t parseCount(const Line& line, std::string_view token, std::string_view what) {
    std::uint64_t value = 0;
    const char* first = token.data();
    const char* last = token.data() + token.size();
    const bool digitsOnly = !token.empty() && token.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (!digitsOnly || ec != std::errc{} || ptr != last)
        throw ParseFault{line.number, std::string(what) + " " + quote(token) + " is not a non-negative integer"};
    return value;
}

/// Reads a number token, which must be a finite decimal value.
double parseNumber(const Line& line, std::string_view token, std::string_view what) {
    std::string_view magnitude = token;
    if (!magnitude.empty() && magnitude.front() == '-') magnitude.remove_prefix(1);
    std::string lower(magnitude.substr(0, 3));
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "nan" || lower == "inf")
        throw ParseFault{line.number, std::string(what) + " " + quote(token) + " is not a finite number"};
    double value = 0.0;
    const char* first = token.data();
    const char* last = token.data() + token.size();
    const bool decimal =
        !token.empty() && token.find_first_not_of("0123456789.-+eE") == std::string_view::npos && token.front() != '+';
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (!decimal || ptr != last || (ec != std::errc{} && ec != std::errc::result_out_of_range))
        throw ParseFault{line.number, std::string(what) + " " + quote(token) + " is not a number"};
    // from_chars reports underflow and overflow alike; strtod tells a tiny value from an infinite one.
    if (ec == std::errc::result_out_of_range) value = std::strtod(std::string(token).c_str(), nullptr);
    if (!std::isfinite(value))
        throw ParseFault{line.number, std::string(what) + " " + quote(token) + " is not a finite number"};
    return value;
}

/// Whether `token` opens one of the format's keyword lines.
bool isKeyword(std::string_view token) {
    return token == kMagic || token == "GROUPS" || token == "LABEL" || token == "GEOM";
}

/// Rejects a keyword line where a data line of a group belongs, which means a count was too large.
void rejectKeyword(const Line& line, const std::string& which, std::string_view lines) {
    if (isKeyword(line.tokens.front()))
        throw ParseFault{line.number, "found " + quote(line.text) + " where " + which + " belongs (fewer " +
                                          std::string(lines) + " lines than GEOM says?)"};
}

/// Rejects a line that does not hold exactly `count` tokens.
void expectTokens(const Line& line, std::size_t count, std::string_view form) {
    if (line.tokens.size() != count)
        throw ParseFault{line.number, "expected '" + std::string(form) + "', found " +
                                          std::to_string(line.tokens.size()) + " values: " + quote(line.text)};
}

/// Recursive-descent reader over the significant lines of one file.
class Parser {
public:
    explicit Parser(std::string_view text) : lexer_(text) {}

    /// The group count of the header lines, or a thrown fault; the groups are left unread.
    std::uint64_t header() {
        const Line header = require("the header 'VHMESH 1'");
        if (header.tokens.front() != kMagic)
            throw ParseFault{header.number,
                             "not a mesh file: expected the header 'VHMESH 1', found " + quote(header.text)};
        expectTokens(header, 2, "VHMESH version");
        const std::uint64_t version = parseCount(header, header.tokens[1], "version");
        if (version != static_cast<std::uint64_t>(kFormatVersion))
            throw ParseFault{header.number,
                             "unsupported version " + std::to_string(version) + " (this reader knows version 1)"};

        const Line countLine = require("the line 'GROUPS n'");
        if (countLine.tokens.front() != "GROUPS")
            throw ParseFault{countLine.number, "expected 'GROUPS n', found " + quote(countLine.text)};
        expectTokens(countLine, 2, "GROUPS n");
        const std::uint64_t groupCount = parseCount(countLine, countLine.tokens[1], "group count");
        if (groupCount > kMaxGroups)
            throw ParseFault{countLine.number, "group count " + std::to_string(groupCount) + " exceeds the limit of " +
                                                   std::to_string(kMaxGroups)};
        return groupCount;
    }

    /// The whole mesh, or a thrown fault.
    Mesh run() {
        const std::uint64_t groupCount = header();
        Mesh mesh;
        // Within the limit, so the count fits a size_t also where that has 32 bits.
        const auto groups = static_cast<std::size_t>(groupCount);
        mesh.groups.reserve(groups);
        for (std::size_t g = 0; g < groups; ++g) mesh.groups.push_back(readGroup(g, groups));

        if (const auto extra = lexer_.next())
            throw ParseFault{extra->number,
                             "unexpected text after the last of " + std::to_string(groupCount) +
                                 " groups (a count on an earlier line too small?): " + quote(extra->text)};
        return mesh;
    }

private:
    /// The next significant line; a fault naming `what` at the end of the file.
    Line require(const std::string& what) {
        auto line = lexer_.next();
        if (!line) {
            const std::string where = lexer_.lineNumber() == 0 ? "the file is empty" : "the file ends";
            throw ParseFault{lexer_.lineNumber(), where + "; expected " + what + " (truncated file?)"};
        }
        return *line;
    }

    /// One group: optional label, GEOM line, vertices and triangles.
    Group readGroup(std::size_t g, std::size_t groupCount) {
        const std::string name = "group " + std::to_string(g);
        Group group;
        Line line = require("'LABEL name' or 'GEOM nv nt' of " + name + " of " + std::to_string(groupCount));
        if (line.tokens.front() == "LABEL") {
            group.label = std::string(trim(line.text.substr(std::string_view("LABEL").size())));
            if (group.label.empty()) throw ParseFault{line.number, "LABEL of " + name + " has no text"};
            if (group.label.find('\t') != std::string::npos)
                throw ParseFault{line.number, "LABEL of " + name + " holds a tab; use spaces"};
            if (group.label.size() > kMaxLabelLength)
                throw ParseFault{line.number, "LABEL of " + name + " is longer than " +
                                                  std::to_string(kMaxLabelLength) + " characters"};
            line = require("'GEOM nv nt' of " + name);
        }
        if (line.tokens.front() != "GEOM")
            throw ParseFault{line.number, "expected 'GEOM nv nt' of " + name + ", found " + quote(line.text) +
                                              " (wrong counts on an earlier line?)"};
        expectTokens(line, 3, "GEOM nv nt");
        const std::uint64_t nv = parseCount(line, line.tokens[1], "vertex count");
        const std::uint64_t nt = parseCount(line, line.tokens[2], "triangle count");
        if (nv > kMaxVerticesPerGroup)
            throw ParseFault{line.number, name + " declares " + std::to_string(nv) + " vertices; the limit is " +
                                              std::to_string(kMaxVerticesPerGroup)};
        if (nt > kMaxTrianglesPerGroup)
            throw ParseFault{line.number, name + " declares " + std::to_string(nt) + " triangles; the limit is " +
                                              std::to_string(kMaxTrianglesPerGroup)};
        const std::uint64_t needed = nv * kMinVertexLineBytes + nt * kMinTriangleLineBytes;
        // The last line may lack its line feed, hence the one byte of slack.
        if (needed > lexer_.remainingBytes() + 1)
            throw ParseFault{line.number, name + " declares " + std::to_string(nv) + " vertices and " +
                                              std::to_string(nt) + " triangles, more than the remaining " +
                                              std::to_string(lexer_.remainingBytes()) +
                                              " bytes of the file can hold (truncated file or wrong counts?)"};

        group.positions.reserve(static_cast<std::size_t>(nv));  // both counts are within their limits
        group.normals.reserve(static_cast<std::size_t>(nv));
        group.triangles.reserve(static_cast<std::size_t>(nt));
        for (std::size_t i = 0; i < nv; ++i) readVertex(group, name, i, nv);
        for (std::size_t i = 0; i < nt; ++i) readTriangle(group, name, i, nt, nv);
        return group;
    }

    /// Vertex `i` of a group: six finite numbers and a unit normal.
    void readVertex(Group& group, const std::string& name, std::size_t i, std::uint64_t nv) {
        const std::string which = "vertex " + std::to_string(i) + " of " + std::to_string(nv) + " of " + name;
        const Line line = require(which);
        rejectKeyword(line, which, "vertex");
        if (line.tokens.size() != kVertexTokens)
            throw ParseFault{line.number, "expected " + which + " as 'x y z nx ny nz', found " +
                                              std::to_string(line.tokens.size()) + " values: " + quote(line.text) +
                                              " (fewer vertex lines than GEOM says?)"};
        std::array<double, kVertexTokens> v{};
        for (std::size_t k = 0; k < kVertexTokens; ++k) v[k] = parseNumber(line, line.tokens[k], "value");
        const Vec3 normal{v[3], v[4], v[5]};
        const double length = norm(normal);
        if (std::abs(length - 1.0) > kNormalLengthTolerance)
            throw ParseFault{line.number,
                             "the normal of " + which + " has length " + std::to_string(length) + ", not 1"};
        group.positions.push_back({v[0], v[1], v[2]});
        group.normals.push_back(normal);
    }

    /// Triangle `i` of a group: three different in-range indices.
    void readTriangle(Group& group, const std::string& name, std::size_t i, std::uint64_t nt, std::uint64_t nv) {
        const std::string which = "triangle " + std::to_string(i) + " of " + std::to_string(nt) + " of " + name;
        const Line line = require(which);
        rejectKeyword(line, which, "triangle");
        if (line.tokens.size() != kTriangleTokens)
            throw ParseFault{line.number, "expected " + which + " as 'i j k', found " +
                                              std::to_string(line.tokens.size()) + " values: " + quote(line.text) +
                                              " (more vertex lines than GEOM says?)"};
        Triangle t;
        for (std::size_t k = 0; k < kTriangleTokens; ++k) {
            const std::uint64_t index = parseCount(line, line.tokens[k], "vertex index");
            if (index >= nv)
                throw ParseFault{line.number, "vertex index " + std::to_string(index) + " of " + which +
                                                  " is out of range: " + name + " has " + std::to_string(nv) +
                                                  " vertices"};
            t.v[k] = static_cast<std::uint32_t>(index);
        }
        if (t.v[0] == t.v[1] || t.v[1] == t.v[2] || t.v[0] == t.v[2])
            throw ParseFault{line.number, which + " repeats a vertex index"};
        group.triangles.push_back(t);
    }

    Lexer lexer_;  //!< source of significant lines
};

/// Shortest text that reads back to exactly `value`; negative zero is written as 0.
void appendNumber(std::string& out, double value) {
    if (value == 0.0) value = 0.0;
    char buffer[32];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, ec == std::errc{} ? ptr : buffer);
}

/// Text of an errno value.
std::string systemError(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::string MeshError::describe() const {
    if (line == 0) return file + ": " + message;
    return file + ":" + std::to_string(line) + ": " + message;
}

ReadResult parseMesh(std::string_view text, std::string_view fileName) {
    if (text.size() > kMaxFileBytes)
        return MeshError{std::string(fileName), 0,
                         "file is larger than the limit of " + std::to_string(kMaxFileBytes) + " bytes"};
    try {
        Parser parser(text);
        return parser.run();
    } catch (const ParseFault& fault) {
        return MeshError{std::string(fileName), fault.line, fault.message};
    } catch (const std::bad_alloc&) {
        return MeshError{std::string(fileName), 0, "not enough memory to hold the mesh"};
    }
}

namespace {

/// The text of the mesh file at `path`, or why it cannot be read.
std::variant<std::string, MeshError> meshText(const std::filesystem::path& path) {
    const std::string name = path.string();
    InputRefusal refusal;
    auto text = readInputFile(path, kMaxFileBytes, refusal);
    if (text) return std::move(*text);
    switch (refusal.kind) {
        case InputRefusal::Kind::Missing: return MeshError{name, 0, "cannot open: " + systemError(ENOENT)};
        case InputRefusal::Kind::NotRegular: return MeshError{name, 0, "is not a regular file"};
        case InputRefusal::Kind::TooLarge:
            return MeshError{name, 0, "file is larger than the limit of " + std::to_string(kMaxFileBytes) + " bytes"};
        case InputRefusal::Kind::Unreadable: break;
    }
    return MeshError{name, 0, refusal.what};
}

}  // namespace

ReadResult readMesh(const std::filesystem::path& path) {
    auto text = meshText(path);
    if (auto* err = std::get_if<MeshError>(&text)) return std::move(*err);
    return parseMesh(std::get<std::string>(text), path.string());
}

GroupCountResult readMeshGroupCount(const std::filesystem::path& path) {
    auto text = meshText(path);
    if (auto* err = std::get_if<MeshError>(&text)) return std::move(*err);
    try {
        Parser parser(std::get<std::string>(text));
        // Within the limit, so the count fits a size_t also where that has 32 bits.
        return static_cast<std::size_t>(parser.header());
    } catch (const ParseFault& fault) {
        return MeshError{path.string(), fault.line, fault.message};
    }
}

std::optional<std::string> checkMesh(const Mesh& mesh) {
    if (mesh.groups.size() > kMaxGroups) return "more than " + std::to_string(kMaxGroups) + " groups";
    for (std::size_t g = 0; g < mesh.groups.size(); ++g) {
        const Group& group = mesh.groups[g];
        const std::string name = "group " + std::to_string(g);
        if (group.label.size() > kMaxLabelLength) return name + ": label is too long";
        if (group.label != std::string(trim(group.label))) return name + ": label starts or ends with a blank";
        for (const char ch : group.label)
            if (ch < 0x20 || ch > 0x7E || ch == ';') return name + ": label holds a character a file cannot";
        if (group.positions.size() != group.normals.size())
            return name + ": " + std::to_string(group.positions.size()) + " positions but " +
                   std::to_string(group.normals.size()) + " normals";
        if (group.positions.size() > kMaxVerticesPerGroup) return name + ": too many vertices";
        if (group.triangles.size() > kMaxTrianglesPerGroup) return name + ": too many triangles";
        for (std::size_t i = 0; i < group.positions.size(); ++i) {
            const Vec3& p = group.positions[i];
            const Vec3& n = group.normals[i];
            for (const double v : {p.x, p.y, p.z, n.x, n.y, n.z})
                if (!std::isfinite(v)) return name + " vertex " + std::to_string(i) + ": value is not finite";
            if (std::abs(norm(n) - 1.0) > kNormalLengthTolerance)
                return name + " vertex " + std::to_string(i) + ": normal is not a unit vector";
        }
        for (std::size_t i = 0; i < group.triangles.size(); ++i) {
            const auto& v = group.triangles[i].v;
            for (const std::uint32_t index : v)
                if (index >= group.positions.size())
                    return name + " triangle " + std::to_string(i) + ": vertex index out of range";
            if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2])
                return name + " triangle " + std::to_string(i) + ": repeats a vertex index";
        }
    }
    return std::nullopt;
}

std::string formatMesh(const Mesh& mesh) {
    std::string out;
    out += std::string(kMagic) + " " + std::to_string(kFormatVersion) + "\n";
    out += "GROUPS " + std::to_string(mesh.groups.size()) + "\n";
    for (std::size_t g = 0; g < mesh.groups.size(); ++g) {
        const Group& group = mesh.groups[g];
        out += "; group " + std::to_string(g) + "\n";
        if (!group.label.empty()) out += "LABEL " + group.label + "\n";
        out += "GEOM " + std::to_string(group.positions.size()) + " " + std::to_string(group.triangles.size()) + "\n";
        for (std::size_t i = 0; i < group.positions.size(); ++i) {
            const Vec3& p = group.positions[i];
            const Vec3& n = group.normals[i];
            const std::array<double, kVertexTokens> values{p.x, p.y, p.z, n.x, n.y, n.z};
            for (std::size_t k = 0; k < values.size(); ++k) {
                if (k > 0) out += ' ';
                appendNumber(out, values[k]);
            }
            out += '\n';
        }
        for (const Triangle& t : group.triangles)
            out += std::to_string(t.v[0]) + " " + std::to_string(t.v[1]) + " " + std::to_string(t.v[2]) + "\n";
    }
    return out;
}

std::optional<MeshError> writeMesh(const std::filesystem::path& path, const Mesh& mesh) {
    const std::string name = path.string();
    if (const auto fault = checkMesh(mesh)) return MeshError{name, 0, "refusing to write: " + *fault};
    try {
        writeFileAtomically(path, formatMesh(mesh));
    } catch (const std::exception& e) {
        return MeshError{name, 0, e.what()};
    }
    return std::nullopt;
}

Mesh posed(const Mesh& mesh, const GroupPose& poseOf) {
    Mesh out = mesh;
    for (std::size_t g = 0; g < out.groups.size(); ++g) {
        const Affine pose = poseOf(g);
        Group& group = out.groups[g];
        for (Vec3& p : group.positions) p = pose.apply(p);
        for (Vec3& n : group.normals) n = pose.applyDirection(n);
    }
    return out;
}

Mesh posed(const Mesh& mesh, const std::vector<Affine>& transforms) {
    return posed(mesh,
                 [&transforms](std::size_t g) { return g < transforms.size() ? transforms[g] : Affine::identity(); });
}

}  // namespace vh::mesh
