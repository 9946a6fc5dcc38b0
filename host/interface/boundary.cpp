// Definitions of the host interface that vessel modules call: the VESSEL and VESSEL2
// members, the animation transforms and the global host functions. Each records itself in
// the serving host's history and acts on the host's record of the vessel.
//
// Room: interface. Uses: base, calls, core, formats.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/internal.h"
#include "formats/numbers.h"
#include "formats/quoted_word.h"
#include "formats/scenario.h"

using vh::Ref;
using vh::Vessel;
namespace call = vh::call;

namespace {

/// Live animation transforms of the process. They may outlive any host (a module keeps
/// its shared transforms for as long as it is loaded), so the registry is process-wide.
struct TransformRegistry {
    std::mutex lock;
    /// Constructed, not yet destroyed, with where each was born: one look-up tells a host both
    /// whether a transform is alive and, for its own, its serial.
    std::unordered_map<const MGROUP_TRANSFORM*, vh::TransformBirth> live;
};

TransformRegistry& transforms() {
    static TransformRegistry* r = new TransformRegistry;  // never destroyed: modules may unload after exit handlers
    return *r;
}

/// Where `t` was born, or nothing when it is not a live transform. `givenComponent`: it is
/// about to be given one, which its count takes in the same look-up (a refused component
/// counts too, which only makes the check at its end look further).
std::optional<vh::TransformBirth> birthOf(const MGROUP_TRANSFORM* t, bool givenComponent = false) {
    auto& reg = transforms();
    std::lock_guard<std::mutex> g(reg.lock);
    const auto it = reg.live.find(t);
    if (it == reg.live.end()) return std::nullopt;
    if (givenComponent) ++it->second.components;
    return it->second;
}

/// The serving host's name for a live transform born as `birth`; X-1 when no host is serving.
Ref liveTransformRef(const MGROUP_TRANSFORM* t, vh::TransformBirth birth, bool forget = false) {
    vh::Host* h = vh::CallIntoModule::activeHost();
    return h ? h->transformRef(t, birth, forget) : Ref{'X', -1};
}

/// The serving host's name for any transform pointer: X0 for none, X-1 for one not alive.
Ref transformRef(const MGROUP_TRANSFORM* t, const std::optional<vh::TransformBirth>& birth) {
    if (!t) return {'X', 0};
    return birth ? liveTransformRef(t, *birth) : Ref{'X', -1};
}

/// Whether the serving host records calls: building some entries costs more than the call.
bool recordingActive() {
    const vh::Host* h = vh::CallIntoModule::activeHost();
    return h && h->calls().enabled();
}

template <class Call>
void recordActive(Call&& c) {
    if (vh::Host* h = vh::CallIntoModule::activeHost())
        h->record(vh::CallIntoModule::activeVessel(), std::forward<Call>(c));
}

void misuse(const Vessel& v, std::string what) { v.host().noteMisuse(&v, std::move(what)); }

/// Misuse that the host notes but takes all the same: the call breaks a rule of the interface,
/// yet what it gave is kept as given.
void misuseKept(const Vessel& v, std::string what) { v.host().noteMisuse(&v, std::move(what), {}, true); }

/// `call` given a value of `what` (an article and a noun: "a mass") that is NaN or infinite, in
/// words. Apart, so that the checks cost a call nothing while all is well.
__attribute__((noinline, cold)) std::string nonFiniteUse(const char* call, const char* what, double x) {
    return std::string(call) + " with " + what + (std::isnan(x) ? " that is not a number" : " that is infinite");
}

/// Notes the first of `values` that is not finite as misuse, naming what the values are; false,
/// so that the caller refuses them. Apart from finite(), which calls it only when one is not.
__attribute__((noinline, cold)) bool refuseNonFinite(const Vessel& v, const char* call, const char* what,
                                                     std::initializer_list<double> values) {
    for (const double x : values)
        if (!std::isfinite(x)) {
            misuse(v, nonFiniteUse(call, what, x));
            break;
        }
    return false;
}

/// Whether every one of `values` is finite; when one is not, the call is noted as misuse and the
/// caller refuses them. x - x is 0 for a finite x and NaN otherwise, and a NaN carries through a
/// sum, so the calls that take a vector pay one comparison for the check (SetAngularVel's row of
/// the bench's host calls).
inline bool finite(const Vessel& v, const char* call, const char* what, std::initializer_list<double> values) {
    double sum = 0.0;
    for (const double x : values) sum += x - x;
    if (sum == 0.0) [[likely]]
        return true;
    return refuseNonFinite(v, call, what, values);
}
/// The same for one value, without making a list of it while all is well.
bool finite(const Vessel& v, const char* call, const char* what, double x) {
    if (x - x == 0.0) [[likely]]
        return true;
    return refuseNonFinite(v, call, what, {x});
}
/// The same for a vector, without making a list of its components while all is well.
bool finite(const Vessel& v, const char* call, const char* what, const VECTOR3& x) {
    if ((x.x - x.x) + (x.y - x.y) + (x.z - x.z) == 0.0) [[likely]]
        return true;
    return refuseNonFinite(v, call, what, {x.x, x.y, x.z});
}

/// Whether `level` is a thruster level the host takes; when not, the call is noted as misuse and refused.
bool levelInRange(const Vessel& v, const char* call, double level) {
    if (!finite(v, call, "a level", {level})) return false;
    if (level >= 0.0 && level <= 1.0) [[likely]]
        return true;
    misuse(v, std::string(call) + " with a level outside 0..1");
    return false;
}

/// Mean level of a group's thrusters, 0 for none.
double meanLevel(const vh::ThrusterGroup& g) {
    if (g.members.empty()) return 0.0;
    double sum = 0.0;
    for (const vh::Thruster* t : g.members) sum += t->level;
    return sum / static_cast<double>(g.members.size());
}

/// Misuse of a call made outside any vessel's own record, against the host being served.
void misuseActive(std::string what, bool kept = false) {
    if (vh::Host* h = vh::CallIntoModule::activeHost())
        h->noteMisuse(vh::CallIntoModule::activeVessel(), std::move(what), {}, kept);
}

Ref propRef(const Vessel&, const vh::Propellant* p) { return {'P', p ? p->serial : 0}; }
Ref thRef(const vh::Thruster* t) { return {'T', t ? t->serial : 0}; }
Ref groupRef(const vh::ThrusterGroup* g) { return {'G', g ? g->serial : 0}; }
Ref compRef(const vh::AnimComponent* c) { return {'C', c ? c->serial : 0}; }

vh::Vec3 vec(const VECTOR3& v) { return {v.x, v.y, v.z}; }
VECTOR3 vec(const vh::Vec3& v) { return {v.x, v.y, v.z}; }

/// Whether a word of `value` reads as a NaN or an infinity ("nan", "-inf"): a state that no
/// step can fly on, saved.
bool holdsNonFinite(std::string_view value) {
    // Each such word has an n: a value without one, as most are, is passed over at once.
    if (value.find_first_of("nN") == std::string_view::npos) return false;
    std::size_t at = 0;
    while (at < value.size()) {
        const std::size_t end = std::min(value.find_first_of(" \t", at), value.size());
        double x = 0.0;
        if (end > at && vh::parseNumber(value.substr(at, end - at), x) && !std::isfinite(x)) return true;
        at = end + 1;
    }
    return false;
}

vh::ScenarioStream* streamOf(FILEHANDLE scn) { return reinterpret_cast<vh::ScenarioStream*>(scn); }

}  // namespace

