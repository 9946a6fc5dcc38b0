// The headless host: loads vessel modules, creates and destroys their vessels, calls the
// callbacks in the host's order, keeps the state the vessels set, and records every host
// operation they make.
//
// Room: core. Uses: base, binary, calls, formats, io, physics.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <vesselhost/host_interface.h>
#include "base/geometry.h"
#include "base/host_error.h"
#include "calls/calls.h"
#include "core/fleet.h"
#include "formats/scenario.h"
#include "physics/rigid_body.h"

namespace vh {

/// A step left a vessel's state (position, velocity, attitude, angular velocity or a mass) not
/// finite: flown on, it would be saved as NaN. The run fails; the input may have been sound.
class StateError : public HostError {
public:
    using HostError::HostError;
};

class Host;
class Module;
class Vessel;
struct ScenarioStream;

/// A module's code threw out of a call the host made into it; what() names the vessel, the
/// callback and the simulation time.
class ModuleError : public std::runtime_error {
public:
    /// `what` is the exception's own message, or null when it was not a std::exception.
    ModuleError(const Vessel& v, const char* callback, double time, const char* what);
    /// The same for an entry point called outside any vessel, such as GetModuleVersion.
    ModuleError(const Module& m, const char* entryPoint, const char* what);
};

/// Something in the input that the host took but that may not be what was meant.
struct InputWarning {
    std::string file;      //!< file it is in
    std::size_t line = 0;  //!< 1-based line, 0 for the whole file
    std::string message;   //!< what is odd about it
};

/// A call of a module that the host refused, or took though it breaks a rule of the interface,
/// kept whether or not calls are recorded.
struct MisuseNote {
    int vessel = 0;          //!< serial of the vessel, 0 when none was being served
    std::string vesselName;  //!< its name, empty when none
    std::string call;        //!< the host call or callback that was misused
    std::string message;     //!< what the host refused and why
    std::size_t step = 0;    //!< steps taken when it happened
    double time = 0.0;       //!< [s] simulation time when it happened
    bool kept = false;       //!< the host took the call all the same (a state outside 0..1, a NaN saved)
};

/// Marks, while it lives, the records the host keeps of a module's call on this thread (a misuse
/// note, a call's entry), which outlive the call: a watch of the heap then counts the module's
/// own blocks alone.
class HostRecords {
public:
    HostRecords();
    ~HostRecords();
    HostRecords(const HostRecords&) = delete;
    HostRecords& operator=(const HostRecords&) = delete;
    /// Whether one lives on this thread.
    static bool keeping();
};

/// How much the vessels of a class set up. The lists of its next vessel are made that large at
/// once rather than grown element by element, a heap block and a copy each time: vessels of a
/// class mostly set up alike.
struct VesselShape {
    std::size_t meshes = 0, propellants = 0, thrusters = 0, groups = 0, exhausts = 0, components = 0;
    std::size_t setupBytes = 0;                    //!< of the set-up records of the vessel that had the most
    std::vector<std::size_t> animationComponents;  //!< components of each animation
    /// Grows to hold `v`'s set-up too.
    void include(const Vessel& v);
    /// Components of animation `id` so far, 0 for an animation no vessel had.
    std::size_t componentsOf(std::size_t id) const {
        return id < animationComponents.size() ? animationComponents[id] : 0;
    }
};

/// A vessel module loaded into the process by file name.
class Module {
public:
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::filesystem::path& path() const { return path_; }  //!< file it was loaded from
    const std::string& name() const { return name_; }            //!< file name without folder and suffix
    int version() const;                                         //!< what GetModuleVersion returns now
    void* instance() const { return handle_; }                   //!< the loader's handle of the module
    /// Calls the module's ovcExit directly, as the host does when it ends a vessel; for tests
    /// of the entry point itself (a null pointer, say).
    void exit(VESSEL* vessel) const;
    /// Instances the module passed to InitLib while it attached (one per attach, normally).
    const std::vector<const void*>& initLibCalls() const { return initLibCalls_; }
    /// What its vessels set up so far, the most of each.
    const VesselShape& shape() const { return shape_; }

private:
    friend class Host;
    friend void noteInitLib(const void* instance);
    Module() = default;

