// The public in-process API over the host's own classes. Everything here translates: handles
// into serials, the typed history into printed arguments, the host's several exceptions into
// one Error; the host's classes may change behind it without a module's tests noticing.
//
// Room: sdk. Uses: base, binary, calls, core, formats, io, run, trace.
#include <vesselhost/host.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "binary/exports.h"
#include "calls/calls.h"
#include "core/loader.h"
#include "core/vessel_host.h"
#include "formats/addon.h"
#include "formats/numbers.h"
#include "formats/quoted_word.h"
#include "formats/scenario.h"
#include "formats/script.h"
#include "run/runner.h"
#include "run/trace_columns.h"
#include "trace/csv.h"
#include "trace/trace.h"

namespace vesselhost {
namespace {

static_assert(Limits{}.maxVessels == vh::kMaxVessels, "the limits default to the command line's");

/// Runs `f`, turning whatever the host throws into Error or its kind with the same text. Memory
/// that runs out stays std::bad_alloc: it says nothing of the host, and a caller may free some.
template <class F>
auto translated(F&& f) -> decltype(f()) {
    // Handlers are tried in order, so the one for std::exception must stay last, or it would take
    // the exceptions of the more special ones and their kind would be lost. An Error passes
    // unchanged, which lets host code throw it from inside: createVessel relies on this when
    // checkNew refuses a name.
    try {
        return f();
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const vh::ScenarioError& e) {
        throw ScenarioError(e.what());
    } catch (const vh::ScriptError& e) {
        throw ScriptError(e.what());
    } catch (const std::invalid_argument& e) {
        throw ArgumentError(e.what());
    } catch (const std::exception& e) {
        throw Error(e.what());
    }
}

/// Prints call arguments exactly as the history's own describe() does, one value at a time.
struct ArgumentWriter {
    // A reference, so that the temporary writer that toCall hands to fields() appends straight to
    // the call's own list.
    std::vector<Argument>& out;

    static void text(std::string& s, double v) { vh::appendCallNumber(s, v); }
    static void text(std::string& s, float v) { vh::appendCallNumber(s, v); }
    static void text(std::string& s, int v) { vh::appendCallNumber(s, v); }
    static void text(std::string& s, unsigned v) { vh::appendCallNumber(s, v); }
    // Without this overload a bool would be promoted to int and print as 1 or 0.
    static void text(std::string& s, bool v) { s += v ? "true" : "false"; }
    static void text(std::string& s, std::nullptr_t) { s += "null"; }
    // The quotes belong to the value: an expected call has to write them too, and they keep a
    // comma inside the string from splitting the arguments.
    static void text(std::string& s, const std::string& v) { s += '"' + v + '"'; }
    // A null reference prints as nullptr does, so the same `null` in an expected call matches
    // both; otherwise the serial follows the kind with nothing between.
    static void text(std::string& s, const vh::Ref& r) {
        if (r.null()) {
            s += "null";
            return;
        }
        s += r.kind;
        vh::appendCallNumber(s, r.serial);
    }
    // No spaces after the commas, as in (0,0,1). Expected calls are compared with this text, and
    // Call::vector reads it back.
    static void text(std::string& s, const vh::Vec3& v) {
        s += '(';
        text(s, v.x);
        s += ',';
        text(s, v.y);
        s += ',';
        text(s, v.z);
        s += ')';
    }
    template <class T>
    static void text(std::string& s, const std::vector<T>& list) {
        s += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) s += ',';
            text(s, list[i]);
        }
        s += ']';
    }
    template <class T>
    void operator()(const char* key, const T& v) {
        Argument a{key, {}};
        text(a.value, v);
        out.push_back(std::move(a));
    }
};

// The visit gives access to the concrete operation, whose type supplies the name and whose
// fields() feeds the writer one argument at a time. `text` is the whole call as the history
// describes it and serves messages; matching goes by name and arguments.
Call toCall(const vh::CallEntry& e) {
    Call c;
    c.vessel = e.vessel;
    std::visit(
        [&](const auto& op) {
            c.name = std::decay_t<decltype(op)>::name;
            op.fields(ArgumentWriter{c.arguments});
        },
        e.call);
    c.text = vh::describe(e.call);
    return c;
}