namespace vh {
bool transformAlive(const MGROUP_TRANSFORM* t) { return birthOf(t).has_value(); }
}  // namespace vh

// ---- Animation transforms -----------------------------------------------------------

MGROUP_TRANSFORM::MGROUP_TRANSFORM(UINT mesh_, UINT* grp_, UINT ngrp_) : mesh(mesh_), grp(grp_), ngrp(ngrp_) {
    // Numbered even when no call is recorded: a host numbers transforms in the order it first sees them.
    vh::Host* h = vh::CallIntoModule::activeHost();
    const vh::TransformBirth birth = h ? h->bearTransform() : vh::TransformBirth{};
    {
        auto& reg = transforms();
        std::lock_guard<std::mutex> g(reg.lock);
        reg.live.insert_or_assign(this, birth);
    }
    if (!recordingActive()) return;
    call::TransformConstructed c;
    c.transform = liveTransformRef(this, birth);
    c.mesh = mesh;
    if (grp) c.groups.assign(grp, grp + ngrp);
    c.address = this;
    recordActive(std::move(c));
}

MGROUP_TRANSFORM::~MGROUP_TRANSFORM() {
    std::optional<vh::TransformBirth> birth;
    {
        auto& reg = transforms();
        std::lock_guard<std::mutex> g(reg.lock);
        if (const auto it = reg.live.find(this); it != reg.live.end()) {
            birth = it->second;
            reg.live.erase(it);
        }
    }
    const Ref r = birth ? liveTransformRef(this, *birth, /*forget=*/true) : Ref{'X', -1};
    recordActive(call::TransformDestroyed{r, this});
    // While ovcExit ends the vessel, its module frees what its own components use, and rightly;
    // a component of any other vessel still flying would go on moving freed memory.
    Vessel* v = vh::CallIntoModule::activeVessel();
    if (!birth || !v) return;
    // Only a transform given more components than the ending vessel's own can be in use
    // elsewhere: the usual end of a vessel looks at its own components alone, where a look at
    // every vessel's for each transform freed made ending a large fleet take quadratic time.
    std::uint32_t own = 0;
    if (v->exiting())
        for (const auto& c : v->components) own += c->transform == this ? 1U : 0U;
    if (birth->components <= own) return;
    for (const auto& w : v->host().vessels()) {
        if (w.get() == v && v->exiting()) continue;
        for (const auto& c : w->components)
            if (c->transform == this) {
                misuse(*v, "MGROUP_TRANSFORM X" + std::to_string(r.serial) + " destroyed while component " +
                               std::to_string(c->serial) + " of animation " + std::to_string(c->anim) + " of " +
                               "vessel " + vh::quotedWord(w->name()) + " uses it");
                return;
            }
    }
}

