// Turns one benchmark run's JSON (and callgrind's counts, when there are any) into the table of
// figures, each a ratio against a baseline of the same run with its limit, and a summary JSON.
//
//   bench_report BENCH_JSON CALLGRIND_JSON|- SUMMARY_JSON
//
// Beside SUMMARY_JSON it writes the same table in Markdown (summary.md), for the README.
// Exits 1 when a figure misses its limit, 2 on unreadable input.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Judges the two moving-step figures, timed and callgrind's. The at-rest figures pass it along
// with Bound::None, so there it is neither tested nor printed.
constexpr double kStepLimit = 1.10;  //!< probe step against the reference, and the moving step
/// Per vessel-step cost at most this many times one vessel's. Below 1 is no fault: the step's
/// own fixed cost, all of one vessel's step, is shared among the many.
constexpr double kFleetLimit = 1.20;
// Tested with AtLeast on the whole vesselhost runs; the forked-hosts figure carries it with
// Bound::None. A host share of 0.80 beside a loop share of 0.85 gives 0.80 / 0.85 = 0.94 and
// passes, although neither share alone reaches 0.90.
constexpr double kParallelShare = 0.90;  //!< the host's parallel share against the machine's
// Applies to save and load summed, against write and read summed. The separate save and load rows
// are for information.
constexpr double kScenarioLimit = 2.0;   //!< save and load against the durable raw write and the read
// The last entry is also the one size a Variant's rows cover, so keep the sizes ascending. Each
// size needs a BM_FleetStep run of that many vessels, or its figure has no value and fails.
constexpr int kFleetSizes[] = {100, 1000, 10000};
/// The largest fleet, held against one of 100 rather than one vessel: the per vessel-step cost
/// may grow this much as the records outgrow the caches, no more.
constexpr int kLargestFleet = 100000;
constexpr double kLargestFleetLimit = 1.50;
// Also holds for the fleet of kLargestFleet against 100, and for callgrind's creation and ending
// counts.
constexpr double kCreationLimit = 1.20;  //!< per-vessel cost of creating and ending 10,000 against 100
constexpr double kHostFixedCost = 60;    //!< [instructions] the host's own per vessel-step
// Added to the call's own entry in kHostCallWork to form its limit: 15 + 6 = 21 for GetAngularVel,
// 15 + 18 = 33 for SetAngularVel, 15 + 26 = 41 for SetPropellantMass.
constexpr double kHostCallCost = 15;     //!< [instructions] a host call's own, recording off
/// [instructions] What each of the reference vessel's calls does besides being a host call.
const std::map<std::string, std::pair<double, std::string>> kHostCallWork = {
    {"GetAngularVel", {6, "copying the rate out"}},
    {"SetAngularVel", {18, "copying the rate in, refusing a NaN or an infinity in it"}},
    {"SetPropellantMass", {26, "finding the tank by its handle, refusing a NaN or an infinity, clamping"}}};
// Held against the run of 10,000 probes with dynamics on; the other fleet runs of the tool are
// shown for information.
constexpr double kCliFleetRate = 2.0;           //!< [10^6 vessel-steps/s] vesselhost run of 10,000 probes
constexpr double kProbeRestInstructions = 300;  //!< [instructions] a probe's step at rest
/// [instructions] The dynamics of a vessel-step under no force and no torque: a few multiply-adds
/// for the translation and one rotation update.
constexpr double kCoastDynamics = 300;
/// [million instructions] A run of no steps of one probe, from main to exit.
constexpr double kNoStepRun = 5.0;
/// Peak resident set of a run with no output asked for over the heap its vessels need: what the
/// program's code and stack add, and nothing the run was not asked for.
constexpr double kPeakMemoryLimit = 1.05;
constexpr double kThrustDynamics = 800;  //!< [instructions] the dynamics of a thrusting probe's vessel-step

/// How a figure is held against its limit.
enum class Bound { AtMost, AtLeast, Exactly, None };

/// One line of the table.
struct Figure {
    // report() also looks at it: "bytes_per_vessel" is printed without decimals, other values with
    // three.
    std::string id;               //!< key in the summary
    std::string what;             //!< what is compared with what
    // Empty is not the same as zero: a figure that has a bound but no value fails, so a benchmark
    // that did not run cannot slip through.
    std::optional<double> value;  //!< the ratio, or none when it could not be measured
    Bound bound = Bound::None;
    double limit = 0.0;                                              //!< bound's limit
    std::string detail;                                              //!< the figures behind the ratio
    // Shown beside the value but not judged; pass() looks at the value alone.
    std::optional<std::pair<double, double>> spread = std::nullopt;  //!< least and greatest over the repetitions
    // Information rows pass whatever they hold, even without a value, and so must be let through
    // before the check for a missing one. A NaN fails under the three real bounds, since each
    // comparison with it is false.
    bool pass() const {
        if (bound == Bound::None) return true;
        if (!value) return false;
        switch (bound) {
            case Bound::AtMost: return *value <= limit;
            case Bound::AtLeast: return *value >= limit;
            // An exact comparison of doubles is meant here: the bound serves allocation counts
            // held to zero, where a single allocation in many steps must already fail.
            case Bound::Exactly: return *value == limit;
            case Bound::None: break;
        }
        return true;
    }
    // Text for the table and both summaries. A limit of 1.1 reads "<= 1.10" and an exact zero
    // reads "= 0"; rounding to two decimals touches the text alone, as pass() uses the full
    // number.
    std::string limitText() const {
        char buf[64];
        switch (bound) {
            case Bound::AtMost: std::snprintf(buf, sizeof buf, "<= %.2f", limit); break;
            case Bound::AtLeast: std::snprintf(buf, sizeof buf, ">= %.2f", limit); break;
            case Bound::Exactly: std::snprintf(buf, sizeof buf, "= %g", limit); break;
            case Bound::None: return "-";
        }
        return buf;
    }
};

// Rounds for display: 1.23456 gives "1.235", and "1" with no decimals. snprintf keeps the text
// within the buffer.
std::string fixed(double v, int decimals = 3) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

