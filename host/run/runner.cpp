#include "runner.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <stdexcept>

#include "numbers.h"
#include "quoted_word.h"

namespace vh {
namespace {

/// A thruster level that a timed thrust event sets back when its time is up.
struct PendingCut {
    double time;      //!< [s] when
    Vessel* vessel;   //!< whose group
    int group;        //!< group number
};

}  // namespace

std::array<char, 256> keyboardFor(const ScriptEvent& e) {
    constexpr std::size_t kLeftCtrl = 0x1D, kLeftShift = 0x2A, kLeftAlt = 0x38;
    constexpr char kDown = static_cast<char>(0x80);
    std::array<char, 256> k{};
    if (e.ctrl) k[kLeftCtrl] = kDown;
    if (e.shift) k[kLeftShift] = kDown;
    if (e.alt) k[kLeftAlt] = kDown;
    return k;
}

RunSummary runScenario(Host& host, const RunOptions& o) {
    if (!(o.dt > 0) || !std::isfinite(o.dt)) throw std::invalid_argument("the step length must be a positive number");
    if (!(o.warp > 0) || !std::isfinite(o.warp)) throw std::invalid_argument("the warp factor must be a positive number");
    if (!std::isfinite(o.until)) throw std::invalid_argument("the end time must be a number");
    if (host.vessels().empty()) throw std::invalid_argument("the scenario has no vessel");

    const std::vector<ScriptEvent> none;
    const auto& events = o.script ? o.script->events : none;
    for (const auto& e : events)
        if (e.kind == ScriptEvent::Kind::Vessel && !host.findVessel(e.text))
            throw ScriptError(o.script->file + ":" + std::to_string(e.line) + ": no vessel named " + quotedWord(e.text) +
                              " in the scenario");

    RunSummary s;
    s.startTime = host.simTime();
    const double dt = o.dt * o.warp;
    // Once the time is some 2^53 steps long, a step is lost in the rounding (t + dt == t) and the
    // run would spin for ever; refuse such a run, and one longer than asked, before it starts.
    const double end = std::max(o.until, s.startTime);
    if (s.startTime + dt == s.startTime || end + dt == end)
        throw std::invalid_argument("a step of " + formatNumber(dt) + " s does not advance the clock at time " +
                                    formatNumber(s.startTime + dt == s.startTime ? s.startTime : end) + " s");
    const double needed = std::ceil((end - s.startTime) / dt);
    if (needed > static_cast<double>(o.maxSteps))
        throw std::invalid_argument("the run to " + formatNumber(end) + " s needs " + formatNumber(needed) +
                                    " steps, more than the " + std::to_string(o.maxSteps) + " allowed (--max-steps)");
    // Events due within half a step of a step's start happen before that step, so that times
    // written as round numbers are met whatever rounding the sum of the steps brings.
    const double slack = 0.5 * dt;
    Vessel* focus = host.vessels().front().get();
    std::vector<PendingCut> cuts;
    std::size_t next = 0;
    const double span = o.until - s.startTime;
    double lastReport = -1.0;

    auto due = [&](double t) { return t <= host.simTime() + slack; };
    auto runEvents = [&]() {
        for (auto it = cuts.begin(); it != cuts.end();) {
            if (due(it->time)) {
                it->vessel->setGroupLevel(it->group, 0.0);
                it = cuts.erase(it);
            } else {
                ++it;
            }
        }
        for (; next < events.size() && due(events[next].time) && !s.stopped; ++next) {
            const ScriptEvent& e = events[next];
            switch (e.kind) {
                case ScriptEvent::Kind::Key: {
                    const auto k = keyboardFor(e);
                    ++s.keysSent;
                    if (host.key(*focus, e.code, e.pressed, &k)) ++s.keysTaken;
                    break;
                }
                case ScriptEvent::Kind::Thrust:
                    focus->setGroupLevel(e.group, e.level);
                    if (e.duration >= 0) cuts.push_back({e.time + e.duration, focus, e.group});
                    break;
                case ScriptEvent::Kind::Save:
                    if (o.snapshot) o.snapshot(e.text);
                    ++s.snapshots;
                    break;
                case ScriptEvent::Kind::Vessel: focus = host.findVessel(e.text); break;
                case ScriptEvent::Kind::Stop: s.stopped = true; break;
            }
        }
    };

    if (o.sample) o.sample(host);
    runEvents();
    while (!s.stopped && host.simTime() + slack < o.until) {
        const double before = host.simTime();
        if (s.steps >= o.maxSteps) throw std::runtime_error("more than " + std::to_string(o.maxSteps) + " steps");
        host.step(dt);
        if (!(host.simTime() > before))
            throw std::runtime_error("the step at time " + formatNumber(before) + " s did not advance the clock");
        ++s.steps;
        if (o.sample) o.sample(host);
        runEvents();
        if (o.progress && span > 0) {
            const double f = std::min(1.0, (host.simTime() - s.startTime) / span);
            if (f - lastReport >= 0.01) {
                o.progress(f);
                lastReport = f;
            }
        }
    }
    s.endTime = host.simTime();
    return s;
}

}  // namespace vh