int MGROUP_TRANSFORM::Type() const { return NULLTRANSFORM; }

MGROUP_ROTATE::MGROUP_ROTATE(UINT mesh_, UINT* grp_, UINT ngrp_, const VECTOR3& ref_, const VECTOR3& axis_,
                             float angle_)
    : MGROUP_TRANSFORM(mesh_, grp_, ngrp_), ref(ref_), axis(axis_), angle(angle_) {
    if (recordingActive())
        recordActive(call::RotateConstructed{transformRef(this, birthOf(this)), vec(ref), vec(axis), angle});
    for (const double x : {ref.x, ref.y, ref.z, axis.x, axis.y, axis.z, static_cast<double>(angle)})
        if (!std::isfinite(x)) [[unlikely]] {
            // Kept: the transform is the module's own object, and the host only reads it.
            misuseActive(nonFiniteUse("MGROUP_ROTATE", "a point, axis or angle", x), /*kept=*/true);
            break;
        }
}

MGROUP_ROTATE::~MGROUP_ROTATE() = default;

int MGROUP_ROTATE::Type() const { return ROTATE; }

// ---- VESSEL ---------------------------------------------------------------------------

VESSEL::VESSEL(OBJHANDLE hVessel, int fmodel) : hVessel_(hVessel), fmodel_(fmodel), version_(1) {
    Vessel* v = vh::vesselOf(hVessel);
    if (!v || v != vh::CallIntoModule::activeVessel()) {
        // Only the vessel under construction may be bound: any other pointer would be followed
        // blindly by every later call, so bind to the vessel being created instead.
        misuseActive("VESSEL constructed with a handle that is not the vessel being created");
        v = vh::CallIntoModule::activeVessel();
        hVessel_ = v ? v->handle() : nullptr;
        if (!v) return;
    }
    v->constructedPart_ = this;
    v->host().record(v, call::VesselConstructed{{'V', v->serial()}, fmodel, this});
}

VESSEL::~VESSEL() {
    if (Vessel* v = vh::vesselOf(hVessel_)) {
        v->destroyed_ = true;
        v->host().record(v, call::VesselDestroyed{this});
    }
}

void VESSEL::SetInterfaceVersion(int version) { version_ = version; }

OBJHANDLE VESSEL::GetHandle() const {
    Vessel& v = *vh::vesselOf(hVessel_);
    v.host().record(&v, call::GetHandle{{'V', v.serial()}});
    return hVessel_;
}

int VESSEL::GetFlightModel() const { return fmodel_; }

void VESSEL::SetSize(double size) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    v.host().record(&v, call::SetSize{size});
    if (!finite(v, "SetSize", "a size", size)) return;
    v.physical.size = size;
}

void VESSEL::SetEmptyMass(double mass) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    v.host().record(&v, call::SetEmptyMass{mass});
    if (!finite(v, "SetEmptyMass", "a mass", mass)) return;
    v.emptyMass() = mass;
}

void VESSEL::SetCW(double cw_z_pos, double cw_z_neg, double cw_x, double cw_y) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    v.host().record(&v, call::SetCW{cw_z_pos, cw_z_neg, cw_x, cw_y});
    if (!finite(v, "SetCW", "a drag coefficient", {cw_z_pos, cw_z_neg, cw_x, cw_y})) return;
    v.physical.cw = {cw_z_pos, cw_z_neg, cw_x, cw_y};
}

void VESSEL::SetCrossSections(const VECTOR3& cs) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    v.host().record(&v, call::SetCrossSections{vec(cs)});
    if (!finite(v, "SetCrossSections", "a cross section", cs)) return;
    v.physical.crossSections = vec(cs);
}

