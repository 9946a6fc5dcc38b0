/*
 * Turns traces into comma-separated text and back. Writing a whole trace and writing row by row
 * share the same formatting: text gathers in a buffer, goes to an AtomicFile once it reaches
 * kFlushBytes, and the file is committed last. The row-by-row writer keeps file and buffer behind
 * one pointer, and a null pointer means finished, failed or moved from. Reading checks the header
 * first, then parses each line into one reused row and reports a mismatch with its line number.
 */
#include "trace/csv.h"

#include <charconv>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "formats/numbers.h"
#include "io/file_system.h"

namespace vh::plot {
namespace {

/// Bytes gathered before they go to the file: few system calls, little memory.
constexpr std::size_t kFlushBytes = std::size_t{1} << 16;
/// Room for the longest shortest-form double, "-2.2250738585072014e-308", with margin.
constexpr std::size_t kNumberChars = 32;

// Names go out without quoting, so they must hold no comma or line break: "a,b" would read back as
// two columns.
void appendHeader(std::string& out, std::span<const std::string> columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i != 0) out += ',';
        out += columns[i];
    }
    out += '\n';
}

/// The same text as formatNumber(), without a string per number.
void appendRow(std::string& out, std::span<const double> row) {
    char buf[kNumberChars];
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i != 0) out += ',';
        // Without a format or precision, to_chars gives the shortest text that reads back to the
        // same double and ignores the locale. It adds no terminating zero, so the append stops at
        // res.ptr.
        const auto res = std::to_chars(buf, buf + sizeof buf, row[i]);
        out.append(buf, res.ptr);
    }
    out += '\n';
}

void checkWidth(std::span<const double> row, std::size_t width, const std::filesystem::path& path) {
    if (row.size() != width) {
        throw std::invalid_argument("a row of '" + path.string() + "' needs " + std::to_string(width) +
                                    " values, not " + std::to_string(row.size()));
    }
}

// Keeps empty fields, so n commas give n + 1 fields: "0," becomes "0" and "", and an empty line is
// one empty field.
std::vector<std::string> splitFields(std::string_view line) {
    std::vector<std::string> out;
    for (;;) {
        const auto comma = line.find(',');
        out.emplace_back(line.substr(0, comma));
        if (comma == std::string_view::npos) return out;
        line.remove_prefix(comma + 1);
    }
}

}  // namespace

void writeCsv(const Trace& trace, const std::filesystem::path& path) {
    AtomicFile file(path);
    std::string buffer;
    // A flush comes only after a row has crossed the threshold, so there is room for one more full
    // row on top of it.
    buffer.reserve(kFlushBytes + kNumberChars * trace.columnCount());
    appendHeader(buffer, trace.columns());
    for (std::size_t r = 0; r < trace.rows(); ++r) {
        appendRow(buffer, trace.row(r));
        if (buffer.size() >= kFlushBytes) {
            file.write(buffer);
            buffer.clear();
        }
    }
    // Writes the rest below the threshold, which for a trace without rows is the header alone.
    file.write(buffer);
    file.commit();
}

Trace readCsv(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read '" + path.string() + "'");
    const auto where = [&](std::size_t line) { return "'" + path.string() + "' line " + std::to_string(line); };

    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error("'" + path.string() + "' is empty: no header line");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> names = splitFields(line);
    // A bad name here is a fault of the file and not of the caller's argument, so the exception
    // changes type and gains the line.
    try {
        checkColumnNames(names);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(where(1) + ": " + e.what());
    }
    Trace trace(std::move(names));

    std::vector<double> row(trace.columnCount());
    for (std::size_t number = 2; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A skipped blank line still advances the number, so later messages match the line an
        // editor shows.
        if (line.empty()) continue;
        const auto fields = splitFields(line);
        if (fields.size() != trace.columnCount()) {
            throw std::runtime_error(where(number) + ": " + std::to_string(fields.size()) +
                                     " values where the header has " + std::to_string(trace.columnCount()));
        }
        for (std::size_t c = 0; c < fields.size(); ++c) {
            if (!parseNumber(fields[c], row[c])) {
                throw std::runtime_error(where(number) + ", column '" + trace.columns()[c] + "': '" + fields[c] +
                                         "' is not a number");
            }
        }
        trace.append(row);
    }
    // The loop ends on a read error as it does at the end of the file; without this check a partly
    // read trace would be returned as whole.
    if (in.bad()) throw std::runtime_error("cannot read '" + path.string() + "'");
    return trace;
}

struct CsvWriter::File {
    AtomicFile file;     //!< the temporary file until finish()
    std::string buffer;  //!< text not yet written to it
};

CsvWriter::CsvWriter(std::filesystem::path path, std::vector<std::string> columns) : columns_(std::move(columns)) {
    // Checked before the file is created, so bad names leave nothing on disk.
    checkColumnNames(columns_);
    file_ = std::make_unique<File>(File{AtomicFile(std::move(path)), {}});
    file_->buffer.reserve(kFlushBytes + kNumberChars * columns_.size());
    appendHeader(file_->buffer, columns_);
}

// These are defaulted here because unique_ptr needs the complete File to destroy it, and the
// header only declares that type.
CsvWriter::~CsvWriter() = default;
CsvWriter::CsvWriter(CsvWriter&& other) noexcept = default;
CsvWriter& CsvWriter::operator=(CsvWriter&& other) noexcept = default;

void CsvWriter::write(std::span<const double> row) {
    if (!file_) throw std::logic_error("this CSV writer is finished or has failed");
    checkWidth(row, columns_.size(), file_->file.target());
    appendRow(file_->buffer, row);
    ++rows_;
    if (file_->buffer.size() < kFlushBytes) return;
    try {
        file_->file.write(file_->buffer);
        file_->buffer.clear();
    } catch (...) {
        // Dropping the file makes later calls fail the null check above instead of adding rows
        // after a gap.
        file_.reset();
        throw;
    }
}

void CsvWriter::finish() {
    if (!file_) throw std::logic_error("this CSV writer is finished or has failed");
    // Whatever happens, the writer is done: either the file is in place or it is gone.
    const auto file = std::move(file_);
    file->file.write(file->buffer);
    file->file.commit();
}

}  // namespace vh::plot