/// The run name without the suffixes the library adds (repeats, iterations, manual time).
std::string baseName(const std::string& runName) {
    // Splits at the slashes and joins the parts that remain, so
    // "BM_X/vessels:100/iterations:5/repeats:3/manual_time" becomes "BM_X/vessels:100". Arguments
    // such as vessels:100 must survive, as the figures look their benchmarks up by them.
    std::string out;
    std::istringstream in(runName);
    for (std::string part; std::getline(in, part, '/');) {
        // rfind with position 0 can match only at the start, which makes it a prefix test; the
        // parts without a number are compared whole.
        if (part.rfind("repeats:", 0) == 0 || part.rfind("iterations:", 0) == 0 || part == "manual_time" ||
            part.rfind("min_time:", 0) == 0 || part == "real_time")
            continue;
        out += (out.empty() ? "" : "/") + part;
    }
    return out;
}

/// The benchmark entries of a run, by base name: the quickest of repetitions (their minimum),
/// else their median, else the one run.
class Results {
public:
    // Makes one pass over the entries and fills two views: the best-ranked entry per name for
    // single figures, and every repetition for the paired ones. The order of entries in the file
    // decides the order of samples().
    explicit Results(const json& doc) {
        // A name seen for the first time starts at 0, and an entry must rank higher to be taken.
        // Aggregates such as the mean or the standard deviation rank 0 and so never stand for the
        // benchmark.
        std::map<std::string, int> rank;
        for (const auto& b : doc.at("benchmarks")) {
            // An aggregate's "name" ends in the aggregate's own name, such as "_median", while its
            // "run_name" does not. Taking run_name first puts repetitions and aggregates under one
            // key.
            const std::string name = baseName(b.value("run_name", b.value("name", "")));
            const std::string aggregate = b.value("run_type", "") == "aggregate" ? b.value("aggregate_name", "") : "";
            const int r = aggregate == "min"                       ? 3
                          : aggregate == "median"                  ? 2
                          : b.value("run_type", "") == "iteration" ? 1
                                                                   : 0;
            // Failed repetitions are kept too; samples() looks for them and then gives up on the
            // whole list.
            if (b.value("run_type", "") == "iteration") repetitions_[name].push_back(b);
            // Strictly greater, so among entries of equal rank the first stays. Without a minimum
            // or median in the file, a repeated benchmark is represented by its first repetition.
            if (r > rank[name]) {
                rank[name] = r;
                entries_[name] = b;
            }
        }
    }
    // Gives null both for an unknown name and for an entry that reported an error, so callers
    // treat the two alike. The pointer leads into entries_ and is good as long as this object
    // lives.
    const json* find(const std::string& name) const {
        const auto it = entries_.find(name);
        if (it == entries_.end() || it->second.value("error_occurred", false)) return nullptr;
        return &it->second;
    }
    /// [ns] Real time per iteration.
    std::optional<double> ns(const std::string& name) const {
        const json* b = find(name);
        if (!b) return std::nullopt;
        const std::string unit = b->value("time_unit", "ns");
        // The unit is chosen per benchmark, so all times are brought to nanoseconds before they
        // are compared: 2.5 with unit "us" becomes 2500. A unit not listed counts as nanoseconds.
        const double scale = unit == "s" ? 1e9 : unit == "ms" ? 1e6 : unit == "us" ? 1e3 : 1.0;
        return b->at("real_time").get<double>() * scale;
    }
    // The library writes user counters as plain fields of the entry, next to real_time, which is
    // why the key is looked up directly in it. A missing counter gives no value rather than zero.
    std::optional<double> counter(const std::string& name, const std::string& key) const {
        const json* b = find(name);
        if (!b || !b->contains(key)) return std::nullopt;
        return b->at(key).get<double>();
    }
    /// [1/s] The benchmark's "work" counter of one run over the time of that run.
    std::optional<double> rate(const std::string& name) const {
        // Both numbers come from the same entry. Work of 50,000 in 2e9 ns gives 50,000 / 2 s =
        // 25,000 per second.
        const auto work = counter(name, "work");
        const auto t = ns(name);
        if (!work || !t || *t <= 0.0) return std::nullopt;
        return *work / (*t * 1e-9);
    }

    /// One value per repetition, in repetition order: real time [ns] when `key` is empty, else
    /// the counter `key`.
    std::vector<double> samples(const std::string& name, const std::string& key = "") const {
        std::vector<double> out;
        const auto it = repetitions_.find(name);
        if (it == repetitions_.end()) return out;
        for (const json& b : it->second) {
            // One failed repetition empties the whole list. Leaving out just that one would move
            // the later values up a place, and pairing by index would then compare different
            // rounds.
            if (b.value("error_occurred", false)) return {};
            if (key.empty()) {
                const std::string unit = b.value("time_unit", "ns");
                const double scale = unit == "s" ? 1e9 : unit == "ms" ? 1e6 : unit == "us" ? 1e3 : 1.0;
                out.push_back(b.at("real_time").get<double>() * scale);
            } else if (b.contains(key)) {
                out.push_back(b.at(key).get<double>());
            }
        }
        return out;
    }

private:
    // The entry chosen for each base name; ns(), counter() and rate() read it through find().
    std::map<std::string, json> entries_;
    // The single runs behind each name in file order, which samples() hands out for pairing.
    std::map<std::string, std::vector<json>> repetitions_;
};

// Passes "not measured" on: if either side is missing or the divisor is zero, the figure shows n/a
// instead of an infinity.
std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b == 0.0) return std::nullopt;
    return *a / *b;
}

/// The median and the range of some values.
struct Spread {
    double median = 0, min = 0, max = 0;
};

// Takes its own copy because it sorts. The caller's list must stay in repetition order, as
// pairedRatios matches values by position.
std::optional<Spread> spreadOf(std::vector<double> v) {
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // With an even count the two middle values are averaged: 1.0, 1.1, 1.2, 1.5 gives (1.1 + 1.2)
    // / 2 = 1.15. The empty list has returned already, so n / 2 - 1 cannot wrap.
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return Spread{median, v.front(), v.back()};
}