void VESSEL::SetPMI(const VECTOR3& pmi) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    v.host().record(&v, call::SetPMI{vec(pmi)});
    if (!finite(v, "SetPMI", "a moment of inertia", pmi)) return;
    v.pmi() = vec(pmi);
}

UINT VESSEL::AddMesh(const char* meshname, const VECTOR3* ofs) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const auto index = static_cast<UINT>(v.meshes.size());
    call::AddMesh c{meshname ? meshname : "", ofs != nullptr, ofs ? vec(*ofs) : vh::Vec3{}, index};
    v.host().record(&v, c);
    if (!meshname) misuse(v, "AddMesh without a mesh name");
    vh::MeshEntry m;
    m.name = c.mesh;
    // The mesh is added all the same, its index already returned to other calls' records.
    if (ofs && finite(v, "AddMesh", "an offset", *ofs)) m.offset = vec(*ofs);
    v.meshes.push_back(std::move(m));
    return index;
}

PROPELLANT_HANDLE VESSEL::CreatePropellantResource(double maxmass, double mass, double efficiency) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    auto* raw = v.propellants.emplace_back(v.makeRecord<vh::Propellant>()).get();
    raw->serial = static_cast<int>(v.propellants.size());
    raw->efficiency = efficiency;
    // A negative (or unreadable) capacity holds nothing; a negative initial mass means "full", and an
    // initial mass above the capacity is cut to it, so that a tank never holds more than it can.
    // A NaN or an infinity is refused as that: no capacity, a full tank, the whole efficiency.
    if (!finite(v, "CreatePropellantResource", "a capacity, mass or efficiency", {maxmass, mass, efficiency}) &&
        !std::isfinite(efficiency))
        raw->efficiency = 1.0;
    const double capacity = maxmass > 0.0 && std::isfinite(maxmass) ? maxmass : 0.0;
    try {
        (void)v.addTank({capacity, (mass >= 0.0 && mass <= capacity) ? mass : capacity});
    } catch (...) {
        v.propellants.pop_back();  // a record never stands without its tank
        throw;
    }
    v.host().record(&v, call::CreatePropellantResource{maxmass, mass, efficiency, propRef(v, raw)});
    return reinterpret_cast<PROPELLANT_HANDLE>(raw);
}

void VESSEL::SetPropellantMass(PROPELLANT_HANDLE ph, double mass) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const std::size_t i = v.propellantIndex(ph);
    v.host().recordMade(&v, [&] {
        return call::SetPropellantMass{i != Vessel::npos ? Ref{'P', static_cast<int>(i) + 1} : Ref{'P', -1}, mass};
    });
    if (i == Vessel::npos)
        return misuse(v, "SetPropellantMass with a handle that is not one of this vessel's resources");
    if (!finite(v, "SetPropellantMass", "a mass", mass)) return;
    vh::physics::Tank& t = v.tank(i);
    t.mass = std::clamp(mass, 0.0, t.maxMass);
}

double VESSEL::GetPropellantMass(PROPELLANT_HANDLE ph) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    vh::Propellant* p = v.findPropellant(ph);
    const double m = p ? v.tank(*p).mass : 0.0;
    v.host().record(&v, call::GetPropellantMass{p ? propRef(v, p) : Ref{'P', -1}, m});
    if (!p) misuse(v, "GetPropellantMass with a handle that is not one of this vessel's resources");
    return m;
}

THRUSTER_HANDLE VESSEL::CreateThruster(const VECTOR3& pos, const VECTOR3& dir, double maxth0, PROPELLANT_HANDLE hp,
                                       double isp0, double isp_ref, double p_ref) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    vh::Propellant* p = v.findPropellant(hp);
    if (hp && !p) misuse(v, "CreateThruster with a propellant handle that is not this vessel's");
    auto t = v.makeRecord<vh::Thruster>();
    t->serial = static_cast<int>(v.thrusters.size()) + 1;
    t->resource = p;
    // Its handle is the module's to use either way: a thruster with a NaN or an infinity among
    // its numbers is made at the centre, pointing along +z, and gives no thrust.
    if (finite(v, "CreateThruster", "a position, direction, thrust, impulse or pressure",
               {pos.x, pos.y, pos.z, dir.x, dir.y, dir.z, maxth0, isp0, isp_ref, p_ref})) {
        t->pos = vec(pos);
        t->dir = vec(dir);
        t->maxThrust = maxth0;
        t->isp = isp0;
        t->ispRef = isp_ref;
        t->pRef = p_ref;
    }
    auto* raw = t.get();
    v.thrusters.push_back(std::move(t));
    v.host().record(&v,
                    call::CreateThruster{vec(pos), vec(dir), maxth0, propRef(v, p), isp0, isp_ref, p_ref, thRef(raw)});
    return reinterpret_cast<THRUSTER_HANDLE>(raw);
}

