#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/internal.h"
#include "core/loader.h"
#include "formats/addon.h"
#include "formats/numbers.h"
#include "formats/quoted_word.h"

namespace vh {

// ---- Call scope ---------------------------------------------------------------------------

namespace {
// Initial-exec where the platform has it: the library is loaded with its program (or early
// enough by a binding), and the default model costs a call to __tls_get_addr per look-up, two
// per vessel-step. It saves 67 instructions of the step of one empty vessel (127 against 194,
// the callgrind row "host's cost per vessel-step", one empty vessel alone) and 27 a vessel-step
// of 100 (28 against 55, the same row).
#if defined(__ELF__)
#define VH_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define VH_FAST_TLS
#endif
thread_local CallIntoModule::Active tActive VH_FAST_TLS;
thread_local Module* tLoadingModule = nullptr;

constexpr double kSecondsPerDay = 86400.0;
}  // namespace

CallIntoModule::CallIntoModule(Host* host, Vessel* vessel) : active_(&tActive), previous_(*active_) {
    *active_ = {host, vessel};
}

CallIntoModule::~CallIntoModule() { *active_ = previous_; }

Host* CallIntoModule::activeHost() { return tActive.host; }
Vessel* CallIntoModule::activeVessel() { return tActive.vessel; }
const CallIntoModule::Active& CallIntoModule::active() { return tActive; }

void setLoadingModule(Module* m) { tLoadingModule = m; }

void noteInitLib(const void* instance) {
    if (tLoadingModule) tLoadingModule->initLibCalls_.push_back(instance);
}

// ---- Module -------------------------------------------------------------------------------

Module::~Module() {
    if (handle_) closeLibrary(handle_);
}

void Module::exit(VESSEL* vessel) const {
    CallIntoModule scope(host_, nullptr);
    ovcExit_(vessel);
}

int Module::version() const {
    CallIntoModule scope(host_, nullptr);
    try {
        return getModuleVersion_ ? getModuleVersion_() : 0;
    } catch (const std::exception& e) {
        throw ModuleError(*this, "GetModuleVersion", e.what());
    } catch (...) {
        throw ModuleError(*this, "GetModuleVersion", nullptr);
    }
}

// ---- Vessel -------------------------------------------------------------------------------

OBJHANDLE Vessel::handle() const { return reinterpret_cast<OBJHANDLE>(const_cast<Vessel*>(this)); }

double Vessel::animationState(unsigned anim) const {
    return anim < animations.size() ? animations[anim].state : std::nan("");
}

double Vessel::componentFraction(const AnimComponent& c, double state) {
    if (std::isnan(state)) return 0.0;
    if (c.state1 == c.state0) return state >= c.state1 ? 1.0 : 0.0;
    const double f = (state - c.state0) / (c.state1 - c.state0);
    if (std::isnan(f)) return 0.0;
    return std::clamp(f, 0.0, 1.0);
}

Affine Vessel::componentPose(const AnimComponent& c) const {
    Affine own = Affine::identity();
    // A transform freed while still bound is the module's fault; pose it as unmoved rather
    // than read freed memory.
    if (transformAlive(c.transform) && c.transform->Type() == MGROUP_TRANSFORM::ROTATE) {
        const auto* r = static_cast<const MGROUP_ROTATE*>(c.transform);
        const double frac = componentFraction(c, animationState(c.anim));
        own = Affine::rotationAbout({r->ref.x, r->ref.y, r->ref.z}, {r->axis.x, r->axis.y, r->axis.z},
                                    frac * static_cast<double>(r->angle));
    }
    return c.parent ? componentPose(*c.parent) * own : own;
}

Affine Vessel::groupPose(unsigned mesh, unsigned group) const {
    Affine pose = Affine::identity();
    for (const auto& c : components) {
        const MGROUP_TRANSFORM* t = c->transform;
        if (!transformAlive(t) || t->mesh != mesh || !t->grp) continue;
        if (std::find(t->grp, t->grp + t->ngrp, group) == t->grp + t->ngrp) continue;
        pose = componentPose(*c) * pose;
    }
    return pose;
}

Propellant* Vessel::findPropellant(PROPELLANT_HANDLE h) const {
    const std::size_t i = propellantIndex(h);
    return i == npos ? nullptr : propellants[i].get();
}

Thruster* Vessel::findThruster(THRUSTER_HANDLE h) const {
    for (const auto& t : thrusters)
        if (reinterpret_cast<THRUSTER_HANDLE>(t.get()) == h) return t.get();
    return nullptr;
}

AnimComponent* Vessel::findComponent(ANIMATIONCOMPONENT_HANDLE h) const {
    for (const auto& c : components)
        if (reinterpret_cast<ANIMATIONCOMPONENT_HANDLE>(c.get()) == h) return c.get();
    return nullptr;
}

std::size_t Vessel::addTank(physics::Tank t) { return host_->fleet_.addTank(index_, t); }

double Vessel::mass() const {
    double m = emptyMass();
    for (const auto& p : propellants) m += tank(*p).mass;
    return m;
}

bool Vessel::setGroupLevel(int type, double level) {
    ThrusterGroup* g = group(type);
    if (!g) return false;
    const double l = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    for (Thruster* t : g->members) t->level = l;
    noteThrusterLevels();
    return true;
}

void Vessel::setThrusterLevel(Thruster& t, double level) {
    t.level = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    noteThrusterLevels();
}

void Vessel::addForce(const Vec3& f, const Vec3& r) {
    addedLoads.force += f;
    addedLoads.torque += cross(r, f);
    slot_->anyAddedLoad = true;
}

ThrusterGroup* Vessel::findGroup(THGROUP_HANDLE h) const {
    for (const auto& g : groups)
        if (reinterpret_cast<THGROUP_HANDLE>(g.get()) == h) return g.get();
    return nullptr;
}

void Vessel::cutThrusters() {
    for (const auto& t : thrusters) t->level = 0.0;
    openBegin_ = openEnd_ = 0;
    slot_->anyThrusterOpen = false;
}

void Vessel::noteThrusterLevels() {
    openBegin_ = openEnd_ = 0;
    for (std::size_t i = thrusters.size(); i-- > 0;)
        if (thrusters[i]->level > 0.0) {
            if (openEnd_ == 0) openEnd_ = i + 1;
            openBegin_ = i;
        }
    slot_->anyThrusterOpen = openEnd_ > 0;
}

ThrusterGroup* Vessel::group(int type) const {
    for (const auto& g : groups)
        if (g->type == type) return g.get();
    return nullptr;
}

// ---- Host ---------------------------------------------------------------------------------

namespace {
std::uint64_t newHostId() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
}
}  // namespace

