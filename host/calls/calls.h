// The typed history of host operations made by the vessel modules a Host runs.
// One entry type per operation; tests assert on entries by index and count them.
//
// Room: calls. Uses: base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/geometry.h"

namespace vh {

/// A host-issued handle as it appears in the history: a kind letter and a per-vessel
/// serial number, so that recorded sequences compare equal from run to run.
/// Kinds: V vessel, P propellant, T thruster, G thruster group, C animation component,
/// X transform (numbered per process), S texture; serial 0 is a null handle.
struct Ref {
    char kind = '?';  //!< which kind of host object
    int serial = 0;   //!< 1-based serial within its kind, 0 for null
    bool operator==(const Ref&) const = default;
    bool null() const { return serial == 0; }
};

namespace call {

// Each entry lists its printed fields through fields(); members that hold addresses are
// kept for tests that compare identities but never printed, since they change per run.

/// The VESSEL part of a vessel was constructed.
struct VesselConstructed {
    static constexpr const char* name = "VESSEL";
    Ref vessel;                        //!< handle the vessel was built for
    int fmodel = 0;                    //!< flight model passed through
    const void* vesselPart = nullptr;  //!< address of the VESSEL part
    template <class F>
    void fields(F&& f) const {
        f("hVessel", vessel);
        f("fmodel", fmodel);
    }
};
/// The VESSEL2 part was constructed; `object` is where the full object begins.
struct Vessel2Constructed {
    static constexpr const char* name = "VESSEL2";
    const void* object = nullptr;  //!< address of the VESSEL2 part
    template <class F>
    void fields(F&&) const {}
};
/// The VESSEL2 part was destroyed, as it is only when the object is destroyed as its own class.
struct Vessel2Destroyed {
    static constexpr const char* name = "~VESSEL2";
    const void* object = nullptr;  //!< address of the VESSEL2 part
    template <class F>
    void fields(F&&) const {}
};
/// The VESSEL part was destroyed.
struct VesselDestroyed {
    static constexpr const char* name = "~VESSEL";
    const void* vesselPart = nullptr;  //!< address of the VESSEL part
    template <class F>
    void fields(F&&) const {}
};
struct GetHandle {
    static constexpr const char* name = "GetHandle";
    Ref result;  //!< the vessel's handle
    template <class F>
    void fields(F&& f) const {
        f("result", result);
    }
};
struct SetSize {
    static constexpr const char* name = "SetSize";
    double size = 0;  //!< [m]
    template <class F>
    void fields(F&& f) const {
        f("size", size);
    }
};
struct SetEmptyMass {
    static constexpr const char* name = "SetEmptyMass";
    double mass = 0;  //!< [kg]
    template <class F>
    void fields(F&& f) const {
        f("mass", mass);
    }
};
struct SetCW {
    static constexpr const char* name = "SetCW";
    double zPos = 0, zNeg = 0, x = 0, y = 0;  //!< drag coefficients
    template <class F>
    void fields(F&& f) const {
        f("z_pos", zPos);
        f("z_neg", zNeg);
        f("x", x);
        f("y", y);
    }
};
struct SetCrossSections {
    static constexpr const char* name = "SetCrossSections";
    Vec3 cs;  //!< [m^2]
    template <class F>
    void fields(F&& f) const {
        f("cs", cs);
    }
};
struct SetPMI {
    static constexpr const char* name = "SetPMI";
    Vec3 pmi;  //!< [m^2] per unit mass
    template <class F>
    void fields(F&& f) const {
        f("pmi", pmi);
    }
};
struct AddMesh {
    static constexpr const char* name = "AddMesh";
    std::string mesh;        //!< mesh name as given
    bool hasOffset = false;  //!< whether an offset was passed
    Vec3 offset;             //!< [m] offset when given
    unsigned result = 0;     //!< mesh index returned
    template <class F>
    void fields(F&& f) const {
        f("name", mesh);
        if (hasOffset)
            f("ofs", offset);
        else
            f("ofs", nullptr);
        f("result", result);
    }
};
struct CreatePropellantResource {
    static constexpr const char* name = "CreatePropellantResource";
    double maxMass = 0, mass = 0, efficiency = 0;  //!< [kg], [kg], fraction
    Ref result;                                    //!< handle returned
    template <class F>
    void fields(F&& f) const {
        f("maxmass", maxMass);
        f("mass", mass);
        f("efficiency", efficiency);
        f("result", result);
    }
};
struct SetPropellantMass {
    static constexpr const char* name = "SetPropellantMass";
    Ref resource;     //!< resource set
    double mass = 0;  //!< [kg] as passed
    template <class F>
    void fields(F&& f) const {
        f("ph", resource);
        f("mass", mass);
    }
};
struct GetPropellantMass {
    static constexpr const char* name = "GetPropellantMass";
    Ref resource;       //!< resource read
    double result = 0;  //!< [kg]
    template <class F>
    void fields(F&& f) const {
        f("ph", resource);
        f("result", result);
    }
};
struct CreateThruster {
    static constexpr const char* name = "CreateThruster";
    Vec3 pos, dir;                         //!< [m] position, unit direction
    double maxThrust = 0;                  //!< [N]
    Ref resource;                          //!< propellant resource or null
    double isp = 0, ispRef = 0, pRef = 0;  //!< [m/s], [m/s], [Pa]
    Ref result;                            //!< handle returned
    template <class F>
    void fields(F&& f) const {
        f("pos", pos);
        f("dir", dir);
        f("maxth0", maxThrust);
        f("ph", resource);
        f("isp0", isp);
        f("isp_ref", ispRef);
        f("p_ref", pRef);
        f("result", result);
    }
};
struct CreateThrusterGroup {
    static constexpr const char* name = "CreateThrusterGroup";
    std::vector<Ref> members;  //!< the handles read from the list
    int count = 0;             //!< count as passed
    int type = 0;              //!< group type number
    Ref result;                //!< handle returned
    template <class F>
    void fields(F&& f) const {
        f("th", members);
        f("nth", count);
        f("type", type);
        f("result", result);
    }
};
struct AddExhaust {
    static constexpr const char* name = "AddExhaust";
    Ref thruster;                   //!< thruster the exhaust belongs to
    double lscale = 0, wscale = 0;  //!< length and width scales
    Ref texture;                    //!< texture or null
    unsigned result = 0;            //!< exhaust identifier returned
    template <class F>
    void fields(F&& f) const {
        f("th", thruster);
        f("lscale", lscale);
        f("wscale", wscale);
        f("tex", texture);
        f("result", result);
    }
};
struct CreateAnimation {
    static constexpr const char* name = "CreateAnimation";
    double initial = 0;   //!< initial state
    unsigned result = 0;  //!< animation identifier returned
    template <class F>
    void fields(F&& f) const {
        f("initial_state", initial);
        f("result", result);
    }
};
struct AddAnimationComponent {
    static constexpr const char* name = "AddAnimationComponent";
    unsigned anim = 0;                       //!< animation identifier
    double state0 = 0, state1 = 0;           //!< state range of the component
    Ref transform;                           //!< transform bound
    Ref parent;                              //!< parent component or null
    Ref result;                              //!< component handle returned
    const void* transformAddress = nullptr;  //!< the transform object itself
    template <class F>
    void fields(F&& f) const {
        f("anim", anim);
        f("state0", state0);
        f("state1", state1);
        f("trans", transform);
        f("parent", parent);
        f("result", result);
    }
};
struct SetAnimation {
    static constexpr const char* name = "SetAnimation";
    unsigned anim = 0;    //!< animation identifier
    double state = 0;     //!< state as passed
    bool result = false;  //!< whether the identifier was known
    template <class F>
    void fields(F&& f) const {
        f("anim", anim);
        f("state", state);
        f("result", result);
    }
};
struct GetAngularVel {
    static constexpr const char* name = "GetAngularVel";
    Vec3 result;  //!< [rad/s] reported
    template <class F>
    void fields(F&& f) const {
        f("result", result);
    }
};
struct SetAngularVel {
    static constexpr const char* name = "SetAngularVel";
    Vec3 avel;  //!< [rad/s] as passed
    template <class F>
    void fields(F&& f) const {
        f("avel", avel);
    }
};
struct GetPropellantMaxMass {
    static constexpr const char* name = "GetPropellantMaxMass";
    Ref resource;       //!< resource read
    double result = 0;  //!< [kg]
    template <class F>
    void fields(F&& f) const {
        f("ph", resource);
        f("result", result);
    }
};
struct SetThrusterLevel {
    static constexpr const char* name = "SetThrusterLevel";
    Ref thruster;      //!< thruster set
    double level = 0;  //!< as passed
    template <class F>
    void fields(F&& f) const {
        f("th", thruster);
        f("level", level);
    }
};
struct GetThrusterLevel {
    static constexpr const char* name = "GetThrusterLevel";
    Ref thruster;       //!< thruster read
    double result = 0;  //!< 0..1
    template <class F>
    void fields(F&& f) const {
        f("th", thruster);
        f("result", result);
    }
};
/// A group's level set, by its handle (type -1) or by its type (group null when the vessel has none).
struct SetThrusterGroupLevel {
    static constexpr const char* name = "SetThrusterGroupLevel";
    Ref group;         //!< group set
    int type = -1;     //!< group type number when named by type, else -1
    double level = 0;  //!< as passed
    template <class F>
    void fields(F&& f) const {
        f("thg", group);
        f("type", type);
        f("level", level);
    }
};
/// A group's level read, named as for SetThrusterGroupLevel.
struct GetThrusterGroupLevel {
    static constexpr const char* name = "GetThrusterGroupLevel";
    Ref group;          //!< group read
    int type = -1;      //!< group type number when named by type, else -1
    double result = 0;  //!< 0..1
    template <class F>
    void fields(F&& f) const {
        f("thg", group);
        f("type", type);
        f("result", result);
    }
};
struct GetMass {
    static constexpr const char* name = "GetMass";
    double result = 0;  //!< [kg]
    template <class F>
    void fields(F&& f) const {
        f("result", result);
    }
};
struct GetEmptyMass {
    static constexpr const char* name = "GetEmptyMass";
    double result = 0;  //!< [kg]
    template <class F>
    void fields(F&& f) const {
        f("result", result);
    }
};
struct GetGlobalPos {
    static constexpr const char* name = "GetGlobalPos";
    Vec3 result;  //!< [m]
    template <class F>
    void fields(F&& f) const {
        f("result", result);
    }
};
struct GetGlobalVel {
    static constexpr const char* name = "GetGlobalVel";
    Vec3 result;  //!< [m/s]
    template <class F>
    void fields(F&& f) const {
        f("result", result);
    }
};
struct GetRotationMatrix {
    static constexpr const char* name = "GetRotationMatrix";
    Vec3 row1, row2, row3;  //!< the matrix reported, row by row
    template <class F>
    void fields(F&& f) const {
        f("row1", row1);
        f("row2", row2);
        f("row3", row3);
    }
};
struct GetClassConfigItem {
    static constexpr const char* name = "GetClassConfigItem";
    std::string key;      //!< key asked for
    bool result = false;  //!< whether the item was given
    std::string value;    //!< its text when given
    template <class F>
    void fields(F&& f) const {
        f("key", key);
        f("result", result);
        f("value", value);
    }
};
struct AddForce {
    static constexpr const char* name = "AddForce";
    Vec3 force;  //!< [N] vessel frame
    Vec3 point;  //!< [m] where it acts, vessel frame
    template <class F>
    void fields(F&& f) const {
        f("F", force);
        f("r", point);
    }
};
struct ParseScenarioLineEx {
    static constexpr const char* name = "ParseScenarioLineEx";
    std::string line;              //!< the line handed over
    const void* status = nullptr;  //!< opaque pointer passed along with it
    template <class F>
    void fields(F&& f) const {
        f("line", line);
    }
};
struct ReadScenarioLine {
    static constexpr const char* name = "oapiReadScenario_nextline";
    bool result = false;  //!< false at the end of the block
    std::string line;     //!< the line yielded
    template <class F>
    void fields(F&& f) const {
        f("result", result);
        if (result) f("line", line);
    }
};
struct WriteScenarioString {
    static constexpr const char* name = "oapiWriteScenario_string";
    std::string item, value;  //!< key and value text
    template <class F>
    void fields(F&& f) const {
        f("item", item);
        f("string", value);
    }
};
/// The vessel called the host's own clbkSaveState.
struct DefaultSaveState {
    static constexpr const char* name = "VESSEL2::clbkSaveState";
    template <class F>
    void fields(F&&) const {}
};
struct InitLib {
    static constexpr const char* name = "InitLib";
    const void* instance = nullptr;  //!< module instance passed
    template <class F>
    void fields(F&&) const {}
};
struct Date2Int {
    static constexpr const char* name = "Date2Int";
    std::string date;  //!< text passed
    int result = 0;    //!< value returned
    template <class F>
    void fields(F&& f) const {
        f("date", date);
        f("result", result);
    }
};
/// An animation transform was constructed (base part).
struct TransformConstructed {
    static constexpr const char* name = "MGROUP_TRANSFORM";
    Ref transform;                  //!< its serial
    unsigned mesh = 0;              //!< mesh index
    std::vector<unsigned> groups;   //!< group list as read at construction
    const void* address = nullptr;  //!< the object
    template <class F>
    void fields(F&& f) const {
        f("id", transform);
        f("mesh", mesh);
        f("grp", groups);
    }
};
/// A rotation transform's own part was constructed.
struct RotateConstructed {
    static constexpr const char* name = "MGROUP_ROTATE";
    Ref transform;    //!< its serial
    Vec3 ref, axis;   //!< [m] reference point, unit axis
    float angle = 0;  //!< [rad]
    template <class F>
    void fields(F&& f) const {
        f("id", transform);
        f("ref", ref);
        f("axis", axis);
        f("angle", angle);
    }
};
struct TransformDestroyed {
    static constexpr const char* name = "~MGROUP_TRANSFORM";
    Ref transform;                  //!< its serial
    const void* address = nullptr;  //!< the object
    template <class F>
    void fields(F&& f) const {
        f("id", transform);
    }
};
/// The host called into the vessel's module: a callback, ovcInit or ovcExit.
struct Callback {
    static constexpr const char* name = "callback";
    std::string callback;  //!< which one, e.g. "clbkPreStep"
    template <class F>
    void fields(F&& f) const {
        f("callback", callback);
    }
};
/// A buffered key went to the vessel, and what its callback answered.
struct KeyCallback {
    static constexpr const char* name = "clbkConsumeBufferedKey";
    unsigned key = 0;  //!< scan code
    bool down = true;  //!< pressed, or released
    int result = 0;    //!< what the callback returned: non-zero when the vessel took the key
    template <class F>
    void fields(F&& f) const {
        f("key", key);
        f("down", down);
        f("result", result);
    }
};
/// A vessel got its identifier from the stand-in sound library.
struct SoundVesselId {
    static constexpr const char* name = "GetVesselSoundID3";
    int result = 0;  //!< identifier handed out
    template <class F>
    void fields(F&& f) const {
        f("result", result);
    }
};
/// A vessel set a sound option through the stand-in sound library.
struct SoundOption {
    static constexpr const char* name = "SoundOption3";
    int id = 0, option = 0, value = 0;  //!< as passed
    template <class F>
    void fields(F&& f) const {
        f("id", id);
        f("option", option);
        f("value", value);
    }
};
/// The module used the interface in a way the host refused (unknown handle, bad index...).
struct Misuse {
    static constexpr const char* name = "MISUSE";
    std::string what;  //!< what the host refused and why
    template <class F>
    void fields(F&& f) const {
        f("what", what);
    }
};

}  // namespace call

/// Any one host operation.
using HostCall = std::variant<
    call::VesselConstructed, call::Vessel2Constructed, call::Vessel2Destroyed, call::VesselDestroyed, call::GetHandle,
    call::SetSize, call::SetEmptyMass, call::SetCW, call::SetCrossSections, call::SetPMI, call::AddMesh,
    call::CreatePropellantResource, call::SetPropellantMass, call::GetPropellantMass, call::CreateThruster,
    call::CreateThrusterGroup, call::AddExhaust, call::CreateAnimation, call::AddAnimationComponent, call::SetAnimation,
    call::GetAngularVel, call::SetAngularVel, call::GetPropellantMaxMass, call::SetThrusterLevel,
    call::GetThrusterLevel, call::SetThrusterGroupLevel, call::GetThrusterGroupLevel, call::GetMass, call::GetEmptyMass,
    call::GetGlobalPos, call::GetGlobalVel, call::GetRotationMatrix, call::GetClassConfigItem, call::AddForce,
    call::ParseScenarioLineEx, call::ReadScenarioLine, call::WriteScenarioString, call::DefaultSaveState, call::InitLib,
    call::Date2Int, call::TransformConstructed, call::RotateConstructed, call::TransformDestroyed, call::Callback,
    call::KeyCallback, call::SoundVesselId, call::SoundOption, call::Misuse>;

/// One recorded operation and the vessel that made it (0 for calls outside any vessel).
struct CallEntry {
    int vessel = 0;        //!< serial of the vessel on whose behalf the call came, 0 for none
    HostCall call;         //!< the operation and its arguments
    std::size_t step = 0;  //!< steps the host had taken when it came
    double time = 0.0;     //!< [s] simulation time when it came
};

/// The name an entry is known by in a log and in a filter: the callback's own for a Callback,
/// else the operation's.
std::string_view entryName(const HostCall& c);

/// Every name entryName() can give, each once: the operations', then the callbacks' the host
/// serves, so that a filter naming none of them can be refused.
std::vector<std::string> entryNames();

/// "Name(arg=value, ...)" with numbers in shortest round-trip form.
std::string describe(const HostCall& c);
/// @name A call argument's number as describe() and toJson() write it: the shortest text that
/// reads back exactly, "nan" for every NaN, "inf" and "-inf"
///@{
void appendCallNumber(std::string& out, double v);
void appendCallNumber(std::string& out, float v);
void appendCallNumber(std::string& out, int v);
void appendCallNumber(std::string& out, unsigned v);
///@}
/// describe() of the entry, prefixed with the vessel serial when there is one: "V1 SetSize(size=0.5)".
std::string describe(const CallEntry& e);
/// One JSON object for the entry, fields by name.
std::string toJson(const CallEntry& e);

/// Ordered history of host operations. Recording can be switched off for long runs.
class CallHistory {
public:
    /// Appends one entry when recording is on, stamped with the host's step and time.
    void record(int vessel, HostCall c, std::size_t step = 0, double time = 0.0) {
        if (enabled_ && (only_.empty() || wanted(c))) entries_.push_back(CallEntry{vessel, std::move(c), step, time});
    }
    /// Keeps only entries whose entryName() is one of `names`; empty keeps every entry.
    void keepOnly(std::vector<std::string> names) { only_ = std::move(names); }
    void setEnabled(bool on) { enabled_ = on; }                         //!< turn recording on or off
    bool enabled() const { return enabled_; }                           //!< whether calls are being recorded
    void clear() { entries_.clear(); }                                  //!< forget everything recorded so far
    std::size_t size() const { return entries_.size(); }                //!< number of entries
    const std::vector<CallEntry>& entries() const { return entries_; }  //!< all entries, in order