/// a_i / b_i over the repetitions both have, the i-th of one against the i-th of the other.
std::vector<double> pairedRatios(const std::vector<double>& a, const std::vector<double>& b) {
    // Dividing round by round lets a slowdown that hits both sides of a round largely cancel. The
    // median of these ratios need not equal the ratio of the medians: 10, 30, 20 over 20, 10, 40
    // gives 0.5, 3, 0.5 with median 0.5, while both medians are 20. A zero divisor drops its
    // round, so the result can be shorter than the inputs.
    std::vector<double> out;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (b[i] != 0.0) out.push_back(a[i] / b[i]);
    return out;
}

/// A figure whose value is the median of `ratios` and whose spread is their range.
Figure spreadFigure(std::string id, std::string what, const std::vector<double>& ratios, Bound bound, double limit,
                    std::string detail) {
    // Value and spread start empty and are filled only if there are ratios. With none, a judged
    // figure fails and an information row shows n/a.
    Figure f{std::move(id), std::move(what), std::nullopt, bound, limit, std::move(detail), std::nullopt};
    if (const auto s = spreadOf(ratios)) {
        f.value = s->median;
        f.spread = std::make_pair(s->min, s->max);
    }
    return f;
}

// Mostly for the text behind a figure, where a missing measurement must come out as "n/a".
std::optional<double> medianOf(const std::vector<double>& v) {
    const auto s = spreadOf(v);
    return s ? std::optional<double>(s->median) : std::nullopt;
}

// Formats a time already in nanoseconds. It shares its name with Results::ns, which fetches the
// number, hence calls of the form ns(r.ns(...)).
std::string ns(std::optional<double> v) { return v ? fixed(*v, 1) + " ns" : "n/a"; }
// Takes nanoseconds as well: 2,500,000 becomes "2.500 ms".
std::string ms(std::optional<double> v) { return v ? fixed(*v / 1e6, 3) + " ms" : "n/a"; }

// Unlike most figures, these ratios are not computed here: BM_StepCases reports them as counters
// along with their ranges. The times in the last column are separate counters and need not divide
// to exactly the value shown.
void stepFigures(const Results& r, std::vector<Figure>& out) {
    const std::string name = "BM_StepCases";
    auto c = [&](const char* key) { return r.counter(name, key); };
    // Builds the spread from the counters "<key>_min" and "<key>_max". With one of them missing
    // there is no spread, but the figure itself still stands.
    auto range = [&](const std::string& key) -> std::optional<std::pair<double, double>> {
        const auto lo = c((key + "_min").c_str()), hi = c((key + "_max").c_str());
        if (!lo || !hi) return std::nullopt;
        return std::make_pair(*lo, *hi);
    };
    // With the host's part of a step small, this holds only the probe's own branches against
    // nothing; the probe's step is held to its instruction count instead.
    out.push_back({"step_at_rest", "probe step at rest / reference vessel step", c("rest_ratio"), Bound::None,
                   kStepLimit, ns(c("rest_ns")) + " vs " + ns(c("reference_ns")), range("rest_ratio")});
    out.push_back({"step_moving", "probe step, MAG moving / (at rest + one SetAnimation)", c("moving_ratio"),
                   Bound::AtMost, kStepLimit,
                   ns(c("moving_ns")) + " vs " + ns(c("rest_ns")) + " + " + ns(c("set_animation_ns")),
                   range("moving_ratio")});
    out.push_back({"step_moving_extra_calls", "extra of the moving step, in SetAnimation calls",
                   c("moving_extra_calls"), Bound::None, 0.0, "(moving - at rest) / SetAnimation"});
}

/// The same benchmarks run again in another setting: rows of their own, for information.
struct Variant {
    // Keeps the summary's keys distinct: creation_create with "_huge_pages" appended does not
    // collide with the plain run's row.
    std::string id;    //!< appended to each figure's id
    std::string what;  //!< appended to each figure's words
};

/// The figure's limit, or none in a variant's rows.
Bound boundIn(const Variant* variant, Bound bound) { return variant ? Bound::None : bound; }

// Without a variant the rows are judged and include the largest fleet; with one they are
// information on the 10,000 fleet alone. r must be the run that belongs to the variant, since
// baseline and large fleet are both read from it.
void creationFigures(const Results& r, std::vector<Figure>& out, const Variant* variant = nullptr) {
    const std::string small = "BM_CreateDestroy/vessels:100", large = "BM_CreateDestroy/vessels:10000";
    if (!variant) {
        const std::string key = "create_ns_per_vessel";
        // The first list is the large fleet and the second the fleet of 100, so a ratio above 1
        // means creation gets dearer as the fleet grows.
        const auto a = r.samples("BM_CreateDestroy/vessels:" + std::to_string(kLargestFleet), key),
                   b = r.samples(small, key);
        out.push_back(spreadFigure("creation_create_" + std::to_string(kLargestFleet),
                                   "creating a vessel in a fleet of 100,000 / of 100", pairedRatios(a, b),
                                   Bound::AtMost, kCreationLimit,
                                   ns(medianOf(a)) + " vs " + ns(medianOf(b)) + " per vessel (medians)"));
    }
    // The word serves three times: as the start of the counter's name, as part of the figure's id,
    // and to choose "creating" or "ending" for the text.
    for (const char* part : {"create", "destroy"}) {
        const std::string key = std::string(part) + "_ns_per_vessel";
        const auto a = r.samples(large, key), b = r.samples(small, key);
        out.push_back(spreadFigure(std::string("creation_") + part + (variant ? variant->id : ""),
                                   std::string(part == std::string("create") ? "creating" : "ending") +
                                       " a vessel in a fleet of 10,000 / of 100" + (variant ? variant->what : ""),
                                   pairedRatios(a, b), boundIn(variant, Bound::AtMost), kCreationLimit,
                                   ns(medianOf(a)) + " vs " + ns(medianOf(b)) + " per vessel (medians)"));
    }
}