    using InitFn = VESSEL* (*)(OBJHANDLE, int);
    using ExitFn = void (*)(VESSEL*);
    using VersionFn = int (*)();

    Host* host_ = nullptr;                   //!< host that loaded it
    std::filesystem::path path_;             //!< as given to the loader
    std::string name_;                       //!< stem of the file name
    void* handle_ = nullptr;                 //!< loader handle
    InitFn ovcInit_ = nullptr;               //!< vessel factory
    ExitFn ovcExit_ = nullptr;               //!< vessel destroyer
    VersionFn getModuleVersion_ = nullptr;   //!< version query
    std::vector<const void*> initLibCalls_;  //!< InitLib arguments seen during attach
    VesselShape shape_;
};

/// One propellant resource of a vessel. Its capacity and mass are in the host's fleet, with the
/// other per-step state: Vessel::tank reaches them.
struct Propellant {
    int serial = 0;         //!< 1-based, in creation order: its place among the vessel's tanks
    double efficiency = 1;  //!< fuel efficiency factor
};

/// One thruster of a vessel.
struct Thruster {
    int serial = 0;                  //!< 1-based, in creation order
    Vec3 pos;                        //!< [m] position in the vessel frame
    Vec3 dir;                        //!< thrust direction, unit vector
    double maxThrust = 0;            //!< [N] in vacuum
    Propellant* resource = nullptr;  //!< feeding resource, or none
    double isp = 0;                  //!< [m/s] vacuum specific impulse
    double ispRef = 0;               //!< [m/s] specific impulse at pRef
    double pRef = 0;                 //!< [Pa] reference pressure
    /// Throttle 0..1. Set it through Vessel::setGroupLevel or Vessel::cutThrusters, which tell
    /// the dynamics whether any thruster is open.
    double level = 0;
};

/// A logical group of thrusters; the host copies the member list.
struct ThrusterGroup {
    int serial = 0;                  //!< 1-based, in creation order
    int type = 0;                    //!< THGROUP_TYPE number
    std::vector<Thruster*> members;  //!< in list order
};

/// A visual exhaust attached to a thruster.
struct Exhaust {
    unsigned id = 0;               //!< identifier returned to the vessel
    Thruster* thruster = nullptr;  //!< owning thruster
    double lscale = 0;             //!< length scale
    double wscale = 0;             //!< width scale
    SURFHANDLE texture = nullptr;  //!< texture, null for the default
};

/// A mesh added to the vessel.
struct MeshEntry {
    std::string name;            //!< mesh name as given by the vessel
    std::optional<Vec3> offset;  //!< [m] offset, when one was given
};

/// One component of an animation: a transform acting over a range of the state.
struct AnimComponent {
    int serial = 0;                         //!< 1-based, in creation order over the vessel
    unsigned anim = 0;                      //!< animation it belongs to
    double state0 = 0;                      //!< state where it starts acting
    double state1 = 0;                      //!< state where it has acted fully
    MGROUP_TRANSFORM* transform = nullptr;  //!< kept, not copied: owned by the module
    AnimComponent* parent = nullptr;        //!< moves this component along, or none
};

/// An animation: a state and the components it drives.
struct Animation {
    double initial = 0;                      //!< state at creation
    double state = 0;                        //!< state last set
    std::vector<AnimComponent*> components;  //!< in creation order
};

/// The physical make-up a vessel gave the host that no step reads; the empty mass and the
/// inertia are in the host's fleet (Vessel::emptyMass, Vessel::pmi).
struct PhysicalSetup {
    double size = 0;             //!< [m] mean radius
    std::array<double, 4> cw{};  //!< drag coefficients: +z, -z, x, y
    Vec3 crossSections;          //!< [m^2]
};

/// Ends a record made in its vessel's memory for set-up records, which goes with the vessel.
struct EndInPlace {
    template <class T>
    void operator()(T* p) const noexcept {
        p->~T();
    }
};
/// One of a vessel's set-up records (a propellant resource, a thruster, a group, a component).
/// They lie together in memory the vessel keeps for them, a block or a few for all its records
/// instead of a heap block each: a fleet of ten thousand vessels makes and ends, and steps
/// through, hundreds of thousands of them.
template <class T>
using SetupRecord = std::unique_ptr<T, EndInPlace>;

/// The host's record of one vessel; its address is the vessel's OBJHANDLE. What a step reads
/// of it is in the host's fleet, at the vessel's index.
class Vessel {
    // These and `propellants` first: what a step's host calls read of the record is then all in
    // its first cache line.
    FleetSlot* slot_ = nullptr;       //!< its slot in the host's fleet
    physics::Tank* tanks_ = nullptr;  //!< its first tank in the fleet's pool
    Host* host_ = nullptr;
    std::size_t index_ = 0;  //!< its place in the fleet and among the host's vessels

public:
    std::vector<SetupRecord<Propellant>> propellants;  //!< in creation order