Host::Host(HostOptions options) : options_(options), id_(newHostId()) { calls_.setEnabled(options.recordCalls); }

Host::~Host() {
    // A module that throws here has been told of already when the caller ended the vessels
    // itself; a destructor can only carry on with the rest.
    while (!vessels_.empty()) {
        try {
            destroyVessel(*vessels_.back());
        } catch (const ModuleError&) {
        }
    }
    // Modules go in reverse order of loading, then the libraries preloaded for them.
    while (!modules_.empty()) {
        CallIntoModule scope(this, nullptr);
        modules_.pop_back();
    }
    for (auto it = preloaded_.rbegin(); it != preloaded_.rend(); ++it) closeLibrary(*it);
}

Module& Host::loadModule(const std::filesystem::path& file) {
    for (const auto& m : modules_)
        if (m->path_ == file) return *m;
    auto m = std::unique_ptr<Module>(new Module);
    m->host_ = this;
    m->path_ = file;
    m->name_ = file.stem().string();
    {
        CallIntoModule scope(this, nullptr);
        setLoadingModule(m.get());
        std::string error;
        m->handle_ = openLibrary(file, error);
        setLoadingModule(nullptr);
        if (!m->handle_) throw HostError(error);
    }
    auto resolve = [&](const char* symbol) {
        void* p = findSymbol(m->handle_, symbol);
        if (!p) throw HostError("module '" + file.string() + "' does not export '" + symbol + "'");
        return p;
    };
    // Resolve all three before keeping the module, so that a failure unloads it again.
    m->ovcInit_ = reinterpret_cast<Module::InitFn>(resolve("ovcInit"));
    m->ovcExit_ = reinterpret_cast<Module::ExitFn>(resolve("ovcExit"));
    m->getModuleVersion_ = reinterpret_cast<Module::VersionFn>(resolve("GetModuleVersion"));
    modules_.push_back(std::move(m));
    return *modules_.back();
}

void* Host::preloadLibrary(const std::filesystem::path& file) {
    std::string error;
    void* h = openLibrary(file, error, /*global=*/true);
    if (!h) throw HostError(error);
    preloaded_.push_back(h);
    return h;
}