// Reads a printed value back as a number, or gives nothing unless the whole text is one: "1.5"
// does, while "1.5 kg", "(0,0,1)" and an empty text do not. A number beyond the range of double
// gives nothing either. from_chars ignores the locale, so the decimal point is a point everywhere.
std::optional<double> asNumber(const std::string& s) {
    if (s == "nan") return std::nan("");
    if (s == "inf") return HUGE_VAL;
    if (s == "-inf") return -HUGE_VAL;
    double v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

/// Splits "a=1, b=(0,0,1), c=\"x, y\"" at the commas that separate arguments.
std::vector<std::string> splitArguments(const std::string& s) {
    std::vector<std::string> parts;
    std::string cur;
    // Counts round and square brackets together; a comma separates arguments only at depth 0 and
    // outside quotes. Brackets inside quotes are not counted, so a string holding a lone "(" does
    // not swallow the arguments after it.
    int depth = 0;
    bool quoted = false;
    for (const char ch : s) {
        if (ch == '"') quoted = !quoted;
        if (!quoted && (ch == '(' || ch == '[')) ++depth;
        if (!quoted && (ch == ')' || ch == ']')) --depth;
        if (!quoted && depth == 0 && ch == ',') {
            parts.push_back(cur);
            cur.clear();
            continue;
        }
        cur += ch;
    }
    // The last argument has no comma behind it. An empty input therefore gives one empty part, not
    // an empty list.
    parts.push_back(cur);
    for (auto& p : parts) {
        // Trims spaces at both ends of a part, so "a=1, b=2" gives "a=1" and "b=2"; spaces around
        // the equals sign stay. A part of spaces alone becomes empty.
        const auto first = p.find_first_not_of(' ');
        const auto last = p.find_last_not_of(' ');
        p = first == std::string::npos ? std::string() : p.substr(first, last - first + 1);
    }
    return parts;
}

/// An expected call: the operation and the arguments it must have.
struct Pattern {
    std::string name;
    std::vector<Argument> arguments;
};

// Reads NAME or NAME(A=1,B=2). A bare name and a name with empty parentheses both demand no
// arguments, so they match a call of that name whatever its arguments are.
Pattern parsePattern(const std::string& text) {
    Pattern p;
    const auto open = text.find('(');
    if (open == std::string::npos) {
        p.name = text;
        return p;
    }
    if (text.back() != ')') throw Error("expected call '" + text + "': no ')' at its end");
    p.name = text.substr(0, open);
    // The text between the parentheses: for "f(a=1)" of 6 characters, `open` is 1 and 6 - 1 - 2 =
    // 3 characters remain, "a=1". The check above guarantees a closing parenthesis after `open`,
    // so the count cannot go below zero.
    const std::string inner = text.substr(open + 1, text.size() - open - 2);
    if (inner.empty()) return p;
    for (const auto& part : splitArguments(inner)) {
        // The first equals sign divides name from value, so a value may contain more of them. An
        // empty part, as a trailing comma leaves, has none and is refused.
        const auto eq = part.find('=');
        if (eq == std::string::npos || eq == 0)
            throw Error("expected call '" + text + "': argument '" + part + "' is not NAME=VALUE");
        p.arguments.push_back({part.substr(0, eq), part.substr(eq + 1)});
    }
    return p;
}

// Equal text is enough, which settles strings, references, vectors and lists; these must be
// written just as the history prints them. Numbers are compared by value without a tolerance, so
// "1" and "1.0" agree, and so do two NaNs.
bool sameValue(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const auto x = asNumber(a), y = asNumber(b);
    return x && y && (*x == *y || (std::isnan(*x) && std::isnan(*y)));
}

bool matches(const Call& c, const Pattern& p) {
    if (c.name != p.name) return false;
    // Arguments that the pattern does not name are ignored; one it names must be present in the
    // call with an equal value.
    for (const auto& want : p.arguments) {
        bool found = false;
        for (const auto& have : c.arguments)
            if (have.name == want.name) found = sameValue(have.value, want.value);
        if (!found) return false;
    }
    return true;
}

// A vessel number of 0 means that the call belongs to no vessel, and the prefix is left out.
std::string entryText(const Call& c) { return (c.vessel ? "V" + std::to_string(c.vessel) + " " : "") + c.text; }

}  // namespace

// Returns a reference into this call, so the call must outlive its use.
const std::string& Call::argument(const std::string& argName) const {
    for (const auto& a : arguments)
        if (a.name == argName) return a.value;
    throw Error("call " + text + " has no argument '" + argName + "'");
}

// The printed words nan, inf and -inf count as numbers here; a string argument does not even when
// it holds digits, because its quotes are part of the value.
double Call::number(const std::string& argName) const {
    const auto v = asNumber(argument(argName));
    if (!v) throw Error("argument '" + argName + "' of call " + text + " is not a number");
    return *v;
}

VECTOR3 Call::vector(const std::string& argName) const {
    const std::string& v = argument(argName);
    // Text without enclosing parentheses gives no parts, which ends in the same error as a wrong
    // number of them.
    const std::vector<std::string> parts = v.size() >= 2 && v.front() == '(' && v.back() == ')'
                                               ? splitArguments(v.substr(1, v.size() - 2))
                                               : std::vector<std::string>{};
    std::optional<double> xyz[3];
    // The test for exactly three parts keeps the index within `xyz`; with any other number nothing
    // is filled in and the error below follows. A part that is not a number leaves its place empty
    // to the same effect.
    for (std::size_t i = 0; i < parts.size() && parts.size() == 3; ++i) xyz[i] = asNumber(parts[i]);
    if (!xyz[0] || !xyz[1] || !xyz[2]) throw Error("argument '" + argName + "' of call " + text + " is not a vector");
    return VECTOR3{*xyz[0], *xyz[1], *xyz[2]};
}

std::vector<std::string> moduleExports(const std::filesystem::path& file) {
    return translated([&] { return vh::moduleExports(file); });
}

// Looks for the expected calls in order, with other calls allowed between them. Each takes the
// first match after the one before, so one call never serves two expectations. For a history A, B,
// A the list B, A is found, while B, B fails at its second entry and reports the 1 call left. An
// empty result means that all were found.
std::string unmatchedCalls(const std::vector<Call>& history, const std::vector<std::string>& expected) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Pattern p = parsePattern(expected[i]);
        // Kept because `at` runs to the end of the history when nothing matches, and the message
        // must list the calls from where this search began.
        const std::size_t from = at;
        while (at < history.size() && !matches(history[at], p)) ++at;
        if (at < history.size()) {
            ++at;
            continue;
        }
        std::string out = "expected call " + std::to_string(i + 1) + " of " + std::to_string(expected.size()) + ", " +
                          expected[i] + ", is not among the " + std::to_string(history.size() - from) +
                          " calls after the ones matched so far:";
        for (std::size_t k = from; k < history.size(); ++k)
            out += "\n  " + std::to_string(k) + ": " + entryText(history[k]);
        return out;
    }
    return {};
}