// Gives four rows, one for each pairing of dynamics and busy. A missing counter fails its row,
// because Exactly is a judged bound.
void allocationFigures(const Results& r, std::vector<Figure>& out) {
    for (int dynamics : {0, 1})
        for (int busy : {0, 1}) {
            const std::string name =
                "BM_SteadyStepAllocations/dynamics:" + std::to_string(dynamics) + "/busy:" + std::to_string(busy);
            out.push_back({"allocs_per_step_dynamics" + std::to_string(dynamics) + (busy ? "_busy" : "_rest"),
                           std::string("heap allocations per steady step, ") + (busy ? "busy" : "at rest") +
                               ", dynamics " + (dynamics ? "on" : "off"),
                           r.counter(name, "allocs_per_step"), Bound::Exactly, 0.0, "10 probes, host and module"});
        }
}

void fleetFigures(const Results& r, std::vector<Figure>& out, const Variant* variant = nullptr) {
    for (int dynamics : {0, 1}) {
        // The time covers a step of the whole fleet, so it is divided by the fleet's size: 250,000
        // ns for 10,000 vessels is 25 ns per vessel-step. It reads the chosen entry and supplies
        // the "(quickest)" text, not the judged value.
        auto perVessel = [&](int n) -> std::optional<double> {
            const auto t = r.ns("BM_FleetStep/vessels:" + std::to_string(n) + "/dynamics:" + std::to_string(dynamics));
            if (!t) return std::nullopt;
            return *t / n;
        };
        const auto one = perVessel(1);
        // Needs no division, a fleet of one being already per vessel.
        const auto oneSamples = r.samples("BM_FleetStep/vessels:1/dynamics:" + std::to_string(dynamics));
        for (int n : kFleetSizes) {
            // A variant runs the largest fleet only.
            if (variant && n != kFleetSizes[std::size(kFleetSizes) - 1]) continue;
            const auto each = perVessel(n);
            auto many =
                r.samples("BM_FleetStep/vessels:" + std::to_string(n) + "/dynamics:" + std::to_string(dynamics));
            // Must come before the pairing: left undivided, the ratio for 100 vessels would be
            // about a hundred times too large.
            for (double& t : many) t /= n;
            out.push_back(spreadFigure(
                "fleet_" + std::to_string(n) + "_dynamics" + std::to_string(dynamics) + (variant ? variant->id : ""),
                "vessel-step at " + std::to_string(n) + " vessels / at 1, dynamics " + (dynamics ? "on" : "off") +
                    (variant ? variant->what : ""),
                pairedRatios(many, oneSamples), boundIn(variant, Bound::AtMost), kFleetLimit,
                ns(each) + " vs " + ns(one) + " (quickest)"));
        }
        // The largest fleet is not part of a variant's rows, so its second baseline is not needed
        // there either.
        if (variant) continue;
        const std::string hundred = "BM_FleetStep/vessels:100/dynamics:" + std::to_string(dynamics);
        auto largest = r.samples("BM_FleetStep/vessels:" + std::to_string(kLargestFleet) +
                                 "/dynamics:" + std::to_string(dynamics));
        auto small = r.samples(hundred);
        // Both sides are brought to one vessel-step here, since the baseline is a fleet of 100. A
        // ratio of 1.5, the limit, then means a vessel costs half as much again in the largest
        // fleet.
        for (double& t : largest) t /= kLargestFleet;
        for (double& t : small) t /= 100;
        out.push_back(
            spreadFigure("fleet_" + std::to_string(kLargestFleet) + "_dynamics" + std::to_string(dynamics),
                         "vessel-step at 100000 vessels / at 100, dynamics " + std::string(dynamics ? "on" : "off"),
                         pairedRatios(largest, small), Bound::AtMost, kLargestFleetLimit,
                         ns(perVessel(kLargestFleet)) + " vs " + ns(perVessel(100)) + " (quickest)"));
    }
}

void parallelFigures(const Results& r, unsigned cores, std::vector<Figure>& out) {
    // Per round: the speed-up of all processes against one, over the process count.
    auto shares = [&](const std::string& name, const std::string& suffix) {
        // The name's processes:0 is not a count of zero: the number of processes used is read from
        // that entry's "processes" counter.
        const std::string one = name + "/processes:1" + suffix, all = name + "/processes:0" + suffix;
        // Without this counter the loop below does not run, and the list stays empty instead of
        // holding shares divided by a guess.
        const auto processes = r.counter(all, "processes");
        std::vector<double> v;
        const auto w1 = r.samples(one, "work"), t1 = r.samples(one), wn = r.samples(all, "work"), tn = r.samples(all);
        // Runs over the rounds that all four lists have. If one process does 100 units in 10 ns
        // and four do 360 in 10 ns, the share is (36 / 10) / 4 = 0.9; perfect scaling would give
        // 1. Time units cancel, so nanoseconds can stay.
        for (std::size_t k = 0; processes && k < std::min({w1.size(), t1.size(), wn.size(), tn.size()}); ++k)
            v.push_back((wn[k] / tn[k]) / (w1[k] / t1[k]) / *processes);
        return v;
    };
    // Eight chains are the machine's side of parallel_share; the single dependent chain appears in
    // a row of its own.
    const auto hosts = shares("BM_ParallelHosts", ""), dependent = shares("BM_ParallelArithmetic", "/chains:1"),
               independent = shares("BM_ParallelArithmetic", "/chains:8");
    const auto processes = r.counter("BM_ParallelHosts/processes:0", "processes");
    // Names the count the benchmark reported and falls back to the noted core count. That fallback
    // is the sole use of cores here; no share is computed from it.
    const std::string with = "with " + (processes ? fixed(*processes, 0) : std::to_string(cores)) + " processes";
    const auto one = r.ns("BM_ParallelHosts/processes:1");
    const auto hostShare = medianOf(hosts), machineShare = medianOf(independent);
    // Forked hosts inside the benchmark's process: for information beside the whole runs, which
    // are held to the limit as users run them.
    out.push_back(spreadFigure("parallel_share", "host's parallel share / the machine's (eight chains of arithmetic)",
                               pairedRatios(hosts, independent), Bound::None, kParallelShare,
                               "shares " + (hostShare ? fixed(*hostShare) : "n/a") + " vs " +
                                   (machineShare ? fixed(*machineShare) : "n/a") + " " + with + "; one process " +
                                   ms(one)));
    out.push_back(spreadFigure("parallel_host", "host: throughput of one process per core / (cores x one process)",
                               hosts, Bound::None, 0.0, with));
    out.push_back(spreadFigure("parallel_machine_dependent",
                               "the same for the machine: one chain of dependent arithmetic", dependent, Bound::None,
                               0.0, with));
    out.push_back(spreadFigure("parallel_machine_independent", "the same for the machine: eight independent chains",
                               independent, Bound::None, 0.0, with));
}

