#include "run/runner.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "formats/numbers.h"
#include "formats/quoted_word.h"
#include "run/observed.h"

namespace vh {
namespace {

/// A thruster level that a timed thrust event sets back when its time is up.
struct PendingCut {
    double time;     //!< [s] when
    Vessel* vessel;  //!< whose group
    int group;       //!< group number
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

namespace {

/// The key event `e` sends to `v`, before its result is known.
KeyEvent keyEvent(const Host& host, const Vessel& v, const ScriptEvent& e) {
    KeyEvent k;
    k.time = host.simTime();
    k.step = host.stepCount();
    k.vessel = v.name();
    k.key = keyName(e.code);
    k.scanCode = e.code;
    if (e.ctrl) k.modifiers.emplace_back("Ctrl");
    if (e.shift) k.modifiers.emplace_back("Shift");
    if (e.alt) k.modifiers.emplace_back("Alt");
    k.pressed = e.pressed;
    return k;
}

/// Throws for options or script events that cannot make a run, before anything happens.
void checkRun(const Host& host, const RunOptions& o) {
    if (!(o.dt > 0) || !std::isfinite(o.dt)) throw std::invalid_argument("the step length must be a positive number");
    if (!(o.warp > 0) || !std::isfinite(o.warp))
        throw std::invalid_argument("the warp factor must be a positive number");
    if (!std::isfinite(o.until)) throw std::invalid_argument("the end time must be a number");
    if (host.vessels().empty()) throw std::invalid_argument("the scenario has no vessel");
    // Once the time is some 2^53 steps long, a step is lost in the rounding (t + dt == t) and the
    // run would spin for ever; refuse such a run, and one longer than asked, before it starts.
    const double start = host.simTime(), dt = o.dt * o.warp, end = std::max(o.until, start);
    if (start + dt == start || end + dt == end)
        throw std::invalid_argument("a step of " + formatNumber(dt) + " s does not advance the clock at time " +
                                    formatNumber(start + dt == start ? start : end) + " s");
    const double needed = std::ceil((end - start) / dt);
    if (needed > static_cast<double>(o.maxSteps))
        throw std::invalid_argument("the run to " + formatNumber(end) + " s needs " + formatNumber(needed) +
                                    " steps, more than the " + std::to_string(o.maxSteps) + " allowed (--max-steps)");
    if (!o.script) return;
    // The names the run has at each event, in the order the events happen.
    std::set<std::string> names;
    for (const auto& v : host.vessels()) names.insert(v->name());
    for (const auto& e : o.script->events) {
        const auto fail = [&](const std::string& what) {
            return ScriptError(o.script->file + ":" + std::to_string(e.line) + ": " + what);
        };
        if ((e.kind == ScriptEvent::Kind::Vessel || e.kind == ScriptEvent::Kind::End ||
             e.kind == ScriptEvent::Kind::Reload) &&
            !names.count(e.text))
            throw fail("no vessel named " + quotedWord(e.text) + " in the scenario");
        if (e.kind == ScriptEvent::Kind::Create) {
            if (!o.resolve) throw fail("this run cannot create vessels");
            if (!names.insert(e.text).second) throw fail("a vessel named " + quotedWord(e.text) + " exists already");
        }
        if (e.kind == ScriptEvent::Kind::End) {
            names.erase(e.text);
            if (names.empty()) throw fail("'end' of the last vessel: a run keeps one");
        }
    }
}

/// One run under way: the script's next event, the focus vessel, the timed thrusts to cut.
class Run {
public:
    Run(Host& host, const RunOptions& o, RunSummary& s)
        : host_(host),
          o_(o),
          s_(s),
          events_(o.script ? o.script->events : none_),
          dt_(o.dt * o.warp),
          slack_(0.5 * dt_),
          focus_(host.vessels().front().get()) {}

    void go() {
        s_ = RunSummary{};
        s_.startTime = s_.endTime = host_.simTime();
        if (o_.sample) o_.sample(host_);
        runEvents();
        while (!s_.stopped && host_.simTime() + slack_ < o_.until) {
            if (s_.steps >= o_.maxSteps)
                throw std::runtime_error("more than " + std::to_string(o_.maxSteps) + " steps");
            const double before = host_.simTime();
            step(dt_);
            if (!(host_.simTime() > before))
                throw std::runtime_error("the step at time " + formatNumber(before) + " s did not advance the clock");
            runEvents();
            reportProgress();
        }
    }

private:
    /// Events due within half a step of a step's start happen before that step, so that times
    /// written as round numbers are met whatever rounding the sum of the steps brings.
    bool due(double t) const { return t <= host_.simTime() + slack_; }

    void step(double dt) {
        host_.step(dt);
        ++s_.steps;
        s_.endTime = host_.simTime();
        if (o_.sample) o_.sample(host_);
    }

    void runEvents() {
        for (auto it = cuts_.begin(); it != cuts_.end();) {
            if (due(it->time)) {
                it->vessel->setGroupLevel(it->group, 0.0);
                it = cuts_.erase(it);
            } else {
                ++it;
            }
        }
        for (; next_ < events_.size() && due(events_[next_].time) && !s_.stopped; ++next_) runEvent(events_[next_]);
    }