Key Key::parse(const std::string& name) {
    // The script reader knows the key names; a one-event script reads one the same way.
    const vh::Script s = translated([&] { return vh::parseScript("0 key " + name, "key"); });
    // The name was pasted into a script line, where a space would start another word, a # a
    // comment and a line break another event. The characters are refused outright, so that "K # x"
    // does not pass for K.
    if (s.events.size() != 1 || name.find_first_of(" \t\r\n#") != std::string::npos)
        throw Error("'" + name + "' is not a key");
    const auto& e = s.events.front();
    return Key{e.code, Modifiers{e.ctrl, e.shift, e.alt}};
}

// Everything a Host handle reaches. Besides the inner host it keeps what that host is not asked to
// remember: the add-on tree, the files loaded, the animation names by class and the limits.
struct Host::Impl {
    explicit Impl(const Options& o) : host(vh::HostOptions{o.recordCalls, o.dynamics, o.startMjd}) {}

    vh::Host host;
    std::optional<vh::AddonTree> addon;

    // Turns the serial in a Vessel handle into the living vessel. The search is repeated on each
    // use, so a handle whose vessel has ended meets an Error here, not a dangling pointer.
    vh::Vessel& vessel(int serial) const {
        for (const auto& v : host.vessels())
            if (v->serial() == serial) return *v;
        throw Error("vessel " + std::to_string(serial) + " no longer exists");
    }

    /// The module of a class: the add-on tree's class config when it has one, else a loaded
    /// module of the class's own name.
    std::filesystem::path moduleFor(const std::string& className) { return moduleFor(className, addon); }

    /// moduleFor with the add-on tree `tree` in place of the host's own.
    std::filesystem::path moduleFor(const std::string& className, const std::optional<vh::AddonTree>& tree) {
        // A class config in the tree comes first, and reading it also hands its items to the host.
        // noteClassItems returns true only with a tree set, so following `tree` here needs no
        // further test.
        if (noteClassItems(className, tree)) return tree->moduleFor(className);
        for (const auto& v : host.vessels())
            if (v->module().name() == className) return v->module().path();
        // Compares the file name without its directory and extension: a file Modules/Probe.dll
        // serves the class Probe. This finds modules that were loaded but have no vessel yet.
        for (const auto& m : loaded)
            if (m.stem().string() == className) return m;
        if (tree) return tree->moduleFor(className);
        throw Error("no module for class '" + className + "': none loaded of that name, and no add-on tree set");
    }

    /// Hands the host the items of the class config of `className` in `tree`, for its vessels to
    /// read by key; false when the tree has no config of that class.
    bool noteClassItems(const std::string& className, const std::optional<vh::AddonTree>& tree) {
        if (!tree) return false;
        // With an error code, exists() reports trouble with the path through `ec` and does not
        // throw; the class then counts as having no config.
        std::error_code ec;
        if (!std::filesystem::exists(tree->root() / "Config" / "Vessels" / (className + ".cfg"), ec)) return false;
        vh::ClassConfig cfg = tree->classConfig(className);
        // Replaces the names of an earlier reading of this class. Both parts are moved out of
        // `cfg`, which is not used afterwards.
        animationNames[className] = std::move(cfg.animationNames);
        host.setClassItems(className, std::move(cfg.items));
        return true;
    }

    std::vector<std::filesystem::path> loaded;                       //!< files given to loadModule, in order
    std::map<std::string, std::vector<std::string>> animationNames;  //!< by class, from the class configs read
    Limits limits;

    /// Refuses vessels beyond the limit, before any is made; `what` names where they come from.
    void checkCount(const std::string& what, std::size_t adding) const {
        // The limit itself is still allowed: with room for 3 and 2 vessels present, adding 1
        // passes and adding 2 is refused as 4.
        const std::size_t total = host.vessels().size() + adding;
        if (total > limits.maxVessels)
            throw Error(what + ": " + std::to_string(total) + " vessels, more than max_vessels " +
                        std::to_string(limits.maxVessels));
    }

    /// Refuses a vessel named like one the host has, as a scenario refuses a second vessel of a
    /// name (its save could not be loaded), and one beyond the limit.
    void checkNew(const std::string& name) const {
        if (host.findVessel(name)) throw Error("a second vessel named " + vh::quotedWord(name));
        checkCount("vessel " + vh::quotedWord(name), 1);
    }

    /// Loads a parsed scenario, its classes found with `tree` in place of the host's own tree.
    void load(const vh::Scenario& s, const std::optional<vh::AddonTree>& tree, const std::string& file) {
        checkCount(file, s.vessels.size());
        host.load(
            s, [&](const std::string& cls) { return moduleFor(cls, tree); }, file);
    }
    /// Files given to preloadLibrary, with the loader's handle of each.
    std::vector<std::pair<std::filesystem::path, void*>> preloaded;
};

// A Vessel holds the address of its Host and a serial, nothing of the vessel itself. The methods
// below look it up anew each time and throw Error once it has ended. The Host must outlive its
// handles and stay at its address.
std::string Vessel::name() const { return host_->impl_->vessel(serial_).name(); }
std::string Vessel::className() const { return host_->impl_->vessel(serial_).className(); }

// Searches for itself because Impl::vessel would throw where the answer here is simply false.
bool Vessel::alive() const {
    for (const auto& v : host_->impl_->host.vessels())
        if (v->serial() == serial_) return true;
    return false;
}