void memoryFigures(const Results& r, std::vector<Figure>& out) {
    const std::string name = "BM_BytesPerVessel";
    const auto rec = r.counter(name, "sizeof_host_record"), obj = r.counter(name, "sizeof_probe_object");
    // All values are counters of one entry and the row has no bound, so a missing counter shows as
    // n/a and does not fail the run.
    out.push_back({"bytes_per_vessel", "heap bytes per vessel, host and module (1,000 created)",
                   r.counter(name, "bytes_per_vessel"), Bound::None, 0.0,
                   (r.counter(name, "blocks_per_vessel") ? fixed(*r.counter(name, "blocks_per_vessel"), 1) : "n/a") +
                       " blocks; records: host " + (rec ? fixed(*rec, 0) : "n/a") + " B, probe " +
                       (obj ? fixed(*obj, 0) : "n/a") + " B"});
}

void scenarioFigures(const Results& r, std::vector<Figure>& out) {
    // The chosen entries feed the texts and the information rows. The judged figure is built from
    // the repetitions further down.
    const auto save = r.ns("BM_ScenarioSave"), load = r.ns("BM_ScenarioLoadState");
    const auto write = r.ns("BM_RawWrite"), read = r.ns("BM_RawRead");
    std::optional<double> both, raw;
    // A sum exists only when both parts do; adding just the one measured would make the total look
    // small.
    if (save && load) both = *save + *load;
    if (write && read) raw = *write + *read;
    std::vector<double> bothSamples, rawSamples;
    {
        const auto s = r.samples("BM_ScenarioSave"), l = r.samples("BM_ScenarioLoadState");
        const auto w = r.samples("BM_RawWrite"), d = r.samples("BM_RawRead");
        // Adds within a round before dividing, so each ratio compares one round's save and load
        // with the same round's write and read. For 3 + 2 ms against 2 + 1 ms that is 5 / 3 =
        // 1.67, within the limit of 2.
        for (std::size_t k = 0; k < std::min({s.size(), l.size(), w.size(), d.size()}); ++k) {
            bothSamples.push_back(s[k] + l[k]);
            rawSamples.push_back(w[k] + d[k]);
        }
    }
    out.push_back(spreadFigure("scenario_save_load",
                               "save + load of 1,000 vessels / durable raw write (fsync, rename) + read",
                               pairedRatios(bothSamples, rawSamples), Bound::AtMost, kScenarioLimit,
                               ms(both) + " vs " + ms(raw) + " (quickest)"));
    out.push_back({"scenario_save", "save / raw write", ratio(save, write), Bound::None, 0.0,
                   ms(save) + " vs " + ms(write) + " (the text in one pass " + ms(r.ns("BM_HostSaveText")) +
                       ", atomic write " + ms(r.ns("BM_AtomicWrite")) + ")"});
    out.push_back({"scenario_load", "load (read, parse, vessels read their state) / raw read", ratio(load, read),
                   Bound::None, 0.0,
                   ms(load) + " vs " + ms(read) + " (read+parse " + ms(r.ns("BM_ScenarioRead")) + ", parse " +
                       ms(r.ns("BM_ParseScenario")) + ")"});
    // Differs from the row above in the benchmark it takes: BM_ScenarioLoad creates the vessels,
    // while BM_ScenarioLoadState has them read their state.
    out.push_back({"scenario_load_creating", "load creating the 1,000 vessels / raw read",
                   ratio(r.ns("BM_ScenarioLoad"), read), Bound::None, 0.0,
                   ms(r.ns("BM_ScenarioLoad")) + " vs " + ms(read)});
}

void cliFigures(const Results& r, std::vector<Figure>& out) {
    std::optional<double> inProcess;
    // Turns time per step into steps per second: 500 ns gives 1e9 / 500 = 2,000,000. The check for
    // zero keeps an infinity out of the ratios below.
    if (const auto step = r.ns("BM_CliInProcess"); step && *step > 0.0) inProcess = 1e9 / *step;
    for (bool traced : {false, true}) {
        // Goes by work over time, as one iteration is a whole run of many steps. If the tool gave
        // no result, the row has no value and says so in its last column; being information, it
        // does not fail the report.
        const auto tool = r.rate(traced ? "BM_CliRunTraced" : "BM_CliRun");
        out.push_back(
            {traced ? "cli_traced" : "cli",
             std::string("vesselhost run steps/s, trace ") + (traced ? "on" : "off") + " / in-process steps/s",
             ratio(tool, inProcess), Bound::None, 0.0,
             tool ? fixed(*tool, 0) + " vs " + fixed(inProcess.value_or(0), 0) + " steps/s, 10 vessels"
                  : std::string("vesselhost not built or failed")});
    }
    for (int dynamics : {1, 0})
        for (int vessels : {10, 10000}) {
            const std::string name =
                "BM_CliFleet/vessels:" + std::to_string(vessels) + "/dynamics:" + std::to_string(dynamics);
            // Work and time are taken from the same repetitions, so each rate belongs to one run.
            // 120,000,000 vessel-steps in 4e10 ns is 120,000,000 / 40 s / 1e6 = 3.0 million per
            // second.
            const auto work = r.samples(name, "work"), t = r.samples(name);
            std::vector<double> rates;
            for (std::size_t k = 0; k < std::min(work.size(), t.size()); ++k)
                if (t[k] > 0) rates.push_back(work[k] / (t[k] * 1e-9) / 1e6);
            // One of the four combinations is held to kCliFleetRate. This is an absolute speed and
            // not a ratio, so the verdict depends on the machine it runs on.
            const bool judged = vessels == 10000 && dynamics == 1;
            out.push_back(spreadFigure("cli_fleet_" + std::to_string(vessels) + "_dynamics" + std::to_string(dynamics),
                                       "vesselhost run, 10" + std::string(vessels == 10 ? "" : ",000") +
                                           " probes, dynamics " + (dynamics ? "on" : "off") +
                                           ": million vessel-steps/s",
                                       rates, judged ? Bound::AtLeast : Bound::None, judged ? kCliFleetRate : 0.0,
                                       "whole runs: start, load, steps, exit"));
        }
    const auto startup = r.ns("BM_CliStartup"), run = r.ns("BM_CliRun");
    out.push_back({"cli_startup", "vesselhost run of no steps / the whole untraced run", ratio(startup, run),
                   Bound::None, 0.0, ms(startup) + " of " + ms(run) + ": start, load, summary, exit"});
}