    void runEvent(const ScriptEvent& e) {
        if (o_.event) o_.event(e);
        switch (e.kind) {
            case ScriptEvent::Kind::Key: {
                const auto k = keyboardFor(e);
                ++s_.keysSent;
                KeyEvent& sent = s_.keys.emplace_back(keyEvent(host_, *focus_, e));
                sent.taken = host_.key(*focus_, e.code, e.pressed, &k) != 0;
                if (sent.taken) ++s_.keysTaken;
                break;
            }
            case ScriptEvent::Kind::Thrust:
                if (!focus_->setGroupLevel(e.group, e.level)) noGroup(*focus_, e);
                if (e.duration >= 0) cuts_.push_back({e.time + e.duration, focus_, e.group});
                break;
            case ScriptEvent::Kind::Save:
                if (o_.snapshot) o_.snapshot(e.text);
                ++s_.snapshots;
                break;
            case ScriptEvent::Kind::Vessel: focus_ = host_.findVessel(e.text); break;
            case ScriptEvent::Kind::Stop: s_.stopped = true; break;
            case ScriptEvent::Kind::Step: step(e.duration); break;
            case ScriptEvent::Kind::Create:
                host_.createVessel(host_.loadModule(o_.resolve(e.className)), e.text);
                break;
            case ScriptEvent::Kind::End: end(*host_.findVessel(e.text)); break;
            case ScriptEvent::Kind::Reload: reload(*host_.findVessel(e.text), e); break;
        }
    }

    /// Saves `v`, ends it and creates it again from its block under its name, as a scenario
    /// saved and loaded again would; the new vessel must show what the old one did, but for the
    /// thruster levels, which no block holds.
    void reload(Vessel& v, const ScriptEvent& e) {
        Module& module = v.module();
        const std::string name = v.name();
        const auto block = host_.saveState(v);
        const Observed before = observe(v, true, false);
        const bool focused = focus_ == &v;
        // The old vessel's timed thrusts end with it: a fresh vessel's thrusters are off.
        cuts_.erase(std::remove_if(cuts_.begin(), cuts_.end(), [&](const PendingCut& c) { return c.vessel == &v; }),
                    cuts_.end());
        host_.destroyVessel(v);
        Vessel& fresh = host_.createVessel(module, name, &block);
        if (focused) focus_ = &fresh;
        if (const auto d = firstDifference(before, observe(fresh, true, false)); !d.empty())
            s_.reloads.push_back({o_.script->file, e.line,
                                  "vessel " + quotedWord(name) + " reloaded at t = " + formatNumber(host_.simTime()) +
                                      " s differs from the vessel saved: its " + d +
                                      " (state its save leaves out, or a line its load does not hand back)"});
    }

    /// Tells of a thrust event on a group `v` lacks: flown on, the script would test a burn that
    /// never happened.
    void noGroup(const Vessel& v, const ScriptEvent& e) {
        std::string made;
        for (const auto& g : v.groups) made += (made.empty() ? "" : ", ") + std::string(groupName(g->type));
        s_.noGroups.push_back({o_.script->file, e.line,
                               "thrust " + std::string(groupName(e.group)) + ": vessel " + quotedWord(v.name()) +
                                   " has no thruster group of that type, so nothing fires (its groups made by "
                                   "CreateThrusterGroup: " +
                                   (made.empty() ? "none" : made) + ")"});
    }

    /// Ends `v` with its timed thrusts; keys go to the first vessel left if they went to it.
    void end(Vessel& v) {
        cuts_.erase(std::remove_if(cuts_.begin(), cuts_.end(), [&](const PendingCut& c) { return c.vessel == &v; }),
                    cuts_.end());
        const bool focused = focus_ == &v;
        host_.destroyVessel(v);
        if (focused) focus_ = host_.vessels().front().get();
    }

    void reportProgress() {
        const double span = o_.until - s_.startTime;
        if (!o_.progress || !(span > 0)) return;
        const double f = std::min(1.0, (host_.simTime() - s_.startTime) / span);
        if (f - lastReport_ < kProgressStep) return;
        o_.progress(f);
        lastReport_ = f;
    }

    static constexpr double kProgressStep = 0.01;  //!< fraction of the run between two reports
    inline static const std::vector<ScriptEvent> none_{};
    Host& host_;
    const RunOptions& o_;
    RunSummary& s_;
    const std::vector<ScriptEvent>& events_;  //!< the script's, in order
    const double dt_;                         //!< [s] the fixed step
    const double slack_;                      //!< [s] see due()
    Vessel* focus_;                           //!< the vessel that keys and thrust go to
    std::vector<PendingCut> cuts_;            //!< timed thrusts still to cut
    std::size_t next_ = 0;                    //!< the next event of the script
    double lastReport_ = -1.0;                //!< fraction last reported
};

}  // namespace

RunSummary runScenario(Host& host, const RunOptions& o) {
    RunSummary s;
    runScenario(host, o, s);
    return s;
}

void runScenario(Host& host, const RunOptions& o, RunSummary& s) {
    checkRun(host, o);
    Run(host, o, s).go();
}

}  // namespace vh