int Vessel::key(DWORD code, bool pressed, Modifiers modifiers) const {
    vh::Vessel& v = host_->impl_->vessel(serial_);
    // Starts with all keys up; only the left-hand modifier keys are marked as held. The key that
    // the event is about is not marked in this buffer and reaches the vessel through `code` and
    // `pressed`.
    std::array<char, 256> kstate{};
    const char down = static_cast<char>(KEY_DOWN_BIT);
    if (modifiers.ctrl) kstate[OAPI_KEY_LCONTROL] = down;
    if (modifiers.shift) kstate[OAPI_KEY_LSHIFT] = down;
    if (modifiers.alt) kstate[OAPI_KEY_LALT] = down;
    return translated([&] { return host_->impl_->host.key(v, code, pressed, &kstate); });
}

int Vessel::key(const std::string& keyName, bool pressed) const {
    const Key k = Key::parse(keyName);
    return key(k.code, pressed, k.modifiers);
}

bool Vessel::setThrusterGroupLevel(THGROUP_TYPE group, double level) const {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well. The result is false when the vessel has no group of this type.
    if (!(level >= 0.0 && level <= 1.0)) throw Error("thruster level " + std::to_string(level) + ": it must be 0..1");
    return host_->impl_->vessel(serial_).setGroupLevel(group, level);
}

void Vessel::cutThrusters() const { host_->impl_->vessel(serial_).cutThrusters(); }

std::vector<double> Vessel::thrusterLevels() const {
    std::vector<double> out;
    for (const auto& t : host_->impl_->vessel(serial_).thrusters) out.push_back(t->level);
    return out;
}

std::vector<double> Vessel::propellantMasses() const {
    const vh::Vessel& v = host_->impl_->vessel(serial_);
    std::vector<double> out;
    for (const auto& p : v.propellants) out.push_back(v.tank(*p).mass);
    return out;
}

double Vessel::mass() const { return host_->impl_->vessel(serial_).mass(); }
double Vessel::emptyMass() const { return host_->impl_->vessel(serial_).emptyMass(); }

// In the order of propellantMasses(), so that entries of the two lists belong together by index.
std::vector<double> Vessel::propellantCapacities() const {
    const vh::Vessel& v = host_->impl_->vessel(serial_);
    std::vector<double> out;
    for (const auto& p : v.propellants) out.push_back(v.tank(*p).maxMass);
    return out;
}
std::size_t Vessel::animationCount() const { return host_->impl_->vessel(serial_).animations.size(); }
double Vessel::animationState(UINT anim) const { return host_->impl_->vessel(serial_).animationState(anim); }

std::vector<std::string> Vessel::meshes() const {
    std::vector<std::string> out;
    for (const auto& m : host_->impl_->vessel(serial_).meshes) out.push_back(m.name);
    return out;
}

namespace {
VECTOR3 toVector(const vh::Vec3& v) { return VECTOR3{v.x, v.y, v.z}; }
}  // namespace

// Gives copies, so a level read here does not follow later changes. A thruster that draws on no
// propellant resource reports 0 as the resource's serial.
std::vector<Thruster> Vessel::thrusters() const {
    std::vector<Thruster> out;
    for (const auto& t : host_->impl_->vessel(serial_).thrusters)
        out.push_back(Thruster{toVector(t->pos), toVector(t->dir), t->maxThrust, t->resource ? t->resource->serial : 0,
                               t->isp, t->ispRef, t->pRef, t->level});
    return out;
}

std::vector<ThrusterGroup> Vessel::thrusterGroups() const {
    std::vector<ThrusterGroup> out;
    for (const auto& g : host_->impl_->vessel(serial_).groups) {
        ThrusterGroup& o = out.emplace_back();
        o.type = g->type;
        // Members are given by serial, the number that exhausts() uses for its thrusters as well,
        // and not by their index in thrusters().
        for (const vh::Thruster* t : g->members) o.thrusters.push_back(t->serial);
    }
    return out;
}

std::vector<AnimationComponent> Vessel::animationComponents() const {
    std::vector<AnimationComponent> out;
    for (const auto& c : host_->impl_->vessel(serial_).components) {
        AnimationComponent& o = out.emplace_back();
        o.animation = c->anim;
        o.state0 = c->state0;
        o.state1 = c->state1;
        // 0 stands for a component without a parent; others name the parent's serial.
        o.parent = c->parent ? c->parent->serial : 0;
        // A transform the module has destroyed can no longer be read.
        const MGROUP_TRANSFORM* t = c->transform;
        // Must come before the first use of `t`. The component has already been added, so it stays
        // in the list with its states and parent, and only its transform keeps the default values.
        if (!vh::transformAlive(t)) continue;
        o.transform.kind = t->Type();
        o.transform.mesh = t->mesh;
        // The groups are copied out, so the result does not depend on the module's array. A null
        // array leaves the list empty.
        if (t->grp) o.transform.groups.assign(t->grp, t->grp + t->ngrp);
        // Type() tells which class the object has, and the cast is valid only for a rotation.
        // Other kinds report their kind, mesh and groups alone.
        if (o.transform.kind == MGROUP_TRANSFORM::ROTATE) {
            const auto* r = static_cast<const MGROUP_ROTATE*>(t);
            o.transform.ref = r->ref;
            o.transform.axis = r->axis;
            o.transform.angle = static_cast<double>(r->angle);
        }
    }
    return out;
}

std::vector<std::string> Vessel::unknownLines() const { return host_->impl_->vessel(serial_).unknownLines; }

