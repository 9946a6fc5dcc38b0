// vesselhost in process: load a vessel module, create its vessels, step them, press keys,
// set thruster levels, save and load scenarios, run scripts, and read back every host call
// the module made. The API a module's tests are written against; C++17, and nothing of the
// host's own workings shows through it.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <vesselhost/host_interface.h>
#include <vesselhost/version.h>

namespace vesselhost {

/// Every failure the host reports: a module that does not load, bad scenario or script text
/// (what() reads "FILE:LINE: what is wrong"), a vessel that no longer exists, a bad step.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What shapes a Host.
struct Options {
    bool recordCalls = true;  //!< keep the call history (off for long runs)
    /// Integrate each vessel's motion, rotation and propellant between the callbacks. Off, the
    /// host keeps every value exactly as the vessel last set it.
    bool dynamics = true;
    double startMjd = 60000.0;  //!< [days] modified Julian date at simulation time 0
};

/// One argument of a recorded host call, as the history prints it.
struct Argument {
    std::string name;   //!< e.g. "state"
    std::string value;  //!< e.g. "0.05", "true", "\"MAG\"", "(0,0,1)", "P1" for a handle, "null"
};

/// One host operation that a module made, in the order they were made.
struct Call {
    int vessel = 0;                   //!< serial of the vessel that made it, 0 for none
    std::string name;                 //!< operation: "SetAnimation", "oapiWriteScenario_string", "MISUSE"...
    std::vector<Argument> arguments;  //!< in the operation's own order
    std::string text;                 //!< the whole call: "SetAnimation(anim=0, state=0.05, result=true)"

    /// The printed value of argument `name`; throws Error when the call has none of that name.
    const std::string& argument(const std::string& name) const;
    /// Argument `name` read as a number; throws Error when it is missing or not a number.
    double number(const std::string& name) const;
    /// Argument `name` read as a vector, "(x,y,z)"; throws Error when it is missing or not one.
    VECTOR3 vector(const std::string& name) const;
};

/// Whether `history` holds calls matching `expected` in that order, other calls allowed in
/// between. A pattern is an operation name ("SetAnimation"), or a name with some of its
/// arguments ("SetAnimation(anim=1, state=0.05)"); numbers compare by value. Returns an empty
/// string when all match, else what did not match and the history around it.
std::string unmatchedCalls(const std::vector<Call>& history, const std::vector<std::string>& expected);

/// Modifier keys held with a key event.
struct Modifiers {
    bool ctrl = false;   //!< left Ctrl
    bool shift = false;  //!< left Shift
    bool alt = false;    //!< left Alt
};

/// A key event's key: its scan code and the modifiers held.
struct Key {
    DWORD code = 0;       //!< scan code, set 1 (OAPI_KEY_*)
    Modifiers modifiers;  //!< held with it
    /// A key as scripts name it: "K", "SPACE", "F1", "0x25", with "Ctrl+", "Shift+", "Alt+" in
    /// front. Throws Error for a name that is no key.
    static Key parse(const std::string& name);
};

/// The names a module file exports, sorted, as `vesselhost check` lists them: the defined
/// dynamic symbols of a 64-bit ELF object, or the export table of a PE DLL. Throws Error naming
/// the file for a file of neither kind, or one damaged or cut short.
std::vector<std::string> moduleExports(const std::filesystem::path& file);

/// A module loaded into a Host.
struct Module {
    std::string name;            //!< file name without folder and suffix
    std::filesystem::path path;  //!< file it was loaded from
    int version = 0;             //!< what its GetModuleVersion returned at load
};

/// One thruster as the vessel set it up, and its level now.
struct Thruster {
    VECTOR3 pos{};         //!< [m] position, vessel frame
    VECTOR3 dir{};         //!< thrust direction, vessel frame
    double maxThrust = 0;  //!< [N] in vacuum
    int propellant = 0;    //!< 1-based place of its resource among the vessel's, 0 for none
    double isp = 0;        //!< [m/s] vacuum specific impulse
    double ispRef = 0;     //!< [m/s] specific impulse at pRef
    double pRef = 0;       //!< [Pa] reference pressure
    double level = 0;      //!< 0..1 now
};

/// One thruster group as the vessel set it up.
struct ThrusterGroup {
    int type = 0;                //!< THGROUP_TYPE number
    std::vector<int> thrusters;  //!< 1-based places of its members among the vessel's thrusters, in list order
};

/// One exhaust as the vessel set it up.
struct Exhaust {
    int thruster = 0;   //!< 1-based place of its thruster among the vessel's
    double lscale = 0;  //!< length scale
    double wscale = 0;  //!< width scale
};

/// The mesh-group transform an animation component holds, as it reads now.
struct Transform {
    /// MGROUP_TRANSFORM::NULLTRANSFORM or ROTATE, as Type() says; -1 once the module destroyed it.
    int kind = -1;
    UINT mesh = 0;             //!< mesh index
    std::vector<UINT> groups;  //!< group indices
    VECTOR3 ref{};             //!< [m] point on the rotation axis (ROTATE only)
    VECTOR3 axis{};            //!< rotation axis (ROTATE only)
    double angle = 0;          //!< [rad] rotation at the end of the range (ROTATE only)
};

/// One component of an animation as the vessel set it up.
struct AnimationComponent {
    UINT animation = 0;   //!< animation identifier
    double state0 = 0;    //!< state where it starts acting
    double state1 = 0;    //!< state where it has acted fully
    int parent = 0;       //!< 1-based place of its parent among the vessel's components, 0 for none
    Transform transform;  //!< what it moves
};

/// A rigid pose of a mesh group: a point p of the mesh goes to rotation * p + offset.
struct Pose {
    MATRIX3 rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};  //!< rotation part
    VECTOR3 offset{};                             //!< [m] translation part
};