    Vessel(const Vessel&) = delete;
    Vessel& operator=(const Vessel&) = delete;
    ~Vessel();

    /// A new set-up record of the vessel, value-initialised, in its memory for them.
    template <class T>
    SetupRecord<T> makeRecord() {
        return SetupRecord<T>(new (setupMemory_.allocate(sizeof(T), alignof(T))) T{});
    }

    int serial() const { return serial_; }                       //!< 1-based, in creation order
    const std::string& name() const { return name_; }            //!< vessel name
    const std::string& className() const { return className_; }  //!< class (module) name
    Module& module() const { return *module_; }                  //!< module that made it
    Host& host() const { return *host_; }                        //!< host that owns it
    OBJHANDLE handle() const;                                    //!< the handle given to the module
    VESSEL* vesselPart() const { return vesselPart_; }           //!< what ovcInit returned
    /// Address where the VESSEL2 part was constructed, i.e. where the whole object begins.
    const void* objectAddress() const { return object_; }
    /// "vessel 'NAME' (class CLASS)", made once so that a crash handler, which may not build
    /// text, can name the vessel.
    const std::string& label() const { return label_; }

    /// @name State the vessel set up
    ///@{
    PhysicalSetup physical;                              //!< size, drag, cross sections
    std::vector<MeshEntry> meshes;                       //!< in index order
    std::vector<SetupRecord<Thruster>> thrusters;        //!< in creation order
    std::vector<SetupRecord<ThrusterGroup>> groups;      //!< in creation order
    std::vector<Exhaust> exhausts;                       //!< in creation order
    std::vector<Animation> animations;                   //!< indexed by identifier
    std::vector<SetupRecord<AnimComponent>> components;  //!< in creation order
    std::vector<std::string> unknownLines;               //!< scenario lines no one took, as read
    ///@}
    /// Forces and torques [N], [N m] its module added for the next step, vessel frame; kept out
    /// of the fleet, whose slots a step streams through, as few vessels have any.
    physics::Loads addedLoads;