// Copies the nine numbers of the rotation in their stored order, followed by the translation.
Pose Vessel::groupPose(UINT mesh, UINT group) const {
    const vh::Affine a = host_->impl_->vessel(serial_).groupPose(mesh, group);
    const auto& m = a.r.m;
    return Pose{{m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]}, toVector(a.t)};
}

VECTOR3 Vessel::angularVelocity() const { return toVector(host_->impl_->vessel(serial_).angularVelocity()); }
VECTOR3 Vessel::position() const { return toVector(host_->impl_->vessel(serial_).position()); }
VECTOR3 Vessel::velocity() const { return toVector(host_->impl_->vessel(serial_).velocity()); }

std::array<double, 4> Vessel::attitude() const {
    const auto& q = host_->impl_->vessel(serial_).attitude();
    return {q.w, q.x, q.y, q.z};
}

std::vector<std::string> Vessel::animationNames() const {
    const vh::Vessel& v = host_->impl_->vessel(serial_);
    const auto named = host_->impl_->animationNames.find(v.className());
    static const std::vector<std::string> none;
    std::vector<std::string> out;
    // Bounded by the animations the vessel has, so surplus names in the config are left out and
    // missing ones become "anim" and the index. Trace columns use the same function, which keeps
    // both spellings alike.
    for (std::size_t i = 0; i < v.animations.size(); ++i)
        out.push_back(vh::animationColumn(named == host_->impl_->animationNames.end() ? none : named->second, i));
    return out;
}

std::vector<std::string> Vessel::saveState() const {
    vh::Vessel& v = host_->impl_->vessel(serial_);
    return translated([&] { return host_->impl_->host.saveState(v); });
}

std::ptrdiff_t Vessel::vesselPartOffset() const {
    const vh::Vessel& v = host_->impl_->vessel(serial_);
    // Distance in bytes from the start of the module's object to the vessel part within it; 0 when
    // that part comes first.
    return reinterpret_cast<const char*>(v.vesselPart()) - static_cast<const char*>(v.objectAddress());
}

std::vector<Exhaust> Vessel::exhausts() const {
    std::vector<Exhaust> out;
    // An exhaust without a thruster gives 0 in place of a serial.
    for (const auto& e : host_->impl_->vessel(serial_).exhausts)
        out.push_back(Exhaust{e.thruster ? e.thruster->serial : 0, e.lscale, e.wscale});
    return out;
}

std::optional<VECTOR3> Vessel::meshOffset(UINT mesh) const {
    const vh::Vessel& v = host_->impl_->vessel(serial_);
    if (mesh >= v.meshes.size())
        throw Error("vessel '" + v.name() + "' has no mesh " + std::to_string(mesh) + ": it has " +
                    std::to_string(v.meshes.size()));
    const auto& offset = v.meshes[mesh].offset;
    // A mesh that exists but has no offset gives an empty result, unlike an index outside the
    // list, which is an error.
    if (!offset) return std::nullopt;
    return toVector(*offset);
}

void Vessel::setAnimationState(UINT anim, double state) const {
    vh::Vessel& v = host_->impl_->vessel(serial_);
    // Checked here because the assignment below indexes the vector directly, without a bounds
    // test. The state itself is stored as given.
    if (anim >= v.animations.size())
        throw Error("vessel '" + v.name() + "' has no animation " + std::to_string(anim) + ": it has " +
                    std::to_string(v.animations.size()));
    v.animations[anim].state = state;
}

void Vessel::setPropellantMass(std::size_t index, double kg) const {
    vh::Vessel& v = host_->impl_->vessel(serial_);
    if (index >= v.propellants.size())
        throw Error("vessel '" + v.name() + "' has no propellant resource " + std::to_string(index) + ": it has " +
                    std::to_string(v.propellants.size()));
    // A reference, so the assignment at the end changes the vessel's own tank.
    auto& tank = v.tank(index);
    // Both ends are allowed, an empty tank and a full one; NaN fails the comparison and is
    // refused.
    if (!(kg >= 0.0 && kg <= tank.maxMass))
        throw Error("propellant mass " + std::to_string(kg) + " kg: it must be 0.." + std::to_string(tank.maxMass));
    tank.mass = kg;
}

Host::Host(Options options) : impl_(std::make_unique<Impl>(options)) {}
// Defined here, where Impl is complete, because destroying a unique_ptr needs the full type.
Host::~Host() = default;

Module Host::loadModule(const std::filesystem::path& file) {
    return translated([&] {
        vh::Module& m = impl_->host.loadModule(file);
        bool known = false;
        for (const auto& p : impl_->loaded) known = known || p == file;
        // Noted only after the host has loaded the file, so a failed load leaves no entry for
        // moduleFor to find. Paths are compared as written, so two spellings of one file are two
        // entries.
        if (!known) impl_->loaded.push_back(file);
        // A Module is just a name, a path and a version; methods that take one pass its path to
        // the host's loadModule to get at the module itself.
        return Module{m.name(), m.path(), m.version()};
    });
}

void Host::preloadLibrary(const std::filesystem::path& file) {
    void* handle = translated([&] { return impl_->host.preloadLibrary(file); });
    // Reached only if loading succeeded. The handle is kept because preloadedSymbol needs it to
    // look up symbols.
    impl_->preloaded.emplace_back(file, handle);
}

void Host::setAddon(const std::filesystem::path& root, const std::vector<std::filesystem::path>& moduleDirs) {
    // Takes the place of any tree set before. Vessels and modules that exist already are not
    // touched; later searches by class use the new tree.
    impl_->addon.emplace(root, moduleDirs);
}

Vessel Host::createVessel(const Module& module, const std::string& name) {
    return translated([&] {
        // The name and the count are checked before anything is loaded or made, so a refusal
        // leaves the host as it was.
        impl_->checkNew(name);
        // Comes before creation because the module's code runs during it and may read items of its
        // class config. The module's name serves as the class name here.
        impl_->noteClassItems(module.name, impl_->addon);
        vh::Vessel& v = impl_->host.createVessel(impl_->host.loadModule(module.path), name);
        return Vessel(this, v.serial());
    });
}

Vessel Host::createVessel(const Module& module, const std::string& name, const std::vector<std::string>& state) {
    return translated([&] {
        impl_->checkNew(name);
        impl_->noteClassItems(module.name, impl_->addon);
        vh::Vessel& v = impl_->host.createVessel(impl_->host.loadModule(module.path), name, &state);
        return Vessel(this, v.serial());
    });
}

Vessel Host::createVessel(const std::string& className, const std::string& name) {
    return translated([&] {
        impl_->checkNew(name);
        // moduleFor also notes the class items when it finds a config, so no separate call is
        // needed, and it is evaluated before the vessel is made.
        vh::Vessel& v = impl_->host.createVessel(impl_->host.loadModule(impl_->moduleFor(className)), name);
        return Vessel(this, v.serial());
    });
}

void Host::destroyVessel(const Vessel& vessel) {
    // Serials are counted per host: another host's vessel would name one of this host's.
    if (vessel.host_ != this) throw Error("vessel " + std::to_string(vessel.serial()) + " is another host's");
    vh::Vessel& v = impl_->vessel(vessel.serial());
    translated([&] { impl_->host.destroyVessel(v); });
}

std::vector<Vessel> Host::vessels() const {
    std::vector<Vessel> out;
    // A handle can change its vessel and so wants a Host that is not const; handles taken from a
    // const Host can therefore alter its vessels too.
    for (const auto& v : impl_->host.vessels()) out.push_back(Vessel(const_cast<Host*>(this), v->serial()));
    return out;
}

Vessel Host::vessel(const std::string& name) const {
    const vh::Vessel* v = impl_->host.findVessel(name);
    if (!v) throw Error("no vessel named '" + name + "'");
    return Vessel(const_cast<Host*>(this), v->serial());
}

void Host::step(double dt) {
    translated([&] { impl_->host.step(dt); });
}

void Host::stepFor(double seconds, double dt) {
    if (!(dt > 0.0) || !std::isfinite(dt)) throw Error("step length " + std::to_string(dt) + " s: it must be above 0");
    if (!(seconds >= 0.0) || !std::isfinite(seconds))
        throw Error("duration " + std::to_string(seconds) + " s: it must be a finite number, 0 or more");
    // Counted in whole steps from the start, so that no rounding of a running sum adds a step.
    const double end = impl_->host.simTime() + seconds;
    // For 1 s in steps of 0.3 s this gives 3 steps and leaves 0.1 s. The quotient may round down:
    // 0.3 / 0.1 is just below 3 and gives 2, and the remainder then makes up the third step.
    const auto steps = static_cast<std::size_t>(std::floor(seconds / dt));
    for (std::size_t i = 0; i < steps; ++i) step(dt);
    const double rest = end - impl_->host.simTime();
    // Takes what is left as one shorter step. A remainder of at most a billionth of a step is
    // rounding in the clock and is ignored.
    if (rest > dt * 1e-9) step(rest);
}

double Host::simTime() const { return impl_->host.simTime(); }
double Host::mjd() const { return impl_->host.mjd(); }
std::size_t Host::stepCount() const { return impl_->host.stepCount(); }

void Host::loadScenario(const std::string& text, const std::string& file) {
    translated([&] { impl_->load(vh::parseScenario(text, file), impl_->addon, file); });
}

void Host::loadScenarioFile(const std::filesystem::path& file) {
    translated([&] {
        const vh::Scenario s = vh::readScenario(file);
        // A scenario's own folder never becomes an add-on tree: module code comes only from a
        // tree the user names (setAddon, or the environment's) or the modules already loaded.
        std::optional<vh::AddonTree> tree = impl_->addon;
        // Asked only when setAddon has named no tree, and an empty value counts as none. `tree` is
        // a copy, so the environment's tree serves this one load and does not become the host's
        // own.
        if (const char* named = std::getenv(vh::kAddonVariable); !tree && named && *named) tree.emplace(named);
        impl_->load(s, tree, file.string());
    });
}

std::string Host::saveScenario() {
    return translated([&] { return impl_->host.saveText(); });
}

void Host::saveScenarioFile(const std::filesystem::path& file) {
    translated([&] { impl_->host.saveFile(file); });
}

struct Script::Impl {
    vh::Script script;
};

// Starts with an empty script in place of a null pointer, so the accessors can follow impl_
// without a test. The content is const and shared, so copies of a Script refer to the same events
// and none can change them.
Script::Script() : impl_(std::make_shared<const Impl>()) {}

Script Script::parse(const std::string& text, const std::string& file) {
    Script s;
    s.impl_ = translated([&] { return std::make_shared<const Impl>(Impl{vh::parseScript(text, file)}); });
    return s;
}

Script Script::read(const std::filesystem::path& file) {
    Script s;
    s.impl_ = translated([&] { return std::make_shared<const Impl>(Impl{vh::readScript(file)}); });
    return s;
}

const std::string& Script::file() const { return impl_->script.file; }
std::size_t Script::eventCount() const { return impl_->script.events.size(); }
double Script::lastTime() const { return impl_->script.lastTime(); }

struct Trace::Impl {
    // A new trace has the time column and no rows.
    vh::plot::Trace trace{{"t[s]"}};
};

Trace::Trace() : impl_(std::make_unique<Impl>()) {}
Trace::~Trace() = default;
// The trace moved from is left without an Impl; it can be assigned to or destroyed, but its other
// methods need one.
Trace::Trace(Trace&&) noexcept = default;
Trace& Trace::operator=(Trace&&) noexcept = default;

Trace Trace::readCsv(const std::filesystem::path& file) {
    Trace t;
    t.impl_->trace = translated([&] { return vh::plot::readCsv(file); });
    return t;
}

const std::vector<std::string>& Trace::columns() const { return impl_->trace.columns(); }
std::size_t Trace::rows() const { return impl_->trace.rows(); }
// A trace without rows has no row 0 to point at, so the result is null.
const double* Trace::data() const { return impl_->trace.empty() ? nullptr : impl_->trace.row(0).data(); }
std::size_t Trace::column(const std::string& name) const {
    return translated([&] { return impl_->trace.index(name); });
}
bool Trace::hasColumn(const std::string& name) const { return impl_->trace.find(name).has_value(); }

namespace {

/// Thrown out of a run's sample to end the run after the step it sampled.
struct Interrupted {};

/// Rows a run will sample: one before the first step and one after each.
std::size_t expectedRows(double start, const RunOptions& o, std::size_t maxSteps) {
    // For 10 s in steps of 0.5 s at warp 1 this is 20, and the result is 22: the initial sample,
    // the 20 steps and one to spare. It is an estimate only, as scripted steps can add rows, and
    // the trace then grows.
    const double steps = std::ceil((o.until - start) / (o.dt * o.warp));
    // A run of more steps than allowed is refused before its first.
    if (!(steps >= 0) || !std::isfinite(steps) || steps > static_cast<double>(maxSteps)) return 1;
    return static_cast<std::size_t>(steps) + 2;
}

/// Makes room for every row of a run at once. A trace grown as it fills is copied whole now and
/// then, a pause in which no interruption is asked for (a fifth of a second at a million rows),
/// with old and new copy in memory; the room asked for is address space, whose pages are taken
/// only as rows fill them. Where even that is refused (a limit on the address space, a run of
/// a billion steps), the trace starts smaller and grows.
void makeRoom(vh::plot::Trace& t, std::size_t rows) {
    // 2^20, or 1,048,576 rows.
    constexpr std::size_t kSmallerStart = std::size_t{1} << 20;
    try {
        // Refusal comes in two kinds: bad_alloc when the memory is not to be had, length_error
        // when the request exceeds what the container can ever hold. If the smaller request fails
        // as well, its exception ends the run before the first step.
        t.reserve(rows);
    } catch (const std::bad_alloc&) {
        t.reserve(std::min(rows, kSmallerStart));
    } catch (const std::length_error&) {
        t.reserve(std::min(rows, kSmallerStart));
    }
}

}  // namespace

RunSummary Host::run(const Script& script, const RunOptions& options, const RunControl& control) {
    vh::Host& host = impl_->host;
    vh::RunOptions ro;
    ro.dt = options.dt;
    ro.warp = options.warp;
    ro.until = options.until;
    // Points into the Script's own content, which the caller's reference keeps alive until the run
    // returns.
    ro.script = &script.impl_->script;
    ro.maxSteps = impl_->limits.maxSteps;
    // Writes the scenario at once, in the state the host has at that event, under the file name
    // given in the script.
    ro.snapshot = [&](const std::string& file) { host.saveFile(file); };
    std::optional<vh::TraceColumns> columns;
    std::vector<double> row;
    if (control.trace) {
        columns.emplace(host, impl_->animationNames);
        vh::plot::Trace& t = control.trace->impl_->trace;
        // The caller's trace is replaced before the run's options are checked, so a refused run
        // leaves it with column names and no rows.
        t = vh::plot::Trace(columns->names());
        makeRoom(t, expectedRows(host.simTime(), options, impl_->limits.maxSteps));
        // One buffer for the whole run: fill() overwrites it at each sample and append() takes the
        // values from it. Its size must equal the number of columns.
        row.resize(columns->names().size());
    }
    // Left unset when neither is asked for, so that a plain run makes no call per step.
    if (control.trace || control.interrupted)
        ro.sample = [&](const vh::Host& h) {
            if (columns) {
                columns->fill(h, row);
                // Appended before the question of interruption, so the last step of an interrupted
                // run is in the trace as well.
                control.trace->impl_->trace.append(row);
            }
            // The runner samples once before the first step too, so an interruption can end a run
            // with no steps taken.
            if (control.interrupted && control.interrupted()) throw Interrupted{};
        };
    // Declared outside and filled as the run goes, so that the counts survive when Interrupted
    // unwinds the run. The runner counts a step before sampling it, so the interrupted step is
    // included; `stopped` stays false, as it tells of a scripted stop only.
    vh::RunSummary s;
    translated([&] {
        // Caught inside because `translated` has no handler for Interrupted, which is not a
        // std::exception and would otherwise reach the caller.
        try {
            vh::runScenario(host, ro, s);
        } catch (const Interrupted&) {
        }
    });
    return RunSummary{s.steps, s.endTime, s.stopped, s.keysSent, s.keysTaken, s.snapshots};
}