class Host;

/// A vessel of a Host, found by its serial on every use: once the vessel is destroyed, every
/// member throws Error rather than touching a vessel that is gone. It must not outlive its Host.
class Vessel {
public:
    int serial() const { return serial_; }  //!< 1-based, in creation order over the host
    std::string name() const;               //!< vessel name
    std::string className() const;          //!< vessel class
    bool alive() const;                     //!< whether the vessel still exists

    /// A key press (or release) through clbkConsumeBufferedKey with the modifiers held in the
    /// keyboard state; returns what the callback returned (1: the vessel took the key).
    int key(DWORD code, bool pressed = true, Modifiers modifiers = {}) const;
    /// A key by name, as Key::parse reads it: key("Ctrl+K").
    int key(const std::string& name, bool pressed = true) const;

    /// Sets every thruster of the vessel's group `group` to `level` (0..1); false when the
    /// vessel has no such group. Levels hold until changed.
    bool setThrusterGroupLevel(THGROUP_TYPE group, double level) const;
    void cutThrusters() const;                          //!< every thruster to level 0
    std::vector<double> thrusterLevels() const;         //!< 0..1, in creation order
    std::vector<double> propellantMasses() const;       //!< [kg] in creation order
    double mass() const;                                //!< [kg] empty mass plus propellant
    double emptyMass() const;                           //!< [kg] as the vessel set it
    std::vector<double> propellantCapacities() const;   //!< [kg] in creation order
    std::vector<Thruster> thrusters() const;            //!< in creation order
    std::vector<ThrusterGroup> thrusterGroups() const;  //!< in creation order
    /// Every component of every animation, in creation order over the vessel.
    std::vector<AnimationComponent> animationComponents() const;
    /// Scenario lines of the vessel that neither it nor the host took, kept for its save as read.
    std::vector<std::string> unknownLines() const;
    /// Pose of group `group` of mesh `mesh` at the present animation states: the identity for a
    /// group no animation moves.
    Pose groupPose(UINT mesh, UINT group) const;
    std::size_t animationCount() const;       //!< animations created
    double animationState(UINT anim) const;   //!< state last set; NaN for no such animation
    std::vector<std::string> meshes() const;  //!< mesh names, in index order
    VECTOR3 angularVelocity() const;          //!< [rad/s] about the vessel's own axes
    VECTOR3 position() const;                 //!< [m] inertial frame
    VECTOR3 velocity() const;                 //!< [m/s] inertial frame
    /// The vessel's scenario block as clbkSaveState writes it, the host's own lines first.
    std::vector<std::string> saveState() const;