namespace {
VESSEL2& callbacks(const Vessel& v) { return *static_cast<VESSEL2*>(v.vesselPart()); }

/// Whether the class of `object` has a clbkPreStep of its own. The host's default does nothing,
/// so a step may pass over a vessel whose class has none and no bit of any result changes; in a
/// large fleet that saves reading every module object once more per step. The test reads the
/// address a virtual call would reach, which only GCC's bound member functions tell; anywhere
/// else every vessel is called. Passing over saves 39 instructions of a probe's step at rest
/// (262 against 301, the callgrind row "probe step at rest") and 27 a vessel-step of 100 empty
/// vessels (28 against 55, "host's cost per vessel-step").
bool overridesPreStep(VESSEL2& object) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wnull-dereference"
    using PreStep = void (*)(VESSEL2*, double, double, double);
    void (VESSEL2::*member)(double, double, double) = &VESSEL2::clbkPreStep;
    auto reached = reinterpret_cast<PreStep>(object.*member);
    const auto ours = reinterpret_cast<PreStep>(&VESSEL2::clbkPreStep);
#pragma GCC diagnostic pop
#if defined(_WIN32) && defined(__i386__)
    // A DLL reaches the host's functions through its import table: its vtable holds the address of
    // a jump through its import slot (jmp *[slot]: FF 25 and the slot's address), not of ours.
    // Without reading it every vessel under Windows would be called; no row of the benchmarks
    // runs there, and Stepping.PassesOverThePreStepOfAClassThatHasNoneOfItsOwn under wine shows it
    // reads the jump right.
    if (const auto* code = reinterpret_cast<const unsigned char*>(reached); code[0] == 0xFF && code[1] == 0x25) {
        PreStep const* slot = nullptr;
        std::memcpy(&slot, code + 2, sizeof slot);
        reached = *slot;
    }
#endif
    return reached != ours;
#else
    (void)object;
    return true;
#endif
}

/// Runs one call into module code on behalf of `v`, in `scope`. Whatever the module throws is its fault
/// and is told as such, naming vessel, callback and time: unnamed it would read as the host's
/// own failure, and an exception of no standard type would end the process.
template <class F>
decltype(auto) served(Host& host, CallIntoModule& scope, Vessel& v, const char* callback, F&& f) {
    if (host.recordsCallbacks()) [[unlikely]]
        host.record(&v, call::Callback{callback});
    scope.enter(&v, callback);
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            scope.leave();
            host.recordSoundCalls(v);
        } else {
            auto result = f();
            scope.leave();
            host.recordSoundCalls(v);
            return result;
        }
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out, most likely in the host's own records: no fault of the module's
    } catch (const std::exception& e) {
        scope.leave();
        throw ModuleError(v, callback, host.simTime(), e.what());
    } catch (...) {
        scope.leave();
        throw ModuleError(v, callback, host.simTime(), nullptr);
    }
}

/// served() in a call scope of its own, for a call that is not one of a step's many.
template <class F>
decltype(auto) intoModule(Host& host, Vessel& v, const char* callback, F&& f) {
    CallIntoModule scope(&host, &v);
    return served(host, scope, v, callback, std::forward<F>(f));
}
}  // namespace

Vessel& Host::constructVessel(Module& module, const std::string& name, int flightModel) {
    auto rec = std::unique_ptr<Vessel>(new Vessel(module.shape_.setupBytes));
    rec->serial_ = nextSerial_++;
    rec->name_ = name;
    rec->className_ = module.name();
    const std::string bareClass = quotedWord(module.name());
    rec->label_ = "vessel " + quotedWord(name) + " (class " + bareClass.substr(1, bareClass.size() - 2) + ")";
    rec->module_ = &module;
    rec->host_ = this;
    Vessel& v = *rec;
    // Sized from the class's vessels so far (see VesselShape): a probe's creation costs 29,200
    // instructions so, 35,800 with every list and the set-up memory grown as it fills (the
    // callgrind row "creating a vessel in a fleet of 10,000 / of 100", fleet of 100).
    const VesselShape& shape = module.shape_;
    v.meshes.reserve(shape.meshes);
    v.propellants.reserve(shape.propellants);
    v.thrusters.reserve(shape.thrusters);
    v.groups.reserve(shape.groups);
    v.exhausts.reserve(shape.exhausts);
    v.components.reserve(shape.components);
    v.animations.reserve(shape.animationComponents.size());
    vessels_.push_back(std::move(rec));
    try {
        fleet_.add(v);
    } catch (...) {
        vessels_.pop_back();
        throw;
    }

    VESSEL* part = nullptr;
    try {
        part = intoModule(*this, v, "ovcInit", [&] { return module.ovcInit_(v.handle(), flightModel); });
    } catch (...) {
        dropNewest();
        throw;
    }
    v.vesselPart_ = part;
    std::string fault;
    if (!part)
        fault = "ovcInit returned no vessel";
    else if (part != v.constructedPart_)
        fault = "ovcInit returned an address that is not the VESSEL part of the vessel it built";
    else if (!v.object_)
        fault = "the vessel is not a VESSEL2: the host has no callbacks to call";
    if (!fault.empty()) {
        noteMisuse(&v, fault, "ovcInit");
        // Without a sound VESSEL part the host cannot reach the vessel again; drop the record
        // (leaking what the module made) rather than call through a wrong pointer.
        dropNewest();
        throw HostError("module '" + module.path().string() + "': " + fault);
    }
    FleetSlot& slot = *v.slot_;
    slot.callbacks = &callbacks(v);
    if (overridesPreStep(*slot.callbacks)) fleet_.markOwnPreStep(v.index_);
    return v;
}

