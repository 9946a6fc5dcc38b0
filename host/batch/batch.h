// Batches of runs: a sweep over a base scenario and script, or a list of scenarios, planned
// as a manifest of one job per line that GNU parallel runs as it is, and the runs' JSON
// summaries merged into one table with their inputs.
//
//   DIR/jobs             the manifest: `parallel --joblog DIR/joblog --resume < DIR/jobs`; a
//                        line is `vesselhost batch -o DIR --run-one N` (or `N-M`, runs N to M
//                        one after another) and nothing else, so that no name or value of the
//                        batch's inputs ever reaches a shell
//   DIR/batch.json       the plan: every run's folder, inputs and `vesselhost run` arguments,
//                        in run order, and how many runs a job holds; `--run-one N` runs the Nth
//                        without a shell
//   DIR/runs/ID/         a run's own folder: the scenario and script filled in for it, and its
//                        outputs summary.json, saved.scn, trace.csv, run.out, run.err; a job of
//                        several runs leaves end.json there too, how that run ended
//   DIR/joblog           parallel's record of what has run, with exit codes and signals, a line
//                        per job
//   DIR/results.csv      the merged table, and DIR/results.json the same as JSON
//
// A sweep file is JSON; paths in it are relative to its own folder:
//
//   {"scenario": "probe.scn", "script": "deploy.script", "until": 30,
//    "vary": {"dt": [0.02, 0.01], "k_time": [1, 2]}}
//
// Every combination of the values in "vary" is one run, the first name varying slowest. The
// names dt, warp and until set the run's options (also given once at the top level); any
// other name is a placeholder, ${k_time}, filled into the scenario and script texts. A sweep
// is data: it never names module code, which comes from the add-on tree the user gives.
//
// Room: batch. Uses: base, formats, io.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vh::batch {

/// Bad batch input or a batch that cannot go on; what() names the file, and its line where
/// there is one.
class BatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One run of a batch.
// The check takes nlohmann::json's members for throwing ones in the implicit moves, which do not throw.
struct RunPlan {                              // NOLINT(bugprone-exception-escape)
    std::string id;                           //!< its folder under runs/: "001", "002", ...
    nlohmann::ordered_json inputs;            //!< scenario, script, dt, warp, until and the swept values
    std::optional<std::string> scenarioText;  //!< written into its folder when the sweep fills it in
    std::optional<std::string> scriptText;    //!< likewise for the script
    std::vector<std::string> runArgs;         //!< what follows `vesselhost run`, paths from its folder
};

/// Every run of a batch, in run order.
struct Plan {
    std::vector<RunPlan> runs;
    /// Consecutive runs one job flies one after another, so that short runs do not each pay for
    /// a job of GNU parallel; unset: defaultRunsPerJob of the run count.
    std::optional<std::size_t> runsPerJob;
};

/// Runs per job of a batch of `runs` runs when none is asked for: one each up to
/// kRunsForOneJobEach runs, then as many as keep the batch at that many jobs.
std::size_t defaultRunsPerJob(std::size_t runs);
/// Up to this many runs, a batch is planned as a job per run by default.
constexpr std::size_t kRunsForOneJobEach = 250;

/// The options a list of scenarios shares; unset ones are the run's own defaults.
struct ListOptions {
    std::optional<double> dt, warp, until;  //!< [s], factor, [s]
    std::string script;                     //!< script for every scenario, or none
    std::string addon;                      //!< add-on tree, or each scenario's own
};

/// The runs of a sweep file, each with the add-on tree `addon` (empty: the one each run trusts
/// itself). Throws BatchError naming the file (and line) of anything wrong in the sweep or in a
/// placeholder of its scenario or script.
Plan planSweep(const std::filesystem::path& sweep, const std::string& addon = {});
/// planSweep of a sweep's text as if read from `sweep`, which names it in errors and whose
/// folder its paths are relative to.
Plan planSweepText(const std::string& text, const std::filesystem::path& sweep, const std::string& addon = {});
/// One run per scenario file, each with the same options.
Plan planList(const std::vector<std::filesystem::path>& scenarios, const ListOptions& options);

/// Writes every run's folder, DIR/batch.json and, last, the manifest DIR/jobs, each file
/// atomically; `vesselhost` is the program the jobs call. A folder that already holds the
/// manifest of another batch (or of this one in jobs of another size) is refused, so that a
/// resumed job log never meets other jobs; so is a folder or program path that a job line
/// cannot hold (a line break).
void writePlan(const Plan& plan, const std::filesystem::path& dir, const std::filesystem::path& vesselhost);

/// Whether `word` can follow --run-one in a job line: a run number `N` (from 1), or `N-M`, the
/// runs N to M, N <= M; digits and that one '-' alone.
bool isRunWord(const std::string& word);
/// The run numbers that `words` of a job line name, for a plan of `runs` runs. Throws BatchError
/// naming the first word that is not one, or a run the plan does not have.
std::vector<std::size_t> parseRunNumbers(const std::vector<std::string>& words, std::size_t runs);

/// Runs the runs that `words` name (as parseRunNumbers reads them) of the batch in DIR as a job line of the manifest
/// asks: each in its folder, its output to run.out and run.err, `vesselhost run` with the arguments DIR/batch.json
/// holds for it, started directly, never through a shell. A run that has ended before (its end.json) is not run again.
/// One run is exec'd in place, so that the job's end is the run's; several are flown one after another, each one's end
/// written to its end.json, the failure of one never keeping the next from flying. Returns 0 when every run exited with
/// 0, else 1. A stop signal (SIGINT, SIGTERM, SIGHUP) stops the run in flight, which is left without an end as a run
/// that has not ended, and ends the job by that signal.
int runJob(const std::filesystem::path& dir, const std::vector<std::string>& words,
           const std::filesystem::path& vesselhost);

/// How GNU parallel runs a manifest.
struct ParallelOptions {
    std::optional<int> jobs;   //!< jobs at a time (-j); parallel's default is one per core
    std::string sshloginfile;  //!< run on the machines listed there, or locally when empty
    bool retryFailed = false;  //!< run failed jobs again (--resume-failed), not only missing ones
    /// Machines of the login file that do not share this disk: each job carries the plan, its
    /// run's folder and every file the run names to a folder of its own there, brings the run's
    /// folder back and leaves nothing behind. Empty: they see the batch folder at its own path.
    std::string remoteVesselhost;  //!< vesselhost on the machines: a plain path, or a name on their PATH
    std::string version;           //!< what `remoteVesselhost --version` must print on each machine
    bool progress = false;         //!< redraw progressLine on stderr while the jobs run
};

/// The line a running batch shows on a terminal: runs done of all, failed (and killed) among
/// them, and the time left at the pace of this run so far [s], when there is one yet.
std::string progressLine(std::size_t done, std::size_t failed, std::size_t total, std::optional<double> left);

/// Whether `text` is plain enough to be a word of a remote command line or a file parallel
/// copies: letters, digits and `_ . / + -`, not starting with '-'.
bool isPlainForRemote(const std::string& text);

/// Stages DIR for machines without a shared disk: DIR/remote/inputs/ holds a copy of every file
/// or folder the runs name by an absolute path (under a number of ours), DIR/remote/batch.json
/// the plan with those arguments turned to the copies, DIR/remote/job/J/runs/ the files of its
/// runs' folders that job J needs (filled-in inputs, the ends of runs that have ended), and
/// DIR/remote/jobs a line per job, "J\tN" or "J\tN-M", its number and its runs.
void stageRemote(const std::filesystem::path& dir);
/// The arguments of GNU parallel for the staged jobs of DIR/remote/jobs, run from DIR.
std::vector<std::string> remoteParallelArgs(const std::filesystem::path& dir, const ParallelOptions& options);

/// The lock of a batch folder while its jobs run, so that no second run of the batch starts
/// them again beside the first. It is an flock on the folder itself, released by the system
/// however its holders end; parallel and the jobs it starts inherit it.
class BatchLock {
public:
    /// Takes the lock of `dir`; throws BatchError, in one line, when another process holds it.
    explicit BatchLock(const std::filesystem::path& dir);
    ~BatchLock();
    BatchLock(const BatchLock&) = delete;
    BatchLock& operator=(const BatchLock&) = delete;

private:
    int fd_ = -1;
};

/// A batch stopped by SIGINT, SIGTERM or SIGHUP: parallel and every job it had started were
/// stopped, and the job log holds only the jobs that had ended before, so that a resumed batch
/// runs exactly the others.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal);
    /// The signal that stopped the batch.
    int signal() const { return signal_; }

private:
    int signal_;
};

/// Runs DIR/jobs through `parallel --joblog DIR/joblog --resume`, so that only jobs the job log
/// does not hold yet run; returns parallel's exit status. Holds the folder's BatchLock meanwhile.
/// Throws BatchError when it cannot start, and Interrupted when a signal stopped it.
int runJobs(const std::filesystem::path& dir, const ParallelOptions& options);

/// The end of one job as parallel's job log records it.
struct JobEnd {
    int exitValue = 0;  //!< the job's exit code
    int signal = 0;     //!< signal that ended it, or 0
};
/// Reads a job log by job number (1-based, manifest order); a job run again counts as its last run.
std::map<std::size_t, JobEnd> readJobLog(const std::filesystem::path& file);
/// How each run of the batch in DIR has ended, in run order, or nothing for one that has not:
/// its own end.json where its job wrote one, else its job's end in the job log.
std::vector<std::optional<JobEnd>> runEnds(const std::filesystem::path& dir);

/// The merged table: a row per run in job order, cells null where a run has no value.
struct Table {
    std::vector<std::string> columns;                        //!< names, in order
    std::vector<nlohmann::ordered_json> rows;                //!< one object per run, keyed by column
    std::size_t ok = 0, failed = 0, killed = 0, notRun = 0;  //!< runs by outcome
};

/// Merges the plan, job log and run summaries of DIR. Throws BatchError naming a summary that
/// is not one.
Table mergeBatch(const std::filesystem::path& dir);
/// The table as CSV: a header, then a line per run; numbers in their shortest exact form.
std::string tableCsv(const Table& table);
/// The table as JSON: {"format": "vesselhost-batch", "version": 1, "columns": [...], "runs": [...]}.
std::string tableJson(const Table& table);
/// The batch's own summary as JSON: {"format": "vesselhost-batch-summary", "version": 1,
/// "folder", "runs", "ok", "failed", "killed", "not_run", "results_csv", "results_json"}.
std::string summaryJson(const Table& table, const std::filesystem::path& dir);
/// Merges DIR and writes DIR/results.csv and DIR/results.json atomically.
Table writeResults(const std::filesystem::path& dir);

/// `text` as one word of a POSIX shell command line.
std::string shellWord(const std::string& text);

}  // namespace vh::batch