RunSummary Host::run(const std::string& script, const RunOptions& options, const std::string& file) {
    // The temporary Script lives until the whole expression is done, and thus through the run that
    // points into it.
    return run(Script::parse(script, file), options);
}

RunSummary Host::runFile(const std::filesystem::path& script, const RunOptions& options) {
    return run(Script::read(script), options);
}

// Converts and prints the whole history on each call, so its cost grows with the history;
// callCount() gives the number without that.
std::vector<Call> Host::calls() const {
    std::vector<Call> out;
    out.reserve(impl_->host.calls().size());
    for (const auto& e : impl_->host.calls().entries()) out.push_back(toCall(e));
    return out;
}

std::size_t Host::callCount() const { return impl_->host.calls().size(); }

void Host::clearCalls() {
    // A fresh history, not a cleared one: what the old one held goes back to the heap.
    vh::CallHistory& calls = impl_->host.calls();
    // The switch for recording is part of the history object, so it has to be carried over, or
    // replacing the object would reset it to the default.
    const bool on = calls.enabled();
    calls = vh::CallHistory{};
    calls.setEnabled(on);
}

Vessel Host::constructVessel(const Module& module, const std::string& name) {
    // With the three methods after the next one, this lets a caller take a vessel through its
    // creation in separate calls. The class items are noted first, as in createVessel, since the
    // module's constructor code already runs here.
    return translated([&] {
        impl_->noteClassItems(module.name, impl_->addon);
        vh::Vessel& v = impl_->host.constructVessel(impl_->host.loadModule(module.path), name);
        return Vessel(this, v.serial());
    });
}

void Host::setClassCaps(const Vessel& vessel, FILEHANDLE cfg) {
    vh::Vessel& v = impl_->vessel(vessel.serial());
    translated([&] { impl_->host.setClassCaps(v, cfg); });
}

void Host::loadState(const Vessel& vessel, const std::vector<std::string>& state) {
    vh::Vessel& v = impl_->vessel(vessel.serial());
    translated([&] { impl_->host.loadState(v, vh::ScenarioLines(state)); });
}

void Host::postCreation(const Vessel& vessel) {
    vh::Vessel& v = impl_->vessel(vessel.serial());
    translated([&] { impl_->host.postCreation(v); });
}

int Host::moduleVersion(const Module& module) const {
    return translated([&] { return impl_->host.loadModule(module.path).version(); });
}

std::vector<bool> Host::initLibCalls(const Module& module) const {
    return translated([&] {
        const vh::Module& m = impl_->host.loadModule(module.path);
        std::vector<bool> out;
        // One entry per recorded call, in order: true where the instance passed was the module's
        // own.
        for (const void* instance : m.initLibCalls()) out.push_back(instance == m.instance());
        return out;
    });
}

void Host::exitWithNull(const Module& module) {
    translated([&] { impl_->host.loadModule(module.path).exit(nullptr); });
}

void* Host::preloadedSymbol(const std::filesystem::path& library, const std::string& symbol) const {
    // The path must be spelled as it was for preloadLibrary, since paths are compared as written;
    // the first entry that fits is used.
    for (const auto& [file, handle] : impl_->preloaded)
        if (file == library) return vh::findSymbol(handle, symbol.c_str());
    throw Error("library '" + library.string() + "' was not preloaded");
}

std::vector<std::string> Host::misuse() const {
    std::vector<std::string> out;
    for (const auto& m : impl_->host.misuse()) out.push_back(m.message);
    return out;
}

Vessel Host::createVessel(const std::string& className, const std::string& name,
                          const std::vector<std::string>& state) {
    return translated([&] {
        impl_->checkNew(name);
        vh::Vessel& v = impl_->host.createVessel(impl_->host.loadModule(impl_->moduleFor(className)), name, &state);
        return Vessel(this, v.serial());
    });
}

// Limits are consulted when vessels are added and when a run starts. Lowering them does not affect
// vessels already present.
void Host::setLimits(const Limits& limits) { impl_->limits = limits; }
Limits Host::limits() const { return impl_->limits; }
bool Host::recordingCalls() const { return impl_->host.calls().enabled(); }
void Host::setRecordingCalls(bool on) { impl_->host.calls().setEnabled(on); }

std::vector<std::string> Host::callsAsJson(std::optional<int> vessel) const {
    std::vector<std::string> out;
    for (const auto& e : impl_->host.calls().entries())
        if (!vessel || e.vessel == *vessel) out.push_back(vh::toJson(e));
    return out;
}

// Gives each note with its vessel, call, step and time, where misuse() returns the messages alone.
std::vector<MisuseNote> Host::misuseNotes() const {
    std::vector<MisuseNote> out;
    for (const auto& m : impl_->host.misuse())
        out.push_back(MisuseNote{m.vessel, m.vesselName, m.call, m.message, m.step, m.time, m.kept});
    return out;
}

std::optional<std::filesystem::path> environmentAddon() {
    const char* named = std::getenv(vh::kAddonVariable);
    // A variable set to an empty value counts as unset, as in loadScenarioFile. Whether the folder
    // exists is not examined here.
    if (!named || !*named) return std::nullopt;
    return std::filesystem::path(named);
}

int scanCode(const std::string& name) { return vh::scanCode(name); }
int thrusterGroupNumber(const std::string& name) { return vh::groupNumber(name); }
std::string numberText(double value) { return vh::formatNumber(value); }
std::string quotedText(const std::string& word) { return vh::quotedWord(word); }

}  // namespace vesselhost