    /// @name Read by front ends as the command line reads it
    ///@{
    /// Quaternion w, x, y, z that rotates vessel-frame vectors into the inertial frame.
    std::array<double, 4> attitude() const;
    /// Name of each animation, in identifier order: as the class config names it, else "anim<index>".
    std::vector<std::string> animationNames() const;
    ///@}

    /// @name Looking inside, for a module's own tests
    ///@{
    /// Bytes from where the module's object begins (its VESSEL2 part) to the VESSEL part that
    /// ovcInit returned; the host refuses a vessel whose two parts are not of one object.
    std::ptrdiff_t vesselPartOffset() const;
    std::vector<Exhaust> exhausts() const;  //!< in creation order
    /// [m] The offset the vessel gave mesh `mesh`, none when it gave none; throws Error for no
    /// such mesh.
    std::optional<VECTOR3> meshOffset(UINT mesh) const;
    /// Sets the state the host shows animation `anim` at, any number, as though the vessel had
    /// set it but without calling the vessel: for groupPose at states a test chooses. Throws
    /// Error for no such animation.
    void setAnimationState(UINT anim, double state) const;
    /// Sets the mass [kg] of propellant resource `index` (0-based, creation order) without
    /// calling the vessel, as engines drawing on it would. Throws Error for no such resource
    /// or a mass outside 0..capacity.
    void setPropellantMass(std::size_t index, double kg) const;
    ///@}

private:
    friend class Host;
    Vessel(Host* host, int serial) : host_(host), serial_(serial) {}
    Host* host_;
    int serial_;
};

/// How Host::run goes.
struct RunOptions {
    double dt = 1.0 / 60;  //!< [s] step length at warp 1
    double warp = 1.0;     //!< each step lasts dt * warp of simulation time
    double until = 10.0;   //!< [s] simulation time at which the run ends
};

/// What a run did.
struct RunSummary {
    std::size_t steps = 0;      //!< steps taken
    double endTime = 0.0;       //!< [s] simulation time at the end
    bool stopped = false;       //!< ended by the script's stop
    std::size_t keysSent = 0;   //!< key events sent to vessels
    std::size_t keysTaken = 0;  //!< of those, the ones a vessel took
    std::size_t snapshots = 0;  //!< scenarios the script saved
};

/// @name For front ends built on the host (bindings, tools), which do what the command line does
///@{

/// Bad scenario text; what() reads "FILE:LINE: what is wrong".
class ScenarioError : public Error {
public:
    using Error::Error;
};

/// Bad script text; what() reads "FILE:LINE: what is wrong".
class ScriptError : public Error {
public:
    using Error::Error;
};

/// A value a call refuses before it changes anything: a step length below 0, a run with no
/// vessel, one of more steps than Limits::maxSteps.
class ArgumentError : public Error {
public:
    using Error::Error;
};

/// What a Host refuses beyond; by default what `vesselhost run` refuses beyond.
struct Limits {
    std::size_t maxSteps = 10'000'000;  //!< most steps of one run; a longer one is refused before its first step
    /// Most vessels the host may have; a vessel or scenario beyond them is refused before any is
    /// made, with Error "WHAT: N vessels, more than max_vessels M".
    std::size_t maxVessels = 100'000;
};

/// A call of a module that the host refused, or took though it broke a rule of the interface.
struct MisuseNote {
    int vessel = 0;          //!< serial of the vessel, 0 when none was being served
    std::string vesselName;  //!< its name, empty when none
    std::string call;        //!< the host call or callback that was misused
    std::string message;     //!< what the host refused and why, as misuse() has it
    std::size_t step = 0;    //!< steps taken when it happened
    double time = 0.0;       //!< [s] simulation time when it happened
    bool kept = false;       //!< the host took the call all the same (a state outside 0..1, a NaN saved)
};

