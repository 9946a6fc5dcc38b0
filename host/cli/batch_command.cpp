/*
 * Implements the batch subcommand, which plans runs into a folder, runs them through GNU parallel
 * and merges their results. The option parser fills one shared BatchArgs, and the callback handed
 * back passes it to batchCommand. That function either runs a single job of a planned batch and
 * returns, or goes through planning, running and merging in that order, skipping stages not asked
 * for. The stages share nothing in memory but the options: running and merging are given the batch
 * folder and work from what is on disk there, so each can also be a separate invocation.
 */
#include "cli/batch_command.h"

#include <iostream>
#include <memory>
#include <optional>

#include "batch/batch.h"
#include "cli/common.h"
#include "formats/script.h"
#include "io/file_system.h"
#include "io/output_set.h"

namespace vh {
namespace {

/// Most runs at a time -j takes: more than any machine has cores.
constexpr std::uint64_t kMostJobs = 1000;
/// Most runs a job may hold: no batch has more.
constexpr std::uint64_t kMostRuns = 1'000'000'000;

// Option values as parsed. The optional members tell "not given" from any number, so --until 0
// still counts as given; strings use empty for the same purpose.
struct BatchArgs {
    std::vector<std::string> inputs;
    std::string out;
    bool run = false, merge = false, retryFailed = false, transfer = false;
    std::optional<int> jobs;
    std::vector<std::string> runOne;  //!< the runs of a job line: numbers N, or ranges N-M
    std::optional<std::size_t> runsPerJob;
    std::string sshloginfile;
    std::string remoteVesselhost = "vesselhost";
    std::optional<double> dt, warp, until;
    std::string script, addon;
    std::string json;  //!< where the batch's own summary goes, '-' for standard output
    bool quiet = false, verbose = false;
};

/// A cell of the table as a word: a string as it is, a number in JSON, null as "-".
std::string cell(const nlohmann::ordered_json& row, const char* column) {
    // An absent column and a null one look alike in the output. Strings are taken out directly
    // because dump() would put quotes round them; an exit code of 0 becomes "0".
    const auto it = row.find(column);
    if (it == row.end() || it->is_null()) return "-";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

/// For -v: a planned run's inputs, those it sets, in the plan's order.
std::string inputsOf(const batch::RunPlan& run) {
    // Inputs {"dt": 0.1, "script": null, "warp": 10} give "dt 0.1, warp 10": nulls are skipped,
    // and the separator depends on the text so far, so a skipped first input leaves no leading
    // comma.
    std::string text;
    for (const auto& [name, value] : run.inputs.items())
        if (!value.is_null())
            text +=
                (text.empty() ? "" : ", ") + name + " " + (value.is_string() ? value.get<std::string>() : value.dump());
    return text;
}

// Returns the process exit code. Combinations of options the parser cannot rule out by itself are
// refused here with CLI::ValidationError, before anything is planned or run.
int batchCommand(const BatchArgs& a, const std::filesystem::path& program, const std::string& version) {
    namespace fs = std::filesystem;
    const fs::path dir = a.out;
    // A job line's own invocation ends here with runJob's code, so it never plans, starts parallel
    // or merges. The options that would ask for those stages are refused rather than ignored.
    if (!a.runOne.empty()) {
        if (!a.inputs.empty() || a.run || a.merge || a.runsPerJob)
            throw CLI::ValidationError("--run-one runs one job of a planned batch, alone");
        return batch::runJob(dir, a.runOne, program);
    }
    // Only a lone .json input counts as a sweep. With "a.json b.scn" this is false, and the loop
    // below then refuses a.json by name instead of letting it be planned as a scenario.
    const bool sweep = a.inputs.size() == 1 && fs::path(a.inputs[0]).extension() == ".json";
    if (a.inputs.empty() && !a.run && !a.merge)
        throw CLI::ValidationError("nothing to do: give a sweep or scenario files to plan, --run or --merge");
    if (!sweep)
        for (const auto& in : a.inputs)
            if (fs::path(in).extension() == ".json")
                throw CLI::ValidationError(in + ": a sweep file is given alone, not with other inputs");
    // The grouping of runs into jobs is fixed when the plan is written, so the option has no
    // effect on a folder that is already planned.
    if (a.runsPerJob && a.inputs.empty())
        throw CLI::ValidationError("--runs-per-job is for planning: give the sweep or the scenario files too");
    // Presence is tested, not value. --addon is missing from this list because it is passed on to
    // planSweep as well.
    if (sweep && (a.dt || a.warp || a.until || !a.script.empty()))
        throw CLI::ValidationError(
            "--dt, --warp, --until and --script are for a list of scenarios; a sweep sets them itself");

    if (!a.inputs.empty()) {
        batch::Plan plan;
        if (sweep) {
            plan = batch::planSweep(a.inputs[0], a.addon);
        } else {
            // One script for every run: one that does not read is refused once, here.
            if (!a.script.empty()) (void)readScript(a.script);
            batch::ListOptions o;
            o.dt = a.dt;
            o.warp = a.warp;
            o.until = a.until;
            o.script = a.script;
            o.addon = a.addon;
            plan = batch::planList({a.inputs.begin(), a.inputs.end()}, o);
        }
        // Must be set before writePlan, which gets the grouping only through the plan. It stays
        // empty when the option was not given.
        plan.runsPerJob = a.runsPerJob;
        batch::writePlan(plan, dir, program);
        // These two numbers serve only the message below. The division rounds up: 10 runs at 4 per
        // job give (10 + 3) / 4 = 3 jobs, the last one shorter. With one run per job the two
        // counts are equal and the shorter wording is printed.
        const std::size_t perJob = a.runsPerJob.value_or(batch::defaultRunsPerJob(plan.runs.size()));
        const std::size_t jobs = (plan.runs.size() + perJob - 1) / perJob;
        if (!a.quiet)
            std::cout << "planned " << plan.runs.size() << " runs in " << a.out << ": "
                      << (jobs == plan.runs.size() ? std::string("one per line of ")
                                                   : std::to_string(jobs) + " jobs of up to " + std::to_string(perJob) +
                                                         " runs, one per line of ")
                      << (dir / "jobs").string() << "\n";
        if (a.verbose)
            for (const auto& run : plan.runs) std::cout << "  run " << run.id << ": " << inputsOf(run) << "\n";
        // Shown only when planning is all that was asked. The paths go through shellWord because
        // these lines are meant to be pasted into a shell.
        if (!a.run && !a.merge && !a.quiet)
            std::cout << "  run them with: vesselhost batch -o " << batch::shellWord(a.out) << " --run\n"
                      << "  or: parallel --joblog " << batch::shellWord((dir / "joblog").string()) << " --resume < "
                      << batch::shellWord((dir / "jobs").string()) << ", then vesselhost batch -o "
                      << batch::shellWord(a.out) << " --merge\n";
    }
    // The summary's folder is checked before the runs, which may take long.
    if (a.run) {
        { const OutputSet check(cli::jsonFiles(a.json)); }
        batch::ParallelOptions o;
        o.jobs = a.jobs;
        o.sshloginfile = a.sshloginfile;
        o.retryFailed = a.retryFailed;
        o.progress = !a.quiet && cli::stderrIsTerminal();
        // The remote program and the version are filled in only for --transfer; otherwise
        // ParallelOptions keeps its own defaults for them.
        if (a.transfer) {
            o.remoteVesselhost = a.remoteVesselhost;
            o.version = version;
        }
        // If this throws Interrupted, the merge is skipped and the handler in addBatchCommand sets
        // the exit code.
        batch::runJobs(dir, o);  // the merge below tells how every run went
    }
    // Only a call that just planned stops here: --run goes on to the merge without needing
    // --merge.
    if (!a.run && !a.merge) return 0;
    const batch::Table t = batch::mergeBatch(dir);
    // The tables and the summary go in place together, or none of them.
    std::vector<fs::path> targets{dir / "results.csv", dir / "results.json"};
    for (auto& f : cli::jsonFiles(a.json)) targets.push_back(std::move(f));
    // Constructed before the first write and committed after the last, so an exception from either
    // table's write leaves before the commit is reached.
    OutputSet outputs(targets);
    writeFileAtomically(dir / "results.csv", batch::tableCsv(t));
    writeFileAtomically(dir / "results.json", batch::tableJson(t));
    cli::commitWithJson(outputs, a.json, batch::summaryJson(t, dir));
    // Failed, killed and not-run rows all count against success: 9 ok out of 10 gives 1.
    const int code = t.ok == t.rows.size() ? 0 : 1;
    // When the JSON goes to standard output, the lines below would mix with it and make it
    // unparsable, so they are dropped as with --quiet.
    if (a.quiet || cli::jsonToStandardOutput(a.json)) return code;
    std::cout << "merged " << t.rows.size() << " runs into " << (dir / "results.csv").string() << " and "
              << (dir / "results.json").string() << ": " << t.ok << " ok, " << t.failed << " failed, " << t.killed
              << " killed, " << t.notRun << " not run\n";
    if (a.verbose)
        for (const auto& row : t.rows)
            std::cout << "  run " << cell(row, "run") << ": " << cell(row, "status") << ", exit code "
                      << cell(row, "exit_code") << "\n";
    return code;
}

}  // namespace

// The options keep references to the fields of BatchArgs and write to them at parse time, after
// this function has returned. The arguments are therefore on the heap, and the callback's copy of
// the pointer keeps them alive. The callback also refers to `app`, which must outlive it.
BatchCommand addBatchCommand(CLI::App& app, const std::filesystem::path& programDir) {
    auto a = std::make_shared<BatchArgs>();
    auto* cmd = app.add_subcommand("batch", "Plan many runs as jobs for GNU parallel, run them, merge their summaries");
    cli::existingFile(
        cmd->add_option("INPUTS", a->inputs, "A sweep file (.json), or scenario files (.scn) to run one each"));
    cli::fileName(cmd->add_option("-o,--out", a->out,
                                  "Folder of the batch: its manifest 'jobs', a folder per run, the merged table")
                      ->required(),
                  "DIR");
    cmd->add_flag("--run", a->run,
                  "Run the jobs the job log does not hold yet through GNU parallel, then merge; the folder is locked "
                  "meanwhile, and SIGINT, SIGTERM or SIGHUP stops every job");
    cmd->add_flag("--merge", a->merge, "Merge the runs' summaries into results.csv and results.json in the folder");
    cli::countIn(cmd->add_option("-j,--jobs", a->jobs, "Runs at a time with --run (default: one per core)"), 1,
                 kMostJobs);
    cli::existingFile(cmd->add_option("--sshloginfile", a->sshloginfile,
                                      "With --run, run on the machines listed there (see parallel's --sshloginfile); "
                                      "the batch folder, the add-on tree and vesselhost must be at the same paths on "
                                      "each, unless --transfer"));
    // needs() looks the other option up by name at once, so --sshloginfile has to be registered
    // before this flag, and this flag before --remote-vesselhost.
    cmd->add_flag("--transfer", a->transfer,
                  "With --sshloginfile, the machines do not share this disk: each job takes the plan, its run's "
                  "folder and every file the run names there, brings the run's folder back and removes what it "
                  "left (needs rsync; see docs/batches.md)")
        ->needs("--sshloginfile");
    cli::fileName(cmd->add_option("--remote-vesselhost", a->remoteVesselhost,
                                  "With --transfer, vesselhost on the machines, whose --version must be this one's "
                                  "(default: vesselhost on their PATH)")
                      ->needs("--transfer"),
                  "PATH");
    cli::addJsonOption(*cmd, a->json,
                       "With --run or --merge, write the batch's own summary (runs by outcome, where the tables are)");
    cli::addVerbosity(*cmd, a->quiet, a->verbose,
                      "Print no line of what was planned or merged and no progress, only errors",
                      "Also list each run planned with its inputs, and each run merged with its outcome");
    cmd->add_flag("--retry-failed", a->retryFailed, "With --run, run the failed and killed runs again too");
    cli::positiveNumber(cmd->add_option("--dt", a->dt, "For scenario files: step length [s] at warp 1"));
    cli::positiveNumber(cmd->add_option("--warp", a->warp, "For scenario files: time acceleration"));
    cli::finiteNumber(cmd->add_option("--until", a->until, "For scenario files: simulation time [s] at which to stop"));
    cli::existingFile(cmd->add_option("--script", a->script, "For scenario files: the script of every run"));
    cli::existingFolder(cmd->add_option("--addon", a->addon,
                                        "The add-on tree of every run (default: $VESSELHOST_ADDON where the run runs, "
                                        "else the installed one; never a scenario's or a sweep's folder)"));
    // The lower bound of 1 also protects the division by runs per job in batchCommand. The help
    // text takes its threshold from kRunsForOneJobEach, so it follows a change of that constant.
    cli::countIn(cmd->add_option("--runs-per-job", a->runsPerJob,
                                 "When planning, how many consecutive runs a job flies one after another, so that "
                                 "short runs do not each pay for a job of parallel; each run keeps its own folder, "
                                 "outcome and row (default: 1 up to " +
                                     std::to_string(batch::kRunsForOneJobEach) +
                                     " runs, else the fewest that keep the "
                                     "batch at " +
                                     std::to_string(batch::kRunsForOneJobEach) + " jobs or fewer)"),
                 1, kMostRuns);
    auto* runOne = cmd->add_option("--run-one", a->runOne,
                                   "Run the runs N (or N to M, one after another) of the batch, each in its folder, as "
                                   "a line of the manifest does (what parallel calls); a run with an end.json in its "
                                   "folder, which a job of several runs writes for each, is not run again");
    // The check sees one word at a time, such as "7" or "3-5", so the error can name the word at
    // fault.
    cli::checked(runOne, "N|N-M", [runOne](std::string& word) {
        if (!batch::isRunWord(word)) throw cli::badValue(*runOne, word, "not a run number N, nor a range N-M of them");
    });
    const auto program = programDir / "vesselhost";
    // `program` is captured by value because it is local to this function. The version is read
    // from `app` when the command runs, not when it is registered.
    return {cmd, [a, program, &app] {
                try {
                    return batchCommand(*a, program, app.version());
                } catch (const batch::BatchError& e) {
                    // Rethrown as the parser's own error type, so it leaves by the same way as the
                    // option errors thrown in batchCommand.
                    throw CLI::ValidationError(e.what());  // bad input, as the tool reports it
                } catch (const batch::Interrupted& e) {
                    std::cerr << "vesselhost: " << e.what()
                              << ": the runs it stopped are left out of the job log; --run again runs them\n";
                    // SIGINT, which is 2, gives 130, and SIGTERM, which is 15, gives 143.
                    return 128 + e.signal();  // as a shell reports a program the signal ended
                }
            }};
}

}  // namespace vh