    /// @name State the vessel set up that steps read and write, in the host's fleet
    ///@{
    Vec3& angularVelocity() { return slot_->body.omega; }  //!< [rad/s] about the vessel's own axes
    const Vec3& angularVelocity() const { return slot_->body.omega; }
    Vec3& position() { return slot_->body.pos; }  //!< [m] centre of mass, inertial frame
    const Vec3& position() const { return slot_->body.pos; }
    Vec3& velocity() { return slot_->body.vel; }  //!< [m/s] inertial frame
    const Vec3& velocity() const { return slot_->body.vel; }
    physics::Quat& attitude() { return slot_->body.att; }  //!< rotates vessel-frame vectors into the inertial frame
    const physics::Quat& attitude() const { return slot_->body.att; }
    double& emptyMass() { return slot_->mass.emptyMass; }  //!< [kg]
    double emptyMass() const { return slot_->mass.emptyMass; }
    Vec3& pmi() { return slot_->mass.pmi; }  //!< [m^2] principal moments of inertia per unit mass
    const Vec3& pmi() const { return slot_->mass.pmi; }
    /// Capacity and mass [kg] of one of this vessel's propellant resources.
    physics::Tank& tank(const Propellant& p) { return tank(static_cast<std::size_t>(p.serial - 1)); }
    const physics::Tank& tank(const Propellant& p) const { return tank(static_cast<std::size_t>(p.serial - 1)); }
    physics::Tank& tank(std::size_t i) { return tanks_[i]; }  //!< the same by place among its resources
    const physics::Tank& tank(std::size_t i) const { return tanks_[i]; }
    /// Whether a step calls the vessel's clbkPreStep: when its class has one of its own, or the
    /// host cannot tell. The host's own does nothing, and a step passes over it.
    bool ownPreStep() const { return slot_->ownPreStep; }
    /// Place among the vessel's resources of the one behind a handle; npos when not this vessel's.
    std::size_t propellantIndex(PROPELLANT_HANDLE h) const {
        for (std::size_t i = 0; i < propellants.size(); ++i)
            if (reinterpret_cast<PROPELLANT_HANDLE>(propellants[i].get()) == h) return i;
        return npos;
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);  //!< see propellantIndex
    ///@}

    /// State of animation `anim`; NaN when there is no such animation.
    double animationState(unsigned anim) const;
    /// Rigid transform of one mesh group at the present animation states. Components apply
    /// in creation order, each after its parent chain has carried it (child first, then parent).
    /// A NaN state poses like 0; states beyond a range act fully or not at all.
    Affine groupPose(unsigned mesh, unsigned group) const;
    /// Transform of a component at the present states: its own rotation, then its parents'.
    Affine componentPose(const AnimComponent& c) const;
    /// Fraction 0..1 of its motion that a component shows at animation state `state`.
    static double componentFraction(const AnimComponent& c, double state);

    /// Looks up host objects by the handle a module passed; null when not this vessel's.
    Propellant* findPropellant(PROPELLANT_HANDLE h) const;
    Thruster* findThruster(THRUSTER_HANDLE h) const;                  //!< see findPropellant
    AnimComponent* findComponent(ANIMATIONCOMPONENT_HANDLE h) const;  //!< see findPropellant

    /// Total mass [kg]: empty mass plus all propellant.
    double mass() const;
    /// Sets every thruster of the group of `type` to `level` (0..1); false when there is no such group.
    bool setGroupLevel(int type, double level);
    /// Sets every thruster to level 0.
    void cutThrusters();
    /// Sets one thruster to `level` (0..1), as setGroupLevel sets each of a group's.
    void setThrusterLevel(Thruster& t, double level);
    /// Adds force `f` [N] acting at `r` [m], both in the vessel frame, to the next step only.
    void addForce(const Vec3& f, const Vec3& r);
    /// The thrusters from the first open one to the last, in creation order; empty while none is
    /// open. A group is made of consecutive thrusters, so a burn of one passes over no others.
    std::span<const SetupRecord<Thruster>> openThrusters() const {
        return {thrusters.data() + openBegin_, openEnd_ - openBegin_};
    }
    /// Group behind a handle a module passed; null when not this vessel's.
    ThrusterGroup* findGroup(THGROUP_HANDLE h) const;