/// A parsed script in the host's script format, to run once or many times.
class Script {
public:
    Script();  //!< a script with no event
    /// Parses script text; `file` names it in errors. Throws ScriptError.
    static Script parse(const std::string& text, const std::string& file = "script");
    /// Reads and parses a script file. Throws ScriptError for bad text, Error for a file that cannot be read.
    static Script read(const std::filesystem::path& file);
    const std::string& file() const;  //!< as given, for errors
    std::size_t eventCount() const;   //!< events it holds
    double lastTime() const;          //!< [s] time of the last event, -inf for none

private:
    friend class Host;
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

/// A trace: one row per sample, time first, as `vesselhost run --trace` writes it. Its values
/// lie row after row in one block.
class Trace {
public:
    Trace();  //!< the time column alone, no row
    ~Trace();
    Trace(Trace&&) noexcept;
    Trace& operator=(Trace&&) noexcept;
    /// Reads a CSV file that `vesselhost run --trace` wrote; throws Error naming the file and line.
    static Trace readCsv(const std::filesystem::path& file);
    const std::vector<std::string>& columns() const;  //!< names with units, time first
    std::size_t rows() const;                         //!< rows of values
    const double* data() const;                       //!< rows() * columns().size() values; null without rows
    /// Index of the column called `name`, or of the one whose name without unit is `name`;
    /// throws Error naming `name` and listing the columns.
    std::size_t column(const std::string& name) const;
    bool hasColumn(const std::string& name) const;  //!< whether column() finds `name`

private:
    friend class Host;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// What a front end adds to a run.
struct RunControl {
    /// Filled with one row before the first step and one after each: t[s], then for each vessel
    /// its rates wx wy wz [rad/s], attitude qw qx qy qz, position x y z [m] and velocity vx vy vz
    /// [m/s] (inertial frame), propellant masses P1[kg]... and animation states, with the
    /// vessel's name in front when there are several; its old rows go.
    Trace* trace = nullptr;
    /// Asked before the first step and after each, on the run's own thread: true ends the run
    /// there, every step taken whole.
    std::function<bool()> interrupted;
};

/// The add-on tree the command line takes when none is given: the folder the environment
/// variable VESSELHOST_ADDON names; none when it is unset or empty.
std::optional<std::filesystem::path> environmentAddon();
/// Scan code of a key name ("K", "SPACE", "F1"), without modifiers; -1 for a name that is no key.
int scanCode(const std::string& name);
/// THGROUP_TYPE number of a thruster group as scripts name it ("main", "pitchup", or "0".."14");
/// -1 for none.
int thrusterGroupNumber(const std::string& name);
/// A number as the host's messages and saves write it: the shortest text that reads back exactly.
std::string numberText(double value);
/// A word as the host's messages quote it: in single quotes, control bytes as \xNN, cut with "...".
std::string quotedText(const std::string& word);
///@}

/// The headless host. Owns its modules and vessels; ends the vessels with ovcExit before it
/// unloads the modules.
class Host {
public:
    explicit Host(Options options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    /// Loads a vessel module file and resolves its three entry points. Loading the same file
    /// again returns the module already loaded. Vessels of a class named like the module are
    /// made by it unless the add-on tree says otherwise.
    Module loadModule(const std::filesystem::path& file);
    /// Loads a library for the whole process before any vessel exists (a sound library, say).
    void preloadLibrary(const std::filesystem::path& file);
    /// Where classes are looked up: the add-on tree `root` (Config/Vessels/CLASS.cfg names the
    /// module, found in `moduleDirs` first, then in root/Modules).
    void setAddon(const std::filesystem::path& root, const std::vector<std::filesystem::path>& moduleDirs = {});

    /// Creates a vessel: ovcInit, clbkSetClassCaps, clbkPostCreation. Every createVessel refuses
    /// a name the host has ("a second vessel named 'X'"), as a scenario does, and a vessel beyond Limits.
    Vessel createVessel(const Module& module, const std::string& name);
    /// Creates a vessel from a scenario block: ovcInit, clbkSetClassCaps, clbkLoadStateEx with
    /// `state`, clbkPostCreation.
    Vessel createVessel(const Module& module, const std::string& name, const std::vector<std::string>& state);
    /// Creates a vessel of a class, its module found as setAddon and loadModule say.
    Vessel createVessel(const std::string& className, const std::string& name);
    /// Ends a vessel with ovcExit; throws Error for another host's vessel.
    void destroyVessel(const Vessel& vessel);
    std::vector<Vessel> vessels() const;           //!< the live vessels, in creation order
    Vessel vessel(const std::string& name) const;  //!< by name; throws Error when there is none

    /// One step of `dt` seconds for every vessel: clbkPreStep, the host's update, clbkPostStep.
    void step(double dt);
    /// Steps of `dt` until `seconds` more have passed (the last step shorter if need be).
    void stepFor(double seconds, double dt = 1.0 / 60);
    double simTime() const;         //!< [s] since the start
    double mjd() const;             //!< [days] at simTime()
    std::size_t stepCount() const;  //!< steps taken

    /// Sets the time and creates every vessel of a scenario text. `file` names it in errors.
    void loadScenario(const std::string& text, const std::string& file = "scenario");
    /// Reads and loads a scenario file; its classes come from the add-on tree of setAddon, else
    /// of the environment variable VESSELHOST_ADDON, else from the modules already loaded. The
    /// file's own folder is never taken for an add-on tree.
    void loadScenarioFile(const std::filesystem::path& file);
    /// The scenario as it stands, in the host's scenario format.
    std::string saveScenario();
    /// Writes saveScenario() to `file`, atomically.
    void saveScenarioFile(const std::filesystem::path& file);

    /// Runs script text (the host's script format) on the loaded vessels until `options.until`
    /// or the script's stop; the script's snapshots are written relative to the working folder.
    RunSummary run(const std::string& script, const RunOptions& options, const std::string& file = "script");
    /// Reads and runs a script file.
    RunSummary runFile(const std::filesystem::path& script, const RunOptions& options);

    /// @name The call history
    ///@{
    std::vector<Call> calls() const;  //!< every recorded call, oldest first
    std::size_t callCount() const;    //!< number of recorded calls
    void clearCalls();                //!< forget the calls so far, e.g. between phases of a test
    /// What the host refused of the module's calls (unknown handles, bad indices...), or took
    /// though it broke a rule, one text per call, in order; kept whether or not calls are
    /// recorded, and not forgotten by clearCalls. Empty when the module used the interface correctly.
    std::vector<std::string> misuse() const;
    ///@}

    /// @name For front ends built on the host
    ///@{
    /// Creates a vessel of a class from a scenario block, its module found as createVessel(className, name) finds it.
    Vessel createVessel(const std::string& className, const std::string& name, const std::vector<std::string>& state);
    /// Runs a parsed script as run() does, keeping `control`'s trace and asking it whether to go
    /// on; a run it ends returns what was done so far.
    RunSummary run(const Script& script, const RunOptions& options, const RunControl& control = {});
    void setLimits(const Limits& limits);  //!< for the runs and vessels from now on
    Limits limits() const;                 //!< as set, else the defaults
    bool recordingCalls() const;           //!< whether calls are recorded now
    /// Starts or stops recording calls; clearCalls() gives back the memory of those recorded.
    void setRecordingCalls(bool on);
    /// The recorded calls as JSON objects, the fields of `vesselhost run --record-calls`: those
    /// of vessel serial `vessel` (0 for the host's own), or every call.
    std::vector<std::string> callsAsJson(std::optional<int> vessel = std::nullopt) const;
    std::vector<MisuseNote> misuseNotes() const;  //!< misuse() with where and when each happened
    ///@}

    /// @name Looking inside, for a module's own tests
    ///@{
    /// The creation sequence one callback at a time, for a test that looks in between:
    /// createVessel is constructVessel (ovcInit alone), setClassCaps, loadState when it has
    /// lines, and postCreation, in that order.
    Vessel constructVessel(const Module& module, const std::string& name);
    void setClassCaps(const Vessel& vessel, FILEHANDLE cfg = nullptr);            //!< clbkSetClassCaps with `cfg`
    void loadState(const Vessel& vessel, const std::vector<std::string>& state);  //!< clbkLoadStateEx
    void postCreation(const Vessel& vessel);                                      //!< clbkPostCreation
    int moduleVersion(const Module& module) const;  //!< what its GetModuleVersion returns now
    /// The module's calls of InitLib while it attached, in order, each true when it passed the
    /// module's own instance: {true} for a module that attaches as it should.
    std::vector<bool> initLibCalls(const Module& module) const;
    /// Calls the module's ovcExit with a null vessel, which a module must take without fault.
    void exitWithNull(const Module& module);
    /// Where a library that preloadLibrary loaded defines `symbol`, null when it does not: a
    /// stand-in library's own functions that tell what it was asked, say. Throws Error for a
    /// file not preloaded.
    void* preloadedSymbol(const std::filesystem::path& library, const std::string& symbol) const;
    ///@}

private:
    friend class Vessel;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesselhost
