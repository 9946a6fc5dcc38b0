// Records a run's trace: streamed to CSV as it goes, and kept for a plot when one is wanted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trace/csv.h"
#if VESSELHOST_PICTURES
#include "plot/plot.h"
#endif
#include "run/trace_columns.h"
#include "trace/trace.h"

namespace vh {

/// Samples the host after each step into a CSV file and, for plotting, into memory.
class TraceRecorder {
public:
    /// `csv` may be empty for no file; `keep` keeps the rows for a plot.
    TraceRecorder(const TraceColumns& columns, const std::string& csv, bool keep)
        : columns_(columns), row_(columns.names().size()) {
        if (!csv.empty()) writer_.emplace(csv, columns.names());
        if (keep) trace_.emplace(columns.names());
    }
    /// One row of the host's present values.
    void sample(const Host& host) {
        columns_.fill(host, row_);
        if (writer_) writer_->write(row_);
        if (trace_) trace_->append(row_);
    }
    /// Puts the CSV file in place and draws the plot, when asked for.
    void finish(const std::string& png, const std::vector<std::string>& plotColumns, const std::string& title) {
        if (writer_) writer_->finish();
#if VESSELHOST_PICTURES
        if (trace_ && !png.empty()) {
            plot::PlotOptions o;
            o.columns = plotColumns;
            o.title = title;
            plot::plotPng(*trace_, o, png);
        }
#else
        (void)png, (void)plotColumns, (void)title;  // runCommand refuses --plot before the run
#endif
    }

private:
    const TraceColumns& columns_;
    std::vector<double> row_;
    std::optional<plot::CsvWriter> writer_;
    std::optional<plot::Trace> trace_;
};

}  // namespace vh