void peakMemoryFigures(const Results& r, std::vector<Figure>& out) {
    const std::string name = "BM_CliPeakMemory";
    // Two counters of one benchmark, paired repetition by repetition. 210 MB of peak over 204 MB
    // of heap gives 1.03, within the limit of 1.05.
    const auto peak = r.samples(name, "peak_rss_bytes"), heap = r.samples(name, "heap_bytes");
    // Decimal megabytes, 1e6 bytes each.
    auto mb = [](std::optional<double> v) { return v ? fixed(*v / 1e6, 1) + " MB" : std::string("n/a"); };
    out.push_back(spreadFigure("cli_peak_memory",
                               "vesselhost run of 100,000 probes, no output: peak RSS / live heap at the first step",
                               pairedRatios(peak, heap), Bound::AtMost, kPeakMemoryLimit,
                               mb(medianOf(peak)) + " vs " + mb(medianOf(heap)) +
                                   " (wait4's peak of the run, glibc's heap in use of the same scenario loaded and "
                                   "stepped once in process)"));
}

void parallelRunFigures(const Results& r, std::vector<Figure>& out) {
    // Per round, for either kind: k processes' throughput over k times one's, which is one's
    // time over k's, as each does the same work; then the host's over the loop's.
    auto shares = [&](const std::string& k, int loop) {
        // loop:0 selects the vesselhost runs and loop:1 the plain loop processes.
        const std::string kind = "/loop:" + std::to_string(loop);
        // The single process is the numerator: 10 s alone against 12.5 s with four at once gives a
        // share of 0.8. The division is this way round because a longer time means less
        // throughput.
        return pairedRatios(r.samples("BM_ParallelRuns/processes:1" + kind),
                            r.samples("BM_ParallelRuns/processes:" + k + kind));
    };
    for (const char* k : {"2", "4", "8", "0"}) {
        const auto host = shares(k, 0), loop = shares(k, 1);
        // A process count that was not run on either side gets no row. If just one side is there,
        // the row stays, has no value and fails.
        if (host.empty() && loop.empty()) continue;
        // Gives the number of processes actually started for the row's name and text, which
        // matters for "0"; without it the key itself is used.
        const auto processes = r.counter(std::string("BM_ParallelRuns/processes:") + k + "/loop:0", "processes");
        const std::string count = processes ? fixed(*processes, 0) : std::string(k);
        out.push_back(spreadFigure(
            "parallel_runs_" + count,
            count + " whole vesselhost runs at once: host's share / " + count + " plain loop processes' share",
            pairedRatios(host, loop), Bound::AtLeast, kParallelShare,
            "shares " + (medianOf(host) ? fixed(*medianOf(host)) : "n/a") + " vs " +
                (medianOf(loop) ? fixed(*medianOf(loop)) : "n/a") + "; 100 probes, 120,000 steps a run, one alone " +
                ms(r.ns("BM_ParallelRuns/processes:1/loop:0"))));
    }
}