THGROUP_HANDLE VESSEL::CreateThrusterGroup(THRUSTER_HANDLE* th, int nth, THGROUP_TYPE thgt) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    call::CreateThrusterGroup c;
    c.count = nth;
    c.type = static_cast<int>(thgt);
    auto g = v.makeRecord<vh::ThrusterGroup>();
    bool ok = nth >= 0 && (nth == 0 || th != nullptr);
    const bool recording = v.host().calls().enabled();
    if (ok) g->members.reserve(static_cast<std::size_t>(nth));
    // The list is read during the call only: the caller may reuse it straight afterwards.
    for (int i = 0; ok && i < nth; ++i) {
        vh::Thruster* t = v.findThruster(th[i]);
        if (recording) c.members.push_back(t ? thRef(t) : Ref{'T', -1});
        if (t)
            g->members.push_back(t);
        else
            ok = false;
    }
    if (!ok) {
        v.host().record(&v, c);
        misuse(v, "CreateThrusterGroup with a bad thruster list");
        return nullptr;
    }
    g->serial = static_cast<int>(v.groups.size()) + 1;
    g->type = c.type;
    c.result = {'G', g->serial};
    auto* raw = g.get();
    v.groups.push_back(std::move(g));
    v.host().record(&v, std::move(c));
    return reinterpret_cast<THGROUP_HANDLE>(raw);
}

UINT VESSEL::AddExhaust(THRUSTER_HANDLE th, double lscale, double wscale, SURFHANDLE tex) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    vh::Thruster* t = v.findThruster(th);
    const auto id = static_cast<UINT>(v.exhausts.size());
    v.host().record(&v, call::AddExhaust{t ? thRef(t) : Ref{'T', -1}, lscale, wscale, Ref{'S', tex ? -1 : 0}, id});
    if (!t) misuse(v, "AddExhaust with a thruster handle that is not this vessel's");
    if (!finite(v, "AddExhaust", "a scale", {lscale, wscale})) lscale = wscale = 0.0;  // drawn as nothing
    v.exhausts.push_back(vh::Exhaust{id, t, lscale, wscale, tex});
    return id;
}

double VESSEL::GetPropellantMaxMass(PROPELLANT_HANDLE ph) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    vh::Propellant* p = v.findPropellant(ph);
    const double m = p ? v.tank(*p).maxMass : 0.0;
    v.host().record(&v, call::GetPropellantMaxMass{p ? propRef(v, p) : Ref{'P', -1}, m});
    if (!p) misuse(v, "GetPropellantMaxMass with a handle that is not one of this vessel's resources");
    return m;
}

void VESSEL::SetThrusterLevel(THRUSTER_HANDLE th, double level) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    vh::Thruster* t = v.findThruster(th);
    v.host().record(&v, call::SetThrusterLevel{t ? thRef(t) : Ref{'T', -1}, level});
    if (!t) return misuse(v, "SetThrusterLevel with a thruster handle that is not this vessel's");
    if (levelInRange(v, "SetThrusterLevel", level)) v.setThrusterLevel(*t, level);
}

double VESSEL::GetThrusterLevel(THRUSTER_HANDLE th) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const vh::Thruster* t = v.findThruster(th);
    const double level = t ? t->level : 0.0;
    v.host().record(&v, call::GetThrusterLevel{t ? thRef(t) : Ref{'T', -1}, level});
    if (!t) misuse(v, "GetThrusterLevel with a thruster handle that is not this vessel's");
    return level;
}

void VESSEL::SetThrusterGroupLevel(THGROUP_HANDLE thg, double level) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const vh::ThrusterGroup* g = v.findGroup(thg);
    v.host().record(&v, call::SetThrusterGroupLevel{g ? groupRef(g) : Ref{'G', -1}, -1, level});
    if (!g) return misuse(v, "SetThrusterGroupLevel with a group handle that is not this vessel's");
    if (!levelInRange(v, "SetThrusterGroupLevel", level)) return;
    // This group, not the first of its type that a script's thrust would set.
    for (vh::Thruster* t : g->members) v.setThrusterLevel(*t, level);
}

void VESSEL::SetThrusterGroupLevel(THGROUP_TYPE thgt, double level) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const vh::ThrusterGroup* g = v.group(static_cast<int>(thgt));
    v.host().record(&v, call::SetThrusterGroupLevel{groupRef(g), static_cast<int>(thgt), level});
    if (!g) return misuse(v, "SetThrusterGroupLevel on a group type the vessel has no group of");
    if (levelInRange(v, "SetThrusterGroupLevel", level)) v.setGroupLevel(static_cast<int>(thgt), level);
}