    /// Scenario block being read or written by the callback under way, if any.
    void* activeStream() const { return activeStream_; }
    /// Whether ovcExit is ending the vessel now, when what its module frees may still be in its use.
    bool exiting() const { return exiting_; }
    /// Whether its last save called VESSEL2::clbkSaveState, which writes the host's own lines
    /// (POS, VEL, ATTITUDE...); true before its first save.
    bool lastSaveCalledDefault() const { return defaultSaved_; }
    /// Whether VESSEL2::clbkPostCreation ran at its creation: its class has no clbkPostCreation
    /// of its own, or one that calls VESSEL2's.
    bool defaultPostCreationRan() const { return defaultPostCreation_; }

    /// Thruster group of a type, or null.
    ThrusterGroup* group(int type) const;
    /// Propellant mass of the resource with 1-based serial, for scenario lines and traces.
    Ref ref(const Propellant* p) const { return {'P', p ? p->serial : 0}; }

private:
    friend class Host;
    friend class Fleet;
    friend class ::VESSEL;
    friend class ::VESSEL2;
    /// `setupBytes`: room for the set-up records set aside at once, 0 for the default.
    explicit Vessel(std::size_t setupBytes);

    std::pmr::monotonic_buffer_resource setupMemory_;  //!< where the set-up records lie