// The input holds instruction totals, which are divided here into costs per step, vessel or call.
// Keys read with at() are required: a missing one throws and ends the report through main's
// handler, whereas the groups tested with contains() may be absent.
void callgrindFigures(const json& cg, std::vector<Figure>& out) {
    const auto& i = cg.at("instructions");
    const double steps = cg.at("steps").get<double>();
    // The sizes are also part of the keys, as in "create_" followed by the size, so the input must
    // use the same numbers in both places.
    const int small = cg.at("fleets").at("small").get<int>(), large = cg.at("fleets").at("large").get<int>();
    // Makes a total into a cost for each of n units; n is a double so that products such as steps
    // times vessels can be passed.
    auto per = [&](const std::string& k, double n) { return i.at(k).get<double>() / n; };
    const double empty = per("empty", steps), reference = per("reference", steps), rest = per("probe_rest", steps),
                 moving = per("probe_moving", steps), anim = per("set_animation", steps);
    auto instr = [](double v) { return fixed(v, 1) + " instructions"; };
    // Divides by steps and by vessels: 5,000,000 instructions over 1,000 steps of 100 vessels is
    // 50 per vessel-step. This is the judged number; the lone empty vessel, which bears a step's
    // whole fixed cost, appears only in the text.
    const double emptyFleet = per("empty_fleet", steps * cg.at("fleets").at("empty").get<double>());
    out.push_back({"callgrind_host_fixed_cost",
                   "callgrind: host's cost per vessel-step, 100 empty vessels, instructions", emptyFleet, Bound::AtMost,
                   kHostFixedCost,
                   "recording and dynamics off; one empty vessel alone: " + instr(empty) + " per step"});
    // Driven by the table, so a call added there gets its row and limit here, provided the input's
    // "host_calls" has an entry of the same name.
    for (const auto& [call, work] : kHostCallWork) {
        const double each = cg.at("host_calls").at(call).get<double>() / steps;
        out.push_back({"callgrind_call_" + call, "callgrind: " + call + ", recording off, instructions", each,
                       Bound::AtMost, kHostCallCost + work.first,
                       "limit " + fixed(kHostCallCost, 0) + " + " + fixed(work.first, 0) + " for " + work.second});
    }
    out.push_back({"callgrind_probe_rest", "callgrind: probe step at rest, instructions", rest, Bound::AtMost,
                   kProbeRestInstructions, "recording and dynamics off"});
    out.push_back({"callgrind_step_at_rest", "callgrind: probe step at rest / reference vessel step", rest / reference,
                   Bound::None, kStepLimit, fixed(rest, 1) + " vs " + instr(reference)});
    // With 420 for the moving step, 280 at rest and 120 for one SetAnimation this is 420 / 400 =
    // 1.05, within the limit of 1.10.
    out.push_back({"callgrind_step_moving", "callgrind: probe step moving / (at rest + one SetAnimation)",
                   moving / (rest + anim), Bound::AtMost, kStepLimit,
                   fixed(moving, 1) + " vs " + fixed(rest, 1) + " + " + instr(anim)});
    // The same numbers seen as calls: (420 - 280) / 120 = 1.17, where 1 would mean the moving step
    // costs exactly one SetAnimation more.
    out.push_back({"callgrind_moving_extra_calls", "callgrind: extra of the moving step, in SetAnimation calls",
                   (moving - rest) / anim, Bound::None, 0.0, "(moving - at rest) / SetAnimation"});
    if (i.contains("coast") && i.contains("spin") && i.contains("thrust")) {
        // Each case stepped with dynamics on and off: the difference is the dynamics alone.
        auto dynamics = [&](const std::string& k) { return per(k, steps) - per(k + "_off", steps); };
        // A limit of 0 marks the row as information, as for the spinning probe; it does not demand
        // zero instructions.
        const struct {
            const char* key;
            const char* what;
            double limit;
        } rows[] = {{"coast", "a probe at rest, coasting", kCoastDynamics},
                    {"spin", "a probe spinning torque-free (no open thruster)", 0.0},
                    {"thrust", "a probe with its main engine on", kThrustDynamics}};
        for (const auto& r : rows)
            out.push_back({std::string("callgrind_dynamics_") + r.key,
                           std::string("callgrind: dynamics of ") + r.what + ", instructions per vessel-step",
                           dynamics(r.key), r.limit > 0 ? Bound::AtMost : Bound::None, r.limit,
                           fixed(per(r.key, steps), 1) + " with dynamics vs " +
                               instr(per(std::string(r.key) + "_off", steps)) + " without"});
    }
    if (i.contains("cli_run_1") && i.contains("cli_run_100")) {
        // Totals of two whole runs, used undivided: the first for the cost of starting and ending,
        // the difference for the cost of more probes.
        const double one = i.at("cli_run_1").get<double>(), hundred = i.at("cli_run_100").get<double>();
        out.push_back({"callgrind_cli_no_steps",
                       "callgrind: vesselhost run of no steps, one probe, million instructions", one / 1e6,
                       Bound::AtMost, kNoStepRun,
                       "--quiet, no output asked for; main to exit, without the dynamic loader"});
        // The two runs differ by 99 probes, and subtracting removes what both spend on starting
        // and ending. 4,990,000 - 4,000,000 = 990,000, over 99 is 10,000 per probe.
        out.push_back({"callgrind_cli_no_steps_vessel",
                       "callgrind: each further probe of a run of no steps, instructions", (hundred - one) / 99.0,
                       Bound::None, 0.0, fixed(hundred / 1e6, 2) + " M instructions for 100 probes"});
    }
    if (i.contains("save") && i.contains("load")) {
        // The totals cover repeated saves and loads of the whole fleet, so they are divided by
        // repetitions times vessels.
        const double n = cg.at("saves").get<double>() * cg.at("fleets").at("scenario").get<double>();
        out.push_back({"callgrind_save_load", "callgrind: save + load of 1,000 vessels, instructions per vessel",
                       per("save", n) + per("load", n), Bound::None, 0.0,
                       "save (the text in one pass) " + fixed(per("save", n), 0) + ", load (parse, loadState) " +
                           fixed(per("load", n), 0)});
    }
    if (cg.at("fleets").contains("largest")) {
        const int largest = cg.at("fleets").at("largest").get<int>();
        // Each total is divided by its own fleet's size before the two are compared; the totals
        // themselves would differ by the ratio of the sizes.
        const double a = per("create_" + std::to_string(largest), largest),
                     b = per("create_" + std::to_string(small), small);
        out.push_back({"callgrind_create_" + std::to_string(largest),
                       "callgrind: creating a vessel in a fleet of 100,000 / of 100", a / b, Bound::AtMost,
                       kCreationLimit, fixed(a, 0) + " vs " + fixed(b, 0) + " instructions per vessel"});
    }
    // Instruction counts for the same two comparisons as creationFigures makes with time, under
    // the same limit. There is one count for each, hence no spread.
    for (const char* part : {"create", "destroy"}) {
        const std::string p = part;
        const double a = per(p + "_" + std::to_string(large), large), b = per(p + "_" + std::to_string(small), small);
        out.push_back({"callgrind_" + p,
                       "callgrind: " + std::string(p == "create" ? "creating" : "ending") +
                           " a vessel in a fleet of 10,000 / of 100",
                       a / b, Bound::AtMost, kCreationLimit,
                       fixed(a, 0) + " vs " + fixed(b, 0) + " instructions per vessel"});
    }
}

/// The load averages the benchmark library noted, two decimals each.
std::string loadText(const json& context) {
    // Must come first: context is const, and operator[] on a const json object may not be used
    // with a key that is absent.
    if (!context.contains("load_avg")) return "n/a";
    std::string out;
    for (const auto& v : context["load_avg"]) out += (out.empty() ? "" : ", ") + fixed(v.get<double>(), 2);
    return out;
}