void Host::dropNewest() {
    fleet_.remove(fleet_.size() - 1);
    vessels_.pop_back();
}

namespace {
/// What a module threw, for a message: its text in quotes, or what kind of thing it was.
std::string thrown(const char* what) {
    if (!what) return "an exception of no standard type";
    std::string out = "\"";
    out.append(what).push_back('"');
    return out;
}
}  // namespace

ModuleError::ModuleError(const Vessel& v, const char* callback, double time, const char* what)
    : std::runtime_error("vessel " + quotedWord(v.name()) + " of class " + quotedWord(v.className()) + ": " + callback +
                         " threw " + thrown(what) + " at t = " + formatNumber(time) + " s") {}

ModuleError::ModuleError(const Module& m, const char* entryPoint, const char* what)
    : std::runtime_error("module '" + m.path().string() + "': " + entryPoint + " threw " + thrown(what)) {}

const std::string* Host::classItem(const std::string& className, std::string_view key) const {
    const auto it = classItems_.find(className);
    if (it == classItems_.end()) return nullptr;
    for (const auto& [k, value] : it->second)
        if (k == key) return &value;
    return nullptr;
}

namespace {
thread_local int tHostRecords = 0;  //!< HostRecords living on this thread
}  // namespace

HostRecords::HostRecords() { ++tHostRecords; }
HostRecords::~HostRecords() { --tHostRecords; }
bool HostRecords::keeping() { return tHostRecords > 0; }

void Host::noteMisuse(const Vessel* v, std::string what, std::string callName, bool kept) {
    const HostRecords records;
    if (callName.empty()) callName = what.substr(0, what.find(' '));
    misuse_.push_back(MisuseNote{v ? v->serial() : 0, v ? v->name() : std::string(), std::move(callName), what, steps_,
                                 simTime_, kept});
    record(v, call::Misuse{std::move(what)});
}

void Host::setClassCaps(Vessel& v, FILEHANDLE cfg) {
    intoModule(*this, v, "clbkSetClassCaps", [&] { callbacks(v).clbkSetClassCaps(cfg); });
}

void Host::loadState(Vessel& v, const ScenarioLines& lines) {
    ScenarioStream s;
    s.host = this;
    s.vessel = &v;
    s.reading = &lines;
    s.status = &s;
    // The buffer of the last load's lines serves again, grown to their length already; a load
    // begun inside this one finds none and makes its own.
    s.current = std::move(lineBuffer_);
    v.activeStream_ = &s;
    try {
        intoModule(*this, v, "clbkLoadStateEx",
                   [&] { callbacks(v).clbkLoadStateEx(reinterpret_cast<FILEHANDLE>(&s), &s); });
    } catch (...) {
        v.activeStream_ = nullptr;
        throw;
    }
    v.activeStream_ = nullptr;
    lineBuffer_ = std::move(s.current);
}

void Host::postCreation(Vessel& v) {
    intoModule(*this, v, "clbkPostCreation", [&] { callbacks(v).clbkPostCreation(); });
    v.module_->shape_.include(v);
}

// The set-up memory at once as large as the class's vessels needed: 1,650 instructions of a
// probe's creation (29,200 against 30,800, the callgrind row of creating a vessel, fleet of 100)
// and 2,100 bytes of its heap (6,300 against 8,400, the row "heap bytes per vessel").
Vessel::Vessel(std::size_t setupBytes)
    : setupMemory_(setupBytes ? std::pmr::monotonic_buffer_resource(setupBytes)
                              : std::pmr::monotonic_buffer_resource()) {}

Vessel::~Vessel() {
    // Every set-up record ends before the memory it lies in.
    components.clear();
    groups.clear();
    thrusters.clear();
    propellants.clear();
}

void VesselShape::include(const Vessel& v) {
    meshes = std::max(meshes, v.meshes.size());
    propellants = std::max(propellants, v.propellants.size());
    thrusters = std::max(thrusters, v.thrusters.size());
    groups = std::max(groups, v.groups.size());
    exhausts = std::max(exhausts, v.exhausts.size());
    components = std::max(components, v.components.size());
    setupBytes =
        std::max(setupBytes, v.propellants.size() * sizeof(Propellant) + v.thrusters.size() * sizeof(Thruster) +
                                 v.groups.size() * sizeof(ThrusterGroup) + v.components.size() * sizeof(AnimComponent));
    if (animationComponents.size() < v.animations.size()) animationComponents.resize(v.animations.size());
    for (std::size_t i = 0; i < v.animations.size(); ++i)
        animationComponents[i] = std::max(animationComponents[i], v.animations[i].components.size());
}