double VESSEL::GetThrusterGroupLevel(THGROUP_HANDLE thg) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const vh::ThrusterGroup* g = v.findGroup(thg);
    const double level = g ? meanLevel(*g) : 0.0;
    v.host().record(&v, call::GetThrusterGroupLevel{g ? groupRef(g) : Ref{'G', -1}, -1, level});
    if (!g) misuse(v, "GetThrusterGroupLevel with a group handle that is not this vessel's");
    return level;
}

double VESSEL::GetThrusterGroupLevel(THGROUP_TYPE thgt) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const vh::ThrusterGroup* g = v.group(static_cast<int>(thgt));
    const double level = g ? meanLevel(*g) : 0.0;
    v.host().record(&v, call::GetThrusterGroupLevel{groupRef(g), static_cast<int>(thgt), level});
    if (!g) misuse(v, "GetThrusterGroupLevel on a group type the vessel has no group of");
    return level;
}

double VESSEL::GetMass() const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const double m = v.mass();
    v.host().record(&v, call::GetMass{m});
    return m;
}

double VESSEL::GetEmptyMass() const {
    Vessel& v = *vh::vesselOf(hVessel_);
    v.host().record(&v, call::GetEmptyMass{v.emptyMass()});
    return v.emptyMass();
}

void VESSEL::GetGlobalPos(VECTOR3& pos) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    pos = vec(v.position());
    v.host().record(&v, call::GetGlobalPos{v.position()});
}

void VESSEL::GetGlobalVel(VECTOR3& vel) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    vel = vec(v.velocity());
    v.host().record(&v, call::GetGlobalVel{v.velocity()});
}

void VESSEL::GetRotationMatrix(MATRIX3& R) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const vh::Mat3 m = vh::physics::toMatrix(v.attitude());
    R = {m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2)};
    v.host().record(&v, call::GetRotationMatrix{{R.m11, R.m12, R.m13}, {R.m21, R.m22, R.m23}, {R.m31, R.m32, R.m33}});
}

bool VESSEL::GetClassConfigItem(const char* key, char* value, unsigned size) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const std::string* item = key ? v.host().classItem(v.className(), key) : nullptr;
    v.host().record(&v, call::GetClassConfigItem{key ? key : "", item != nullptr, item ? *item : std::string()});
    if (!key) {
        misuse(v, "GetClassConfigItem without a key");
        return false;
    }
    if (!value || size == 0) {
        misuse(v, "GetClassConfigItem without room for the value");
        return false;
    }
    value[0] = '\0';
    if (!item) return false;
    if (item->size() >= size) {
        misuse(v, "GetClassConfigItem with room for " + std::to_string(size - 1) + " characters of " +
                      vh::quotedWord(key) + ", which has " + std::to_string(item->size()));
        return false;
    }
    std::copy(item->begin(), item->end(), value);
    value[item->size()] = '\0';
    return true;
}

bool VESSEL::GetClassConfigItem(const char* key, double& value) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const std::string* item = key ? v.host().classItem(v.className(), key) : nullptr;
    v.host().record(&v, call::GetClassConfigItem{key ? key : "", item != nullptr, item ? *item : std::string()});
    if (!key) {
        misuse(v, "GetClassConfigItem without a key");
        return false;
    }
    double x = 0.0;
    // An item that reads as no finite number is the config's fault, not the module's: it is not given.
    if (!item || !vh::parseNumber(*item, x) || !std::isfinite(x)) return false;
    value = x;
    return true;
}

void VESSEL::AddForce(const VECTOR3& F, const VECTOR3& r) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    v.host().record(&v, call::AddForce{vec(F), vec(r)});
    if (!finite(v, "AddForce", "a force or point", {F.x, F.y, F.z, r.x, r.y, r.z})) return;
    v.addForce(vec(F), vec(r));
}

UINT VESSEL::CreateAnimation(double initial_state) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const auto id = static_cast<UINT>(v.animations.size());
    v.host().record(&v, call::CreateAnimation{initial_state, id});
    // The animation is made all the same, at rest: its identifier is the module's to use.
    if (!finite(v, "CreateAnimation", "an initial state", initial_state)) initial_state = 0.0;
    v.animations.push_back(vh::Animation{initial_state, initial_state, {}});
    v.animations.back().components.reserve(v.module().shape().componentsOf(id));
    return id;
}