    int serial_ = 0;
    std::string name_, className_;
    std::string label_;  //!< see label()
    Module* module_ = nullptr;
    VESSEL* vesselPart_ = nullptr;           //!< returned by ovcInit
    const void* constructedPart_ = nullptr;  //!< recorded by the VESSEL constructor
    const void* object_ = nullptr;           //!< recorded by the VESSEL2 constructor
    bool destroyed_ = false;                 //!< the VESSEL destructor has run
    bool destroyed2_ = false;                //!< the VESSEL2 destructor has run
    bool exiting_ = false;                   //!< ovcExit is under way for it
    bool defaultSaved_ = true;               //!< see lastSaveCalledDefault()
    bool defaultPostCreation_ = false;       //!< see defaultPostCreationRan()
    void* activeStream_ = nullptr;           //!< scenario stream of the callback under way, if any
    std::size_t openBegin_ = 0;              //!< index of the first open thruster (0 when none is)
    std::size_t openEnd_ = 0;                //!< one past the last open thruster's index (0 when none is)
    /// Adds a propellant resource's capacity and mass to the fleet; returns its place. The
    /// resource's record is the caller's to add.
    std::size_t addTank(physics::Tank t);
    /// Recomputes whether some thruster's level is above 0, and which are the first and the last
    /// that are. While none is, a step reads no thruster at all: in a fleet at rest the thruster
    /// records would otherwise be most of what a step touches.
    void noteThrusterLevels();
};

/// Where a transform was constructed: the host serving then (0 for none) and the serial it gave.
struct TransformBirth {
    std::uint64_t host = 0;  //!< Host id, unique in the process
    int serial = 0;          //!< that host's serial of it
    /// Animation components ever asked of it, of any vessel of any host; not lessened when their
    /// vessel ends. A transform freed with no more of them than its own vessel's needs no look
    /// at the other vessels' components.
    std::uint32_t components = 0;
};

/// Options that shape a Host.
struct HostOptions {
    bool recordCalls = true;  //!< keep the call history (off for long runs)
    /// Integrate each vessel's motion, rotation and propellant between the callbacks. Off, the
    /// host keeps every value exactly as last set: the rate a vessel writes is the rate it reads.
    bool dynamics = true;
    double startMjd = 60000.0;  //!< [days] modified Julian date at the start
    /// With recordCalls, the host's own calls into the modules (callbacks, ovcInit, ovcExit and
    /// what a key callback answered) are entries too, so that a log tells when each call came.
    bool recordCallbacks = false;
};

/// The headless host. Owns its modules and vessels; destroys the vessels (ovcExit) before it
/// unloads the modules.
class Host {
public:
    explicit Host(HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    /// Loads a vessel module by file name and resolves ovcInit, ovcExit and GetModuleVersion.
    /// Loading the same file again returns the module already loaded.
    /// Throws HostError naming the file and, for a missing export, the symbol.
    Module& loadModule(const std::filesystem::path& file);
    /// Loads a library for the whole process (e.g. the sound library) before any vessel exists.
    /// Returns the loader's handle; the library stays loaded until the host ends.
    void* preloadLibrary(const std::filesystem::path& file);

    /// The whole creation sequence: ovcInit, clbkSetClassCaps, clbkLoadStateEx when
    /// `state` is given, clbkPostCreation.
    Vessel& createVessel(Module& module, const std::string& name, const ScenarioLines* state = nullptr,
                         int flightModel = 1);
    /// The same, the state given as lines apart, as saveState gives them.
    Vessel& createVessel(Module& module, const std::string& name, const std::vector<std::string>* state,
                         int flightModel = 1);

    /// @name The creation sequence one call at a time, for tests that look in between
    ///@{
    Vessel& constructVessel(Module& module, const std::string& name, int flightModel = 1);  //!< ovcInit
    void setClassCaps(Vessel& v, FILEHANDLE cfg = nullptr);                                 //!< clbkSetClassCaps
    void loadState(Vessel& v, const ScenarioLines& lines);                                  //!< clbkLoadStateEx
    void postCreation(Vessel& v);                                                           //!< clbkPostCreation
    ///@}

    /// Ends a vessel with ovcExit and forgets it.
    void destroyVessel(Vessel& v);

    /// One simulation step of `dt` seconds for every vessel: clbkPreStep, the host's own
    /// state update, then clbkPostStep with the new time. The host's own clbkPreStep does
    /// nothing, so a vessel whose class has none of its own is not called for it, except
    /// while callbacks are recorded. Throws std::invalid_argument for a
    /// negative or non-finite `dt`, before any vessel sees it, and StateError, with the clock
    /// advanced and before any clbkPostStep, when the update left a vessel's state not finite.
    void step(double dt);
    /// A buffered key event; returns what the vessel's callback returned.
    int key(Vessel& v, DWORD code, bool pressed, const std::array<char, 256>* keyboard = nullptr);
    /// The vessel's block of scenario lines as clbkSaveState writes it into a save, even
    /// lines that a save refuses.
    std::vector<std::string> saveState(Vessel& v);

    /// Finds the module file of a vessel class.
    using ModuleResolver = std::function<std::filesystem::path(const std::string& className)>;
    /// Sets the time and creates every vessel of a scenario, each from its own block, in file
    /// order. Throws ScenarioError naming the vessel's line for a class without a module, and
    /// the line for a malformed line of one of the host's own keys, before any vessel is made.
    /// Lines no one takes are kept for the save and each gets a warning. All or nothing: when
    /// it throws, the vessels it made are ended again (ovcExit, newest first) and the time,
    /// date, warnings and misuse notes are as they were before the call.
    void load(const Scenario& scenario, const ModuleResolver& resolve, const std::string& file = "scenario");
    /// load() of a scenario the caller is done with: each vessel's lines are freed once the
    /// vessel is made from them (its name, class and first line stay), so that a large fleet's
    /// parsed file and its vessels are never all in memory at once.
    void load(Scenario&& scenario, const ModuleResolver& resolve, const std::string& file = "scenario");
    /// The scenario as it stands, saved in one pass: the time, then each vessel's block, which its
    /// clbkSaveState writes straight into the file's text. Every save of the host is this one; a
    /// text that would not read back as saved carries its fault (see SavedScenario).
    SavedScenario save();
    /// The text of save(). Throws std::runtime_error as formatScenario does, for the first vessel
    /// whose name, class or line would not read back as it is.
    std::string saveText();
    /// Writes saveText() to `file` atomically: to a temporary file beside it, then renamed over
    /// it, so that a failed write leaves any earlier file whole; a text refused leaves it untouched.
    void saveFile(const std::filesystem::path& file);

    bool recordsCallbacks() const { return calls_.enabled() && options_.recordCallbacks; }  //!< see HostOptions
    double simTime() const { return simTime_; }                                             //!< [s] since the start
    double mjd() const;                                                                     //!< [days] at simTime()
    std::size_t stepCount() const { return steps_; }                                        //!< steps taken
    const std::vector<std::unique_ptr<Vessel>>& vessels() const { return vessels_; }        //!< live vessels
    Vessel* findVessel(const std::string& name) const;                                      //!< by name, or null
    CallHistory& calls() { return calls_; }                                                 //!< the host-call history
    const CallHistory& calls() const { return calls_; }                                     //!< the host-call history

    /// Warnings about the scenario loaded, one per line concerned, in file order.
    const std::vector<InputWarning>& warnings() const { return warnings_; }
    /// Follows the stand-in sound library loaded as `library` (see preloadLibrary): while
    /// callbacks are recorded, what a call into a module asked of it is recorded after that
    /// call. Does nothing for a library without the stand-in's read-back functions.
    void watchSoundLibrary(void* library);
    /// Records the sound library's calls since the last look, on behalf of `v`.
    void recordSoundCalls(const Vessel& v) {
        if (soundOptionCalls_ && recordsCallbacks()) recordNewSoundCalls(v);
    }

    /// Sets the items of the class config of `className` that its vessels read by key; a class
    /// without any reads none.
    void setClassItems(const std::string& className, std::vector<std::pair<std::string, std::string>> items) {
        classItems_[className] = std::move(items);
    }
    /// The text of item `key` of the class config of `className`, or null when there is none.
    const std::string* classItem(const std::string& className, std::string_view key) const;

    /// Misuse of the interface so far, in order; kept even when calls are not recorded.
    const std::vector<MisuseNote>& misuse() const { return misuse_; }
    /// Notes a refused call (and records it when recording is on). `callName` defaults to the
    /// first word of `what`, which names the call; `kept` when the host took the call all the same.
    void noteMisuse(const Vessel* v, std::string what, std::string callName = {}, bool kept = false);

    /// Records a call; used by the host interface functions. With recording off nothing is
    /// built: the entry's variant, not the call, is most of what a host call would cost.
    template <class Call>
    void record(const Vessel* v, Call&& c) {
        if (calls_.enabled()) [[unlikely]]
            keep(v, std::forward<Call>(c));
    }
    /// The same, the call made by `make` only when it is kept: a call built before the test
    /// is stored to the stack for nothing while recording is off, which the calls a step makes
    /// of every vessel should not pay.
    template <class Make>
    void recordMade(const Vessel* v, Make&& make) {
        if (calls_.enabled()) [[unlikely]]
            keep(v, make());
    }
    /// The birth of a transform constructed while this host serves: this host's next serial.
    TransformBirth bearTransform() { return {id_, nextTransformSerial_++, 0}; }
    /// This host's serial of a live transform born as `birth`. Transforms are numbered in the
    /// order the host first sees them, so that histories compare equal between runs: one born
    /// while it served has the serial of its birth, one born elsewhere (a module's shared
    /// transforms, made while another host served) gets the next at first sight, until
    /// `forget` ends it at its destruction.
    Ref transformRef(const void* transform, TransformBirth birth, bool forget = false);

private:
    friend class CallIntoModule;
    friend class Vessel;
    /// The recording half of record(), out of line so that a call with recording off does not
    /// pay for the frame that building an entry needs.
    template <class Call>
    __attribute__((noinline)) void keep(const Vessel* v, Call&& c) {
        const HostRecords records;
        calls_.record(v ? v->serial() : 0, HostCall(std::forward<Call>(c)), steps_, simTime_);
    }
    /// What a failed load puts back: the host as it was before the load began.
    struct LoadUndo {
        std::size_t vessels;        //!< live vessels before the load
        int nextSerial;             //!< the serial the next vessel would get
        double simTime, epochTime;  //!< [s]
        double runStart;            //!< [s]
        std::size_t runSteps;       //!< steps of the run of equal steps
        double runDt;               //!< [s]
        double startMjd;            //!< [days]
        std::vector<InputWarning> warnings;
        std::vector<MisuseNote> misuse;
    };
    /// The host as it stands, for rollBack.
    LoadUndo undoPoint() const;
    /// Ends the vessels made since `undo` was taken and puts the rest of it back.
    void rollBack(const LoadUndo& undo);
    /// load() without the way back: sets the time and makes the vessels.
    /// load(): `release`, each vessel's lines are freed once it is made.
    void load(const Scenario& scenario, const ModuleResolver& resolve, const std::string& file, Scenario* release);
    /// Asks the cache for what serving the vessel `i` places on will read.
    void prefetchAhead(std::size_t i) const;
    void loadVessels(const Scenario& scenario, const ModuleResolver& resolve, const std::string& file,
                     Scenario* release);
    /// Warns of each line of `sv` that the vessel left to the host and the host did not know.
    void warnUnknownLines(const Vessel& v, const ScenarioVessel& sv, const std::string& file);
    void recordNewSoundCalls(const Vessel& v);
    /// Calls the vessel's clbkSaveState, which writes into `s`.
    void saveInto(Vessel& v, ScenarioStream& s);
    /// Writes the vessel's block into `out`: its name and class, and what its clbkSaveState writes.
    void saveBlock(Vessel& v, ScenarioTextWriter& out);
    std::string lineBuffer_;  //!< of the scenario line a load gave its vessel last, kept for the next load
    using CountFn = int (*)();
    using OptionCallFn = int (*)(int, int*, int*, int*);
    CountFn soundVessels_ = nullptr;                       //!< the stand-in's StandInSoundVesselCount
    CountFn soundOptionCalls_ = nullptr;                   //!< its StandInSoundOptionCallCount
    OptionCallFn soundOptionCall_ = nullptr;               //!< its StandInSoundOptionCall
    int soundVesselsSeen_ = 0, soundOptionCallsSeen_ = 0;  //!< recorded so far
    HostOptions options_;
    CallHistory calls_;
    std::vector<std::unique_ptr<Module>> modules_;
    std::vector<void*> preloaded_;
    std::vector<std::unique_ptr<Vessel>> vessels_;  //!< each at its index, as in fleet_
    Fleet fleet_;
    std::vector<physics::Thruster> thrusterScratch_;  //!< the dynamics' view of one vessel's open thrusters
    /// Advances the position, velocity, attitude, rates and propellant of one vessel by `dt` seconds.
    void integrate(FleetSlot& s, double dt);
    /// Drops the record and the slot of the vessel last constructed.
    void dropNewest();
    int nextSerial_ = 1;
    std::uint64_t id_;  //!< this host's among all hosts of the process, never reused
    /// Serials of the live transforms born elsewhere that this host has seen, by address.
    std::unordered_map<const void*, int> foreignTransforms_;
    int nextTransformSerial_ = 1;
    std::vector<MisuseNote> misuse_;
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> classItems_;  //!< by class
    std::vector<InputWarning> warnings_;
    double simTime_ = 0;
    double runStart_ = 0;       //!< [s] time at the start of the present run of equal steps
    std::size_t runSteps_ = 0;  //!< steps of that run
    double runDt_ = -1.0;       //!< [s] their length; negative before the first step
    double epochTime_ = 0;      //!< [s] simulation time at which options_.startMjd holds
    std::size_t steps_ = 0;
};

class AddonTree;
/// Finds each class's module in `tree`, handing `host` the items of the class's config for its
/// vessels to read by key; `tree` must outlive what it returns.
Host::ModuleResolver treeResolver(Host& host, const AddonTree& tree);

/// Whether `t` is a transform object that is alive (constructed and not yet destroyed).
bool transformAlive(const MGROUP_TRANSFORM* t);

}  // namespace vh