Vessel& Host::createVessel(Module& module, const std::string& name, const ScenarioLines* state, int flightModel) {
    Vessel& v = constructVessel(module, name, flightModel);
    setClassCaps(v);
    if (state) loadState(v, *state);
    postCreation(v);
    return v;
}

Vessel& Host::createVessel(Module& module, const std::string& name, const std::vector<std::string>* state,
                           int flightModel) {
    if (!state) return createVessel(module, name, static_cast<const ScenarioLines*>(nullptr), flightModel);
    const ScenarioLines lines(*state);
    return createVessel(module, name, &lines, flightModel);
}

void Host::destroyVessel(Vessel& v) {
    const std::size_t at = v.index_;
    if (at >= vessels_.size() || vessels_[at].get() != &v) return;
    auto forget = [&] {
        // The newest first, as the host ends its vessels, moves nothing.
        fleet_.remove(at);
        vessels_.erase(vessels_.begin() + static_cast<std::ptrdiff_t>(at));
    };
    v.exiting_ = true;
    try {
        intoModule(*this, v, "ovcExit", [&] { v.module().ovcExit_(v.vesselPart_); });
    } catch (...) {
        // The record goes all the same: the module had its one chance to end the vessel.
        forget();
        throw;
    }
    if (!v.destroyed_ || !v.destroyed2_)
        noteMisuse(&v, "ovcExit did not destroy the vessel as the class it was built as");
    forget();
}

double Host::mjd() const { return options_.startMjd + (simTime_ - epochTime_) / kSecondsPerDay; }

namespace {
// Apart, so that building the message costs a step nothing.
[[noreturn]] __attribute__((noinline, cold)) void throwBadStep(double dt) {
    throw std::invalid_argument("step length " + formatNumber(dt) + " s: it must be a finite number, 0 or more");
}

/// 0 when every component is finite, else NaN: x - x is NaN for an infinity or a NaN, and a
/// NaN carries through a sum, so one comparison tests a whole state.
double nonFinite(double x) { return x - x; }
double nonFinite(const Vec3& v) { return nonFinite(v.x) + nonFinite(v.y) + nonFinite(v.z); }
double nonFinite(const physics::Quat& q) { return nonFinite(q.w) + nonFinite(q.x) + nonFinite(q.y) + nonFinite(q.z); }

/// Whether a vessel's position, velocity, attitude, rates, masses and inertia are all finite.
bool finiteState(const FleetSlot& s, std::span<const physics::Tank> tanks) {
    const physics::BodyState& b = s.body;
    double sum = nonFinite(b.pos) + nonFinite(b.vel) + nonFinite(b.att) + nonFinite(b.omega) +
                 nonFinite(s.mass.emptyMass) + nonFinite(s.mass.pmi);
    for (const physics::Tank& t : tanks) sum += nonFinite(t.mass) + nonFinite(t.maxMass);
    return sum == 0.0;
}

/// The quantities of a vessel's state that are not finite, in words ("its attitude and angular
/// velocity are").
std::string nonFiniteQuantities(const FleetSlot& s, std::span<const physics::Tank> tanks) {
    const physics::BodyState& b = s.body;
    std::vector<std::string> bad;
    if (nonFinite(b.pos) != 0.0) bad.emplace_back("position");
    if (nonFinite(b.vel) != 0.0) bad.emplace_back("velocity");
    if (nonFinite(b.att) != 0.0) bad.emplace_back("attitude");
    if (nonFinite(b.omega) != 0.0) bad.emplace_back("angular velocity");
    if (nonFinite(s.mass.emptyMass) != 0.0) bad.emplace_back("empty mass");
    if (nonFinite(s.mass.pmi) != 0.0) bad.emplace_back("inertia");
    for (std::size_t i = 0; i < tanks.size(); ++i)
        if (nonFinite(tanks[i].mass) + nonFinite(tanks[i].maxMass) != 0.0)
            bad.push_back("propellant resource " + std::to_string(i + 1));
    std::string out = "its ";
    for (std::size_t i = 0; i < bad.size(); ++i)
        out.append(i == 0 ? "" : i + 1 == bad.size() ? " and " : ", ").append(bad[i]);
    return out + (bad.size() == 1 ? " is" : " are");
}

[[noreturn]] __attribute__((noinline, cold)) void throwDivergedState(const FleetSlot& s,
                                                                     std::span<const physics::Tank> tanks,
                                                                     std::size_t step, double time) {
    const Vessel& v = *s.vessel;
    throw StateError("vessel " + quotedWord(v.name()) + " of class " + quotedWord(v.className()) + ": " +
                     nonFiniteQuantities(s, tanks) + " not finite after step " + std::to_string(step) +
                     " at t = " + formatNumber(time) + " s");
}
}  // namespace