ANIMATIONCOMPONENT_HANDLE VESSEL::AddAnimationComponent(UINT anim, double state0, double state1,
                                                        MGROUP_TRANSFORM* trans,
                                                        ANIMATIONCOMPONENT_HANDLE parent) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    vh::AnimComponent* par = v.findComponent(parent);
    const auto birth = birthOf(trans, /*givenComponent=*/true);
    const bool alive = trans && birth;
    call::AddAnimationComponent c{anim, state0, state1, transformRef(trans, birth), compRef(par), {}, trans};
    if (parent && !par) c.parent = {'C', -1};
    const bool ok = anim < v.animations.size() && alive && (!parent || par);
    if (!ok) {
        v.host().record(&v, c);
        misuse(v, "AddAnimationComponent with an unknown animation, transform or parent");
        return nullptr;
    }
    if (!finite(v, "AddAnimationComponent", "a state", {state0, state1})) {
        v.host().record(&v, c);
        return nullptr;
    }
    auto comp = v.makeRecord<vh::AnimComponent>();
    comp->serial = static_cast<int>(v.components.size()) + 1;
    comp->anim = anim;
    comp->state0 = state0;
    comp->state1 = state1;
    comp->transform = trans;
    comp->parent = par;
    auto* raw = comp.get();
    v.components.push_back(std::move(comp));
    v.animations[anim].components.push_back(raw);
    c.result = compRef(raw);
    v.host().record(&v, c);
    return reinterpret_cast<ANIMATIONCOMPONENT_HANDLE>(raw);
}

bool VESSEL::SetAnimation(UINT anim, double state) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    const bool known = anim < v.animations.size();
    const bool inRange = state >= 0.0 && state <= 1.0;  // false for a NaN
    const bool taken = known && (inRange || std::isfinite(state));
    if (taken) v.animations[anim].state = state;
    v.host().record(&v, call::SetAnimation{anim, state, taken});
    if (inRange && known) [[likely]]
        return true;
    if (!known)
        misuse(v, "SetAnimation on an animation that does not exist");
    else if (taken)
        // Posed as at the nearer end, and kept as given: a module may store what its scenario said.
        misuseKept(v, "SetAnimation with a state outside 0..1");
    else
        finite(v, "SetAnimation", "a state", state);
    return taken;
}

void VESSEL::GetAngularVel(VECTOR3& avel) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    avel = vec(v.angularVelocity());
    v.host().recordMade(&v, [&] { return call::GetAngularVel{v.angularVelocity()}; });
}

void VESSEL::SetAngularVel(const VECTOR3& avel) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    v.host().recordMade(&v, [&] { return call::SetAngularVel{vec(avel)}; });
    if (!finite(v, "SetAngularVel", "an angular velocity", avel)) return;
    v.angularVelocity() = vec(avel);
}

void VESSEL::ParseScenarioLineEx(char* line, void* status) const {
    Vessel& v = *vh::vesselOf(hVessel_);
    // Recording off, a long load would still copy every line into a call entry to throw away.
    if (v.host().calls().enabled()) v.host().record(&v, call::ParseScenarioLineEx{line ? line : "", status});
    auto* stream = static_cast<vh::ScenarioStream*>(v.activeStream_);
    if (!stream || status != stream->status)
        misuse(v, "ParseScenarioLineEx with a status pointer the host did not give");
    if (!line) return misuse(v, "ParseScenarioLineEx without a line");
    // Kept as it is when a save can write it back so; a line no file can hold, or a malformed
    // line of a host key, is not kept (only an in-process caller can hand one over: a file's
    // reader refuses them), or it would fail that save or read differently on the next load.
    if (!vh::parseHostLine(v, line) && vh::readsBackAsItIs(line) && vh::hostLineFault(line).empty())
        v.unknownLines.emplace_back(line);
}

// ---- VESSEL2 defaults -----------------------------------------------------------------

VESSEL2::VESSEL2(OBJHANDLE hVessel, int fmodel) : VESSEL(hVessel, fmodel) {
    SetInterfaceVersion(2);
    if (Vessel* v = vh::vesselOf(hVessel_)) {
        v->object_ = this;
        v->host().record(v, call::Vessel2Constructed{this});
    }
}

VESSEL2::~VESSEL2() {
    if (Vessel* v = vh::vesselOf(hVessel_)) {
        v->destroyed2_ = true;
        v->host().record(v, call::Vessel2Destroyed{this});
    }
}

void VESSEL2::clbkSetClassCaps(FILEHANDLE) {}