// A file that cannot be opened and one that is not valid JSON give the same empty result, so the
// caller needs a single check.
std::optional<json> readJson(const std::string& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    try {
        return json::parse(in);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

namespace {

// Loads the inputs, collects the figures, then writes the table and both summaries from the one
// list. Nothing is written until all figures are there, so the early returns leave existing
// summaries untouched.
int report(int argc, char** argv) {
    // argc counts the program's name too: three arguments are required, and the huge pages run is
    // an optional fourth.
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: bench_report BENCH_JSON CALLGRIND_JSON|- SUMMARY_JSON [HUGE_PAGES_JSON]\n");
        return 2;
    }
    const auto doc = readJson(argv[1]);
    // Results reads "benchmarks" with at(), which would throw; checking here gives a message that
    // names the file.
    if (!doc || !doc->contains("benchmarks")) {
        std::fprintf(stderr, "bench_report: cannot read %s\n", argv[1]);
        return 2;
    }
    const json context = doc->value("context", json::object());
    // The benchmark binary adds the core count as custom context, which is stored as text, so it
    // is converted here. Without the entry it is 0; text that is no number makes stoul throw.
    const unsigned cores = static_cast<unsigned>(std::stoul(context.value("cores", std::string("0"))));
    const Results r(*doc);

    // The order of the calls below is the order of the rows in the table and in both summaries.
    std::vector<Figure> figures;
    stepFigures(r, figures);
    creationFigures(r, figures);
    allocationFigures(r, figures);
    fleetFigures(r, figures);
    parallelFigures(r, cores, figures);
    memoryFigures(r, figures);
    scenarioFigures(r, figures);
    cliFigures(r, figures);
    peakMemoryFigures(r, figures);
    parallelRunFigures(r, figures);
    // The fleet benchmarks run again with glibc's heap on transparent huge pages, where the
    // kernel allows them: what a large fleet gains when fewer pages map its records.
    if (argc == 5) {
        const auto huge = readJson(argv[4]);
        if (!huge || !huge->contains("benchmarks")) {
            std::fprintf(stderr, "bench_report: cannot read %s\n", argv[4]);
            return 2;
        }
        // A set of results of its own, so the huge pages rows are ratios against that run's small
        // fleets and not against the main run's.
        const Results h(*huge);
        const Variant v{"_huge_pages", ", heap on huge pages"};
        creationFigures(h, figures, &v);
        fleetFigures(h, figures, &v);
    }
    // With "-" this stays empty and the callgrind rows are left out altogether, so they cannot
    // fail the report.
    std::optional<json> cg;
    if (std::string(argv[2]) != "-") cg = readJson(argv[2]);
    if (cg) callgrindFigures(*cg, figures);

    std::printf("\n%-68s %10s %15s %11s %6s  %s\n", "figure", "value", "min..max", "limit", "result", "from");
    // Turns false at the first failed figure and stays so, while the loop goes on to print every
    // row.
    bool ok = true;
    json list = json::array();
    for (const Figure& f : figures) {
        const bool pass = f.pass();
        ok = ok && pass;
        const std::string value = f.value ? fixed(*f.value, f.id == "bytes_per_vessel" ? 0 : 3) : "n/a";
        // Information rows are named before the verdict is looked at, since pass() is true for
        // them and would otherwise read "pass".
        const char* result = f.bound == Bound::None ? "info" : pass ? "pass" : "FAIL";
        const std::string spread = f.spread ? fixed(f.spread->first) + ".." + fixed(f.spread->second) : "-";
        std::printf("%-68s %10s %15s %11s %6s  %s\n", f.what.c_str(), value.c_str(), spread.c_str(),
                    f.limitText().c_str(), result, f.detail.c_str());
        // The value is stored unrounded and is null when not measured, so readers can tell it from
        // zero. Spread and limit are stored as the text shown in the table.
        list.push_back({{"id", f.id},
                        {"figure", f.what},
                        {"value", f.value ? json(*f.value) : json(nullptr)},
                        {"spread", spread},
                        {"limit", f.limitText()},
                        {"result", result},
                        {"from", f.detail}});
    }
    std::printf("\ncores: %u, load average at the start: %s\n", cores, loadText(context).c_str());

    json summary{{"cores", cores},
                 {"date", context.value("date", "")},
                 {"host_name", context.value("host_name", "")},
                 {"load_avg", context.value("load_avg", json::array())},
                 {"pass", ok},
                 {"figures", list}};
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    std::ofstream(argv[3]) << summary.dump(2) << "\n";

    // Swaps just the extension, so "out/summary.json" leads to "out/summary.md" in the same
    // folder.
    std::ofstream md(std::filesystem::path(argv[3]).replace_extension(".md"));
    md << "| figure | value | min..max | limit | result | from |\n|---|---:|---:|---:|---|---|\n";
    // Built from the JSON list and not from the figures, so both summaries carry the same values
    // and verdicts; numbers are rounded again as in the printed table.
    for (const auto& f : list)
        md << "| " << f["figure"].get<std::string>() << " | "
           << (f["value"].is_null() ? std::string("n/a")
                                    : fixed(f["value"].get<double>(), f["id"] == "bytes_per_vessel" ? 0 : 3))
           << " | " << f["spread"].get<std::string>() << " | " << f["limit"].get<std::string>() << " | "
           << f["result"].get<std::string>() << " | " << f["from"].get<std::string>() << " |\n";
    md << "\nCores: " << cores << ". Load average at the start: " << loadText(context) << ".\n";
    // The status follows the judged figures alone, and both summaries are written in either case.
    return ok ? 0 : 1;
}

}  // namespace

// Covers, for example, a required key missing from an input and a core count that is no number,
// both of which arrive as exceptions derived from std::exception.
int main(int argc, char** argv) {
    // A malformed input file or a full disk is reported, not an abort.
    try {
        return report(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_report: %s\n", e.what());
        return 1;
    }
}