void Host::step(double dt) {
    // A simulator's clock only runs forward; a NaN or negative step would be handed to every
    // vessel as its step length and spread into their states.
    if (!(dt >= 0.0) || !std::isfinite(dt)) throwBadStep(dt);
    // One call scope for the whole step, serving each vessel in turn.
    CallIntoModule scope(this, nullptr);
    const double before = simTime_, mjdBefore = mjd();
    // A logged step shows each call the host makes, so it makes them all.
    const bool everyPreStep = recordsCallbacks();
    const std::size_t n = fleet_.size();
    if (everyPreStep || fleet_.ownPreSteps() > 0)
        for (std::size_t i = 0; i < n; ++i) {
            FleetSlot& s = fleet_[i];
            if (!s.ownPreStep && !everyPreStep) continue;
            prefetchAhead(i);
            served(*this, scope, *s.vessel, "clbkPreStep", [&] { s.callbacks->clbkPreStep(before, dt, mjdBefore); });
        }
    scope.serve(nullptr);
    const FleetSlot* diverged = nullptr;
    if (options_.dynamics && dt > 0.0)
        for (FleetSlot& s : fleet_) {
            integrate(s, dt);
            if (!finiteState(s, fleet_.tanks(s))) [[unlikely]]
                if (!diverged) diverged = &s;
        }
    else
        // Unflown, an added force is dropped all the same: it was for this step alone.
        for (FleetSlot& s : fleet_)
            if (s.anyAddedLoad) {
                s.vessel->addedLoads = {};
                s.anyAddedLoad = false;
            }
    // The time is the start of the present run of equal steps plus their count times the
    // step, never a running sum: a sum drifts (100 steps of 0.1 s would end at 9.99999999999998).
    if (dt != runDt_) {
        runStart_ = simTime_;
        runSteps_ = 0;
        runDt_ = dt;
    }
    ++runSteps_;
    simTime_ = runStart_ + static_cast<double>(runSteps_) * dt;
    ++steps_;
    // Flown on, a state that is not finite stays so and is saved as NaN: the run ends here.
    if (diverged) [[unlikely]]
        throwDivergedState(*diverged, fleet_.tanks(*diverged), steps_, simTime_);
    const double after = simTime_, mjdAfter = mjd();
    for (std::size_t i = 0; i < n; ++i) {
        prefetchAhead(i);
        FleetSlot& s = fleet_[i];
        served(*this, scope, *s.vessel, "clbkPostStep", [&] { s.callbacks->clbkPostStep(after, dt, mjdAfter); });
    }
}

void Host::prefetchAhead(std::size_t i) const {
    // The slots stream through the cache in step order, but each vessel's module object and the
    // host's record of it lie wherever their allocations fell: in a fleet too large for the
    // cache each would be a miss, one after the other. Asked for eight vessels ahead (the first
    // three lines of the object, which hold a typical module's state, and the record's first
    // two), they arrive while the vessels before are served: a step of probes at rest took
    // some 60 % of the time at 100,000 and 80 % at 10,000, timed side by side on one core, and
    // the same at 100.
    constexpr std::size_t kAhead = 8;
    if (i + kAhead >= fleet_.size()) return;
    const FleetSlot& s = fleet_[i + kAhead];
    if (!s.callbacks) return;
    const char* object = reinterpret_cast<const char*>(s.callbacks);
    const char* record = reinterpret_cast<const char*>(s.vessel);
    for (int line = 0; line < 3; ++line) __builtin_prefetch(object + 64 * line);
    __builtin_prefetch(record);
    __builtin_prefetch(record + 64);
}

void Host::integrate(FleetSlot& s, double dt) {
    // Closed thrusters give no force, no torque and draw nothing, so leaving them out changes
    // no bit of the result; a fleet at rest never reads its vessels' records here.
    std::size_t open = 0;
    if (s.anyThrusterOpen) {
        const auto thrusters = s.vessel->openThrusters();
        if (thrusterScratch_.size() < thrusters.size()) thrusterScratch_.resize(thrusters.size());
        for (const auto& th : thrusters) {
            const Thruster& t = *th;
            if (!(t.level > 0.0)) continue;
            physics::Thruster& p = thrusterScratch_[open++];
            p.pos = t.pos;
            p.dir = t.dir;
            p.maxThrust = t.maxThrust;
            p.level = t.level;
            p.isp = t.isp;
            p.tank.reset();
            if (t.resource) p.tank = static_cast<std::size_t>(t.resource->serial - 1);
        }
    }
    // Only a vessel whose module added a load gets one: adding a zero would turn a -0 into +0.
    physics::step(s.body, s.mass, fleet_.tanks(s), {thrusterScratch_.data(), open}, dt,
                  s.anyAddedLoad ? &s.vessel->addedLoads : nullptr);
    if (s.anyAddedLoad) [[unlikely]] {
        s.vessel->addedLoads = {};
        s.anyAddedLoad = false;
    }
}

