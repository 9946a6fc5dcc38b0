// Traces as CSV files: a header of column names, then one line per row, every number in its
// shortest form that reads back to the same double whatever the locale ("0.1", "1e-05", "nan").
//
// Files appear under their final name only when complete: a run or write that fails leaves any
// older file of that name as it was and no temporary file behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "trace/trace.h"

namespace vh::plot {

/// Writes `trace` to `path` in one go; throws std::runtime_error naming `path` when it cannot.
void writeCsv(const Trace& trace, const std::filesystem::path& path);

/// Reads a file written by writeCsv() or CsvWriter; throws std::runtime_error naming the file,
/// line and column of anything that is not such a file.
Trace readCsv(const std::filesystem::path& path);

/// Writes rows to a CSV file as they come, holding only a small buffer in memory; the file
/// appears under its name on finish(), and never if the writer is destroyed before that.
class CsvWriter {
public:
    /// Starts the file and writes the header; throws std::invalid_argument for bad column names
    /// (see checkColumnNames()) and std::runtime_error naming `path` when it cannot create it.
    CsvWriter(std::filesystem::path path, std::vector<std::string> columns);
    /// Discards the file unless finish() succeeded.
    ~CsvWriter();
    /// Takes over the file of `other`, which can no longer write.
    CsvWriter(CsvWriter&& other) noexcept;
    /// Discards this writer's unfinished file and takes over that of `other`.
    CsvWriter& operator=(CsvWriter&& other) noexcept;
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    /// Writes one row, a value per column; throws std::invalid_argument on a wrong width and
    /// std::runtime_error when the file cannot be written, after which the writer is discarded.
    void write(std::span<const double> row);
    /// Writes one row written out in place: writer.write({t, wz, mass}).
    void write(std::initializer_list<double> row) { write(std::span<const double>(row.begin(), row.size())); }
    /// Writes what is buffered and puts the file under its name; throws std::runtime_error when it cannot.
    void finish();

    const std::vector<std::string>& columns() const { return columns_; }  //!< names, time first
    std::size_t rows() const { return rows_; }                            //!< rows written so far

private:
    struct File;  //!< the temporary file and its buffer, so the header needs no POSIX types

    std::vector<std::string> columns_;  //!< names, time first
    std::unique_ptr<File> file_;        //!< open until finish() or a failure
    std::size_t rows_ = 0;              //!< rows written so far
};

}  // namespace vh::plot