void VESSEL2::clbkSaveState(FILEHANDLE scn) {
    Vessel& v = *vh::vesselOf(hVessel_);
    v.host().record(&v, call::DefaultSaveState{});
    vh::ScenarioStream* s = streamOf(scn);
    if (!s || s != v.activeStream_)
        return misuse(v, "clbkSaveState default called with a scenario handle the host did not give");
    if (!s->text) return misuse(v, "clbkSaveState default called with the handle of a block being read");
    v.defaultSaved_ = true;
    vh::writeHostLines(v, *s);
}

void VESSEL2::clbkLoadStateEx(FILEHANDLE scn, void* status) {
    char* line = nullptr;
    while (oapiReadScenario_nextline(scn, line)) ParseScenarioLineEx(line, status);
}

void VESSEL2::clbkSetStateEx(const void*) {}
void VESSEL2::clbkPostCreation() {
    if (Vessel* v = vh::vesselOf(hVessel_)) v->defaultPostCreation_ = true;
}
void VESSEL2::clbkFocusChanged(bool, OBJHANDLE, OBJHANDLE) {}
void VESSEL2::clbkPreStep(double, double, double) {}
void VESSEL2::clbkPostStep(double, double, double) {}
bool VESSEL2::clbkPlaybackEvent(double, double, const char*, const char*) { return false; }
void VESSEL2::clbkVisualCreated(VISHANDLE, int) {}
void VESSEL2::clbkVisualDestroyed(VISHANDLE, int) {}
void VESSEL2::clbkDrawHUD(int, const HUDPAINTSPEC*, HDC) {}
void VESSEL2::clbkRCSMode(int) {}
void VESSEL2::clbkADCtrlMode(DWORD) {}
void VESSEL2::clbkHUDMode(int) {}
void VESSEL2::clbkMFDMode(int, int) {}
void VESSEL2::clbkNavMode(int, bool) {}
void VESSEL2::clbkDockEvent(int, OBJHANDLE) {}
void VESSEL2::clbkAnimate(double) {}
int VESSEL2::clbkConsumeDirectKey(char*) { return 0; }
int VESSEL2::clbkConsumeBufferedKey(DWORD, bool, char*) { return 0; }
bool VESSEL2::clbkLoadGenericCockpit() { return false; }
bool VESSEL2::clbkLoadPanel(int) { return false; }
bool VESSEL2::clbkPanelMouseEvent(int, int, int, int) { return false; }
bool VESSEL2::clbkPanelRedrawEvent(int, int, SURFHANDLE) { return false; }
bool VESSEL2::clbkLoadVC(int) { return false; }
bool VESSEL2::clbkVCMouseEvent(int, int, VECTOR3&) { return false; }
bool VESSEL2::clbkVCRedrawEvent(int, int, SURFHANDLE) { return false; }

// ---- Global functions -----------------------------------------------------------------

bool oapiReadScenario_nextline(FILEHANDLE scn, char*& line) {
    vh::ScenarioStream* s = streamOf(scn);
    Vessel* v = vh::CallIntoModule::activeVessel();
    if (!v || !s || s != v->activeStream()) {
        misuseActive("oapiReadScenario_nextline with a scenario handle the host did not give");
        return false;
    }
    if (!s->reading || s->next >= s->reading->size()) {
        v->host().record(v, call::ReadScenarioLine{false, {}});
        return false;
    }
    // The module may write into the line it is given, so it gets a copy of its own.
    s->current = (*s->reading)[s->next++];
    line = s->current.data();
    if (v->host().calls().enabled()) v->host().record(v, call::ReadScenarioLine{true, s->current});
    return true;
}

void oapiWriteScenario_string(FILEHANDLE scn, const char* item, const char* string) {
    vh::ScenarioStream* s = streamOf(scn);
    Vessel* v = vh::CallIntoModule::activeVessel();
    if (!v || !s || s != v->activeStream()) {
        misuseActive("oapiWriteScenario_string with a scenario handle the host did not give");
        return;
    }
    const std::string_view key = item ? item : "";
    const std::string_view value = string ? string : "";
    if (v->host().calls().enabled())
        v->host().record(v, call::WriteScenarioString{std::string(key), std::string(value)});
    if (!item || !string) return misuse(*v, "oapiWriteScenario_string without a key or value");
    if (!s->text) return misuse(*v, "oapiWriteScenario_string with the handle of a block being read");
    // Written all the same, as the module's own text: only the module knows what its words mean.
    if (holdsNonFinite(value))
        misuseKept(*v, "oapiWriteScenario_string with a value of " + vh::quotedWord(key) +
                           " holding a number that is not finite");
    std::string& out = s->beginLine().append(key);
    if (!value.empty()) out.append(" ").append(value);
    s->endLine();
}

void InitLib(HINSTANCE hModule) {
    vh::noteInitLib(hModule);
    recordActive(call::InitLib{hModule});
}