int Host::key(Vessel& v, DWORD code, bool pressed, const std::array<char, 256>* keyboard) {
    std::array<char, 256> kstate{};
    if (keyboard) kstate = *keyboard;
    const int taken = intoModule(*this, v, "clbkConsumeBufferedKey",
                                 [&] { return callbacks(v).clbkConsumeBufferedKey(code, pressed, kstate.data()); });
    if (recordsCallbacks()) record(&v, call::KeyCallback{static_cast<unsigned>(code), pressed, taken});
    return taken;
}

void Host::saveInto(Vessel& v, ScenarioStream& s) {
    s.host = this;
    s.vessel = &v;
    v.activeStream_ = &s;
    v.defaultSaved_ = false;
    try {
        intoModule(*this, v, "clbkSaveState", [&] { callbacks(v).clbkSaveState(reinterpret_cast<FILEHANDLE>(&s)); });
    } catch (...) {
        v.activeStream_ = nullptr;
        throw;
    }
    v.activeStream_ = nullptr;
}

namespace {
/// Room set aside for the header and for each vessel's block of a save: a probe's block after
/// a flight is some 300 bytes. The text is then not copied as it grows: 5 % of a save, 10,410
/// instructions a vessel against 10,920 with no room set aside (the callgrind row "save + load
/// of 1,000 vessels", its save). Room from the last save's length per vessel gained nothing over
/// this in the row.
constexpr std::size_t kSavedHeadBytes = 64, kSavedBlockBytes = 512;
}  // namespace

void Host::saveBlock(Vessel& v, ScenarioTextWriter& out) {
    out.beginVessel(v.name(), v.className());
    ScenarioStream s;
    s.text = &out;
    saveInto(v, s);
    out.endVessel();
}

std::vector<std::string> Host::saveState(Vessel& v) {
    ScenarioTextWriter out(simTime_, mjd(), kSavedHeadBytes + kSavedBlockBytes);
    saveBlock(v, out);
    return out.finish().lines(0);
}

void Host::load(const Scenario& scenario, const ModuleResolver& resolve, const std::string& file) {
    load(scenario, resolve, file, nullptr);
}

void Host::load(Scenario&& scenario, const ModuleResolver& resolve, const std::string& file) {
    load(scenario, resolve, file, &scenario);
}

void Host::load(const Scenario& scenario, const ModuleResolver& resolve, const std::string& file, Scenario* release) {
    // A typo in a host line would otherwise read as 0 or be kept as unknown, and the next save
    // would make the loss permanent.
    for (const auto& sv : scenario.vessels)
        for (std::size_t i = 0; i < sv.lines.size(); ++i)
            if (const std::string fault = hostLineFault(sv.lines[i]); !fault.empty())
                throw ScenarioError(file, i < sv.lineNumbers.size() ? sv.lineNumbers[i] : sv.firstLine,
                                    "vessel " + quotedWord(sv.name) + ": bad " +
                                        std::string(sv.lines[i].substr(0, sv.lines[i].find(' '))) + " line: " + fault);
    const LoadUndo undo = undoPoint();
    try {
        loadVessels(scenario, resolve, file, release);
    } catch (...) {
        rollBack(undo);
        throw;
    }
}

Host::LoadUndo Host::undoPoint() const {
    return {vessels_.size(), nextSerial_, simTime_,          epochTime_, runStart_,
            runSteps_,       runDt_,      options_.startMjd, warnings_,  misuse_};
}

void Host::rollBack(const LoadUndo& undo) {
    // The newest first, as the host ends its vessels. A module that throws in ovcExit loses
    // its vessel all the same, and the load's own error is the one worth reporting.
    while (vessels_.size() > undo.vessels) {
        try {
            destroyVessel(*vessels_.back());
        } catch (...) {
        }
    }
    // No one outside saw the serials given since, so the next load numbers its vessels as a
    // fresh host would.
    nextSerial_ = undo.nextSerial;
    simTime_ = undo.simTime;
    epochTime_ = undo.epochTime;
    runStart_ = undo.runStart;
    runSteps_ = undo.runSteps;
    runDt_ = undo.runDt;
    options_.startMjd = undo.startMjd;
    warnings_ = undo.warnings;
    misuse_ = undo.misuse;
}

