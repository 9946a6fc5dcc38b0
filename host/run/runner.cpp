#include "runner.h"

#include <cmath>
#include <stdexcept>

#include "quoted_word.h"

namespace vh {
namespace {

/// Key state buffer with the modifiers of an event held (left keys, high bit set).
std::array<char, 256> keyboardFor(const ScriptEvent& e) {
    constexpr std::size_t kLeftCtrl = 0x1D, kLeftShift = 0x2A, kLeftAlt = 0x38;
    constexpr char kDown = static_cast<char>(0x80);
    std::array<char, 256> k{};
    if (e.ctrl) k[kLeftCtrl] = kDown;
    if (e.shift) k[kLeftShift] = kDown;
    if (e.alt) k[kLeftAlt] = kDown;
    return k;
}

/// A thruster level that a timed thrust event sets back when its time is up.
struct PendingCut {
    double time;      //!< [s] when
    Vessel* vessel;   //!< whose group
    int group;        //!< group number
};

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

}  // namespace

RunSummary runScenario(Host& host, const RunOptions& o) {
    RunSummary s;
    runScenario(host, o, s);
    return s;
}

void runScenario(Host& host, const RunOptions& o, RunSummary& s) {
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

    s = RunSummary{};
    s.startTime = host.simTime();
    s.endTime = host.simTime();
    const double dt = o.dt * o.warp;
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
                    KeyEvent& sent = s.keys.emplace_back(keyEvent(host, *focus, e));
                    sent.taken = host.key(*focus, e.code, e.pressed, &k) != 0;
                    if (sent.taken) ++s.keysTaken;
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
                case ScriptEvent::Kind::Step:
                    host.step(e.duration);
                    ++s.steps;
                    s.endTime = host.simTime();
                    if (o.sample) o.sample(host);
                    break;
            }
        }
    };

    if (o.sample) o.sample(host);
    runEvents();
    while (!s.stopped && host.simTime() + slack < o.until) {
        host.step(dt);
        ++s.steps;
        s.endTime = host.simTime();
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
}

}  // namespace vh