    /// The entry at `index`, which must be of type T (a clear error otherwise).
    template <class T>
    const T& at(std::size_t index) const {
        if (index >= entries_.size())
            throw std::out_of_range("call " + std::to_string(index) + " requested, only " +
                                    std::to_string(entries_.size()) + " recorded");
        const T* p = std::get_if<T>(&entries_[index].call);
        if (!p)
            throw std::logic_error("call " + std::to_string(index) + " is " + describe(entries_[index].call) +
                                   ", not " + T::name);
        return *p;
    }
    /// Number of entries of type T, optionally only those of one vessel.
    template <class T>
    std::size_t count(int vessel = -1) const {
        std::size_t n = 0;
        for (const auto& e : entries_)
            if (std::holds_alternative<T>(e.call) && (vessel < 0 || e.vessel == vessel)) ++n;
        return n;
    }
    /// All entries of type T, in order, optionally only those of one vessel.
    template <class T>
    std::vector<T> all(int vessel = -1) const {
        std::vector<T> out;
        for (const auto& e : entries_)
            if (const T* p = std::get_if<T>(&e.call); p && (vessel < 0 || e.vessel == vessel)) out.push_back(*p);
        return out;
    }
    /// Index of the first entry of type T at or after `from`, or size() when there is none.
    template <class T>
    std::size_t find(std::size_t from = 0) const {
        for (std::size_t i = from; i < entries_.size(); ++i)
            if (std::holds_alternative<T>(entries_[i].call)) return i;
        return entries_.size();
    }
    /// describe() of every entry, in order.
    std::vector<std::string> lines() const;

private:
    bool wanted(const HostCall& c) const;
    std::vector<CallEntry> entries_;  //!< the history, oldest first
    bool enabled_ = true;             //!< whether record() keeps entries
    std::vector<std::string> only_;   //!< names kept, or empty for all
};

}  // namespace vh