void Host::loadVessels(const Scenario& scenario, const ModuleResolver& resolve, const std::string& file,
                       Scenario* release) {
    // The date is kept as read, against the time it was read at, so that a scenario saved
    // straight after loading it carries the very same numbers.
    simTime_ = scenario.time;
    epochTime_ = scenario.time;
    runDt_ = -1.0;
    options_.startMjd = scenario.mjd;
    // A class is resolved once: resolving reads its config and looks for its module file.
    std::unordered_map<std::string, Module*> modulesOfClasses;
    for (std::size_t i = 0; i < scenario.vessels.size(); ++i) {
        const ScenarioVessel& sv = scenario.vessels[i];
        Module*& m = modulesOfClasses[sv.className];
        try {
            if (!m) m = &loadModule(resolve(sv.className));
        } catch (const std::exception& e) {
            const std::string what = e.what();
            throw ScenarioError(
                file, sv.firstLine,
                "vessel " + quotedWord(sv.name) + " of class " + quotedWord(sv.className) + ": " + what);
        }
        Vessel& v = createVessel(*m, sv.name, &sv.lines);
        v.className_ = sv.className;
        warnUnknownLines(v, sv, file);
        if (release) {
            // Moved out rather than assigned an empty list: a string assigned an empty one keeps
            // the room it had, so the lines' text would stay.
            const ScenarioLines lines = std::move(release->vessels[i].lines);
            const std::vector<std::size_t> numbers = std::move(release->vessels[i].lineNumbers);
        }
    }
}

void Host::warnUnknownLines(const Vessel& v, const ScenarioVessel& sv, const std::string& file) {
    // The unknown lines come in block order, so one pass finds each one's line in the file.
    std::size_t next = 0;
    for (const auto& u : v.unknownLines) {
        std::size_t at = next;
        while (at < sv.lines.size() && sv.lines[at] != u) ++at;
        std::size_t lineNo = sv.firstLine;
        if (at < sv.lines.size()) {
            if (at < sv.lineNumbers.size()) lineNo = sv.lineNumbers[at];
            next = at + 1;
        }
        warnings_.push_back(
            {file, lineNo, "vessel " + quotedWord(v.name()) + ": unknown line " + quotedWord(u) + ", kept as it is"});
    }
}

void Host::watchSoundLibrary(void* library) {
    soundVessels_ = reinterpret_cast<CountFn>(findSymbol(library, "StandInSoundVesselCount"));
    soundOptionCall_ = reinterpret_cast<OptionCallFn>(findSymbol(library, "StandInSoundOptionCall"));
    soundOptionCalls_ = soundVessels_ && soundOptionCall_
                            ? reinterpret_cast<CountFn>(findSymbol(library, "StandInSoundOptionCallCount"))
                            : nullptr;
    if (!soundOptionCalls_) return;
    soundVesselsSeen_ = soundVessels_();
    soundOptionCallsSeen_ = soundOptionCalls_();
}

void Host::recordNewSoundCalls(const Vessel& v) {
    for (const int n = soundVessels_(); soundVesselsSeen_ < n; ++soundVesselsSeen_)
        record(&v, call::SoundVesselId{soundVesselsSeen_});
    for (const int n = soundOptionCalls_(); soundOptionCallsSeen_ < n; ++soundOptionCallsSeen_) {
        call::SoundOption c;
        if (soundOptionCall_(soundOptionCallsSeen_, &c.id, &c.option, &c.value)) record(&v, c);
    }
}

// One pass, each vessel's lines straight into the file's text: 10,260 instructions a vessel
// against 17,900 when each vessel's lines were kept apart, then formatted (the callgrind row
// "save + load of 1,000 vessels", its save); keeping where each line lies costs 150 of them.
SavedScenario Host::save() {
    ScenarioTextWriter out(simTime_, mjd(), kSavedHeadBytes + kSavedBlockBytes * vessels_.size());
    for (const auto& v : vessels_) saveBlock(*v, out);
    return out.finish();
}

std::string Host::saveText() { return save().take(); }

void Host::saveFile(const std::filesystem::path& file) { writeFileAtomically(file, saveText()); }

Ref Host::transformRef(const void* transform, TransformBirth birth, bool forget) {
    if (!transform) return {'X', 0};
    if (birth.host == id_) return {'X', birth.serial};
    if (const auto it = foreignTransforms_.find(transform); it != foreignTransforms_.end()) {
        const Ref r{'X', it->second};
        if (forget) foreignTransforms_.erase(it);
        return r;
    }
    const Ref r{'X', nextTransformSerial_++};
    if (!forget) foreignTransforms_.emplace(transform, r.serial);
    return r;
}

Vessel* Host::findVessel(const std::string& name) const {
    for (const auto& v : vessels_)
        if (v->name() == name) return v.get();
    return nullptr;
}

Host::ModuleResolver treeResolver(Host& host, const AddonTree& tree) {
    return [&host, &tree](const std::string& cls) {
        std::filesystem::path file = tree.moduleFor(cls);
        host.setClassItems(cls, tree.classConfig(cls).items);
        return file;
    };
}

}  // namespace vh
