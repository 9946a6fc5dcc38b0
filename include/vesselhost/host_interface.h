// The host's vessel interface as the module sees it: value types, opaque handles,
// the VESSEL / VESSEL2 classes, animation transforms and the global host functions.
//
// Every non-inline function declared here is defined by the host program (vesselhost's
// library, or a simulator), never by a vessel module, except the three entry points at the
// end, which the module defines and the host calls: this header is the whole boundary
// between the two. It needs C++17 and nothing but the standard library (and <windows.h>
// on Windows).
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#if defined(VESSELHOST_BUILDING)
#define HOSTAPI __declspec(dllexport)
#else
#define HOSTAPI __declspec(dllimport)
#endif
#else
using DWORD = std::uint32_t;  //!< unsigned 32-bit integer, as the host's key codes and modes
using HINSTANCE = void*;      //!< the module's instance: its loader handle
using HDC = void*;            //!< a device context; headless hosts never pass a real one
#define HOSTAPI __attribute__((visibility("default")))
#endif

using UINT = unsigned int;  //!< unsigned 32-bit integer: animation, mesh and exhaust identifiers

/// Three doubles: positions [m], directions, angular velocities [rad/s], inertia values.
struct VECTOR3 {
    double x;
    double y;
    double z;
};

/// A 3x3 matrix of doubles, row by row: m12 is row 1, column 2.
struct MATRIX3 {
    double m11, m12, m13;
    double m21, m22, m23;
    double m31, m32, m33;
};

// Opaque handles issued by the host. Modules store and pass them back; only the host
// knows what stands behind them.
struct HostObject;
struct HostPropellant;
struct HostThruster;
struct HostThrusterGroup;
struct HostAnimComponent;
struct HostSurface;
struct HostScenario;
struct HostVisual;
struct HostHudPaint;

using OBJHANDLE = HostObject*;                         //!< a vessel of the host
using PROPELLANT_HANDLE = HostPropellant*;             //!< a propellant resource
using THRUSTER_HANDLE = HostThruster*;                 //!< a thruster
using THGROUP_HANDLE = HostThrusterGroup*;             //!< a thruster group
using ANIMATIONCOMPONENT_HANDLE = HostAnimComponent*;  //!< one component of an animation
using SURFHANDLE = HostSurface*;                       //!< a texture or drawing surface
using FILEHANDLE = HostScenario*;                      //!< a scenario being read or written
using VISHANDLE = HostVisual*;                         //!< a visual of the vessel
using HUDPAINTSPEC = HostHudPaint;                     //!< what a HUD draw call paints on

/// Logical thruster groups; the number is what the host takes.
enum THGROUP_TYPE : int {
    THGROUP_MAIN = 0,
    THGROUP_RETRO = 1,
    THGROUP_HOVER = 2,
    THGROUP_ATT_PITCHUP = 3,
    THGROUP_ATT_PITCHDOWN = 4,
    THGROUP_ATT_YAWLEFT = 5,
    THGROUP_ATT_YAWRIGHT = 6,
    THGROUP_ATT_BANKLEFT = 7,
    THGROUP_ATT_BANKRIGHT = 8,
    THGROUP_ATT_RIGHT = 9,
    THGROUP_ATT_LEFT = 10,
    THGROUP_ATT_UP = 11,
    THGROUP_ATT_DOWN = 12,
    THGROUP_ATT_FORWARD = 13,
    THGROUP_ATT_BACK = 14,
};

/// A mesh-group transform bound to an animation component. The host keeps the pointer
/// (not a copy) for as long as the component exists, and reads the group list through it.
class HOSTAPI MGROUP_TRANSFORM {
public:
    /// Kinds that Type() reports.
    enum Kind : int { NULLTRANSFORM = 0, ROTATE = 1 };

    MGROUP_TRANSFORM(UINT mesh, UINT* grp, UINT ngrp);
    ~MGROUP_TRANSFORM();
    MGROUP_TRANSFORM(const MGROUP_TRANSFORM&) = delete;
    MGROUP_TRANSFORM& operator=(const MGROUP_TRANSFORM&) = delete;

    /// The kind of transform: 0 for this plain one.
    virtual int Type() const;

    UINT mesh;  //!< mesh index within the vessel
    UINT* grp;  //!< group indices; the list must outlive the transform
    UINT ngrp;  //!< number of entries in grp
};

/// A rotation of mesh groups about an axis through a reference point.
class HOSTAPI MGROUP_ROTATE final : public MGROUP_TRANSFORM {
public:
    MGROUP_ROTATE(UINT mesh, UINT* grp, UINT ngrp, const VECTOR3& ref, const VECTOR3& axis, float angle);
    ~MGROUP_ROTATE();

    /// The kind of transform: 1.
    int Type() const override;

    VECTOR3 ref;   //!< [m] point on the rotation axis, mesh frame
    VECTOR3 axis;  //!< unit vector of the axis, mesh frame
    float angle;   //!< [rad] rotation at the end of the state range; positive: counter-clockwise from the axis tip
};

/// The host's interface of one vessel. Not polymorphic: its member functions are calls
/// into the host. It holds the host's own state of the interface, so it is never empty.
class HOSTAPI VESSEL {
public:
    VESSEL(OBJHANDLE hVessel, int fmodel);
    ~VESSEL();
    VESSEL(const VESSEL&) = delete;
    VESSEL& operator=(const VESSEL&) = delete;

    /// The host's handle of this vessel.
    OBJHANDLE GetHandle() const;
    /// Flight model the host asked for when it created the vessel (passed on unchanged).
    int GetFlightModel() const;

    /// @name Physical make-up
    ///@{
    void SetSize(double size) const;                                               //!< [m] mean radius
    void SetEmptyMass(double mass) const;                                          //!< [kg] dry mass
    void SetCW(double cw_z_pos, double cw_z_neg, double cw_x, double cw_y) const;  //!< drag coefficients
    void SetCrossSections(const VECTOR3& cs) const;                                //!< [m^2] along x, y, z
    void SetPMI(const VECTOR3& pmi) const;  //!< [m^2] principal moments of inertia per unit mass, x, y, z
    UINT AddMesh(const char* meshname, const VECTOR3* ofs = nullptr) const;  //!< returns the mesh index
    ///@}

    /// @name Propulsion
    ///@{
    /// A tank of `maxmass` [kg] holding `mass` [kg] (full when negative); `efficiency` is kept, not applied.
    PROPELLANT_HANDLE CreatePropellantResource(double maxmass, double mass = -1.0, double efficiency = 1.0) const;
    void SetPropellantMass(PROPELLANT_HANDLE ph, double mass) const;  //!< [kg]
    double GetPropellantMass(PROPELLANT_HANDLE ph) const;             //!< [kg]
    /// A thruster at `pos` [m] (vessel frame, from the centre of mass) pushing the vessel along `dir`
    /// (scaled to unit length) with up to `maxth0` [N], fed by `hp`. `isp0` [m/s] is the effective
    /// exhaust speed (flow = thrust / isp0); `isp_ref` and `p_ref` [Pa] are kept, not applied.
    THRUSTER_HANDLE CreateThruster(const VECTOR3& pos, const VECTOR3& dir, double maxth0,
                                   PROPELLANT_HANDLE hp = nullptr, double isp0 = 0.0, double isp_ref = 0.0,
                                   double p_ref = 101.4e3) const;
    THGROUP_HANDLE CreateThrusterGroup(THRUSTER_HANDLE* th, int nth, THGROUP_TYPE thgt) const;
    UINT AddExhaust(THRUSTER_HANDLE th, double lscale, double wscale, SURFHANDLE tex = nullptr) const;
    double GetPropellantMaxMass(PROPELLANT_HANDLE ph) const;  //!< [kg] capacity of the resource
    /// Sets one thruster's level 0..1; it holds until set again. A level outside 0..1 is refused.
    void SetThrusterLevel(THRUSTER_HANDLE th, double level) const;
    double GetThrusterLevel(THRUSTER_HANDLE th) const;  //!< 0..1; 0 for a thruster not the vessel's
    /// Sets every thruster of the group to `level` 0..1, as SetThrusterLevel does each.
    void SetThrusterGroupLevel(THGROUP_HANDLE thg, double level) const;
    /// The same for the vessel's group of type `thgt`; a vessel without one is told as misuse.
    void SetThrusterGroupLevel(THGROUP_TYPE thgt, double level) const;
    /// Mean level 0..1 of the group's thrusters; 0 for an empty group or one not the vessel's.
    double GetThrusterGroupLevel(THGROUP_HANDLE thg) const;
    double GetThrusterGroupLevel(THGROUP_TYPE thgt) const;  //!< the same by type
    ///@}

    /// @name State
    ///@{
    double GetMass() const;                 //!< [kg] empty mass plus all propellant
    double GetEmptyMass() const;            //!< [kg] as last set
    void GetGlobalPos(VECTOR3& pos) const;  //!< [m] centre of mass, inertial frame
    void GetGlobalVel(VECTOR3& vel) const;  //!< [m/s] inertial frame
    /// The attitude: the matrix that turns a vessel-frame vector into the inertial frame.
    void GetRotationMatrix(MATRIX3& R) const;
    ///@}

    /// @name Class config
    /// Items of the vessel's own class config (Config/Vessels/CLASS.cfg), by key: false when
    /// the class has no such item, or no class config the host read.
    ///@{
    /// Copies the item's text, with its ending NUL, into `value` of `size` bytes; a value that
    /// does not fit is misuse, and `value` is left empty.
    bool GetClassConfigItem(const char* key, char* value, unsigned size) const;
    /// Reads the item as a number; false, `value` unchanged, for an item that is not one.
    bool GetClassConfigItem(const char* key, double& value) const;
    ///@}

    /// @name Loads
    ///@{
    /// Adds force `F` [N], acting at `r` [m], both in the vessel frame, to the next step of the
    /// vessel's motion; it adds the torque r x F about the centre of mass too. The force acts
    /// over that one step and is then dropped: a steady force is added in every clbkPreStep.
    void AddForce(const VECTOR3& F, const VECTOR3& r) const;
    ///@}

    /// @name Animations
    ///@{
    UINT CreateAnimation(double initial_state) const;
    ANIMATIONCOMPONENT_HANDLE AddAnimationComponent(UINT anim, double state0, double state1, MGROUP_TRANSFORM* trans,
                                                    ANIMATIONCOMPONENT_HANDLE parent = nullptr) const;
    bool SetAnimation(UINT anim, double state) const;
    ///@}

    /// @name Attitude
    ///@{
    void GetAngularVel(VECTOR3& avel) const;        //!< [rad/s] about the vessel's own axes
    void SetAngularVel(const VECTOR3& avel) const;  //!< [rad/s] about the vessel's own axes
    ///@}

    /// Hands one scenario line that the vessel does not know to the host's parser.
    void ParseScenarioLineEx(char* line, void* status) const;

protected:
    /// Interface version of the most derived host class; VESSEL2 sets 2.
    void SetInterfaceVersion(int version);

private:
    friend class VESSEL2;
    OBJHANDLE hVessel_;  //!< the host vessel behind this interface
    int fmodel_;         //!< flight model requested at creation
    int version_;        //!< 1 for VESSEL, 2 once VESSEL2 has been constructed
};

/// The callback interface. Defaults are the host's own behaviour; a vessel overrides what
/// it needs. Virtual functions come in the host's fixed table order.
class HOSTAPI VESSEL2 : public VESSEL {
public:
    VESSEL2(OBJHANDLE hVessel, int fmodel = 1);
    ~VESSEL2();

    virtual void clbkSetClassCaps(FILEHANDLE cfg);
    virtual void clbkSaveState(FILEHANDLE scn);
    virtual void clbkLoadStateEx(FILEHANDLE scn, void* status);
    virtual void clbkSetStateEx(const void* status);
    virtual void clbkPostCreation();
    virtual void clbkFocusChanged(bool getfocus, OBJHANDLE hNewVessel, OBJHANDLE hOldVessel);
    /// Before each step: `simt` [s] and `mjd` [days] at its start, `simdt` [s] its length.
    virtual void clbkPreStep(double simt, double simdt, double mjd);
    /// After each step: `simt` [s] and `mjd` [days] at its end, `simdt` [s] its length.
    virtual void clbkPostStep(double simt, double simdt, double mjd);
    virtual bool clbkPlaybackEvent(double simt, double event_t, const char* event_type, const char* event);
    virtual void clbkVisualCreated(VISHANDLE vis, int refcount);
    virtual void clbkVisualDestroyed(VISHANDLE vis, int refcount);
    virtual void clbkDrawHUD(int mode, const HUDPAINTSPEC* hps, HDC hDC);
    virtual void clbkRCSMode(int mode);
    virtual void clbkADCtrlMode(DWORD mode);
    virtual void clbkHUDMode(int mode);
    virtual void clbkMFDMode(int mfd, int mode);
    virtual void clbkNavMode(int mode, bool active);
    virtual void clbkDockEvent(int dock, OBJHANDLE mate);
    virtual void clbkAnimate(double simt);
    virtual int clbkConsumeDirectKey(char* kstate);
    virtual int clbkConsumeBufferedKey(DWORD key, bool down, char* kstate);
    virtual bool clbkLoadGenericCockpit();
    virtual bool clbkLoadPanel(int id);
    virtual bool clbkPanelMouseEvent(int id, int event, int mx, int my);
    virtual bool clbkPanelRedrawEvent(int id, int event, SURFHANDLE surf);
    virtual bool clbkLoadVC(int id);
    virtual bool clbkVCMouseEvent(int id, int event, VECTOR3& p);
    virtual bool clbkVCRedrawEvent(int id, int event, SURFHANDLE surf);
};

/// @name Global host functions
///@{
/// Next line of the vessel's block; false at its end. The line stays valid until the next call.
HOSTAPI bool oapiReadScenario_nextline(FILEHANDLE scn, char*& line);
/// Writes one line "item value" into the vessel's block.
HOSTAPI void oapiWriteScenario_string(FILEHANDLE scn, const char* item, const char* string);
/// Called by a module when the process attaches it, with its own instance. Not needed: the
/// host notes the call and nothing depends on it.
HOSTAPI void InitLib(HINSTANCE hModule);
/// Converts a build date such as "Apr 25 2006" to an integer (see the host's documentation).
HOSTAPI int Date2Int(const char* date);
///@}

/// Marks the module's own exported entry points: plain C names, visible outside the library.
#if defined(_WIN32)
#define MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

/// @name Entry points: defined by the module, exported with MODULE_EXPORT, called by the host
/// The host resolves these three by name and nothing else; a module built with hidden
/// visibility exports exactly these.
///@{
/// Creates one vessel of the module's class for the host vessel `hVessel` and returns its
/// VESSEL part, i.e. `new MyVessel(hVessel, flightmodel)` converted to VESSEL*. The host
/// calls the callbacks through it and owns the object from here on.
MODULE_EXPORT VESSEL* ovcInit(OBJHANDLE hVessel, int flightmodel);
/// Destroys a vessel that ovcInit made. VESSEL and VESSEL2 have no virtual destructor, so the
/// module must delete the object as its own class: `delete static_cast<MyVessel*>(vessel)`.
/// Deleting the VESSEL* itself would skip the vessel's and VESSEL2's destructors.
MODULE_EXPORT void ovcExit(VESSEL* vessel);
/// The module's version number, conventionally Date2Int(__DATE__) of its build.
MODULE_EXPORT int GetModuleVersion();
///@}

/// @name Keyboard
/// Keys are identified by their scan code in scan code set 1 of the PC keyboard; the code is
/// what clbkConsumeBufferedKey receives as `key`. Its `kstate` is the keyboard state: 256
/// bytes indexed by scan code, a key being held while the high bit (0x80) of its byte is set.
/// The host fills it with the modifiers held for the event (the left Ctrl, Shift and Alt keys).
///@{
inline constexpr unsigned KEYBOARD_STATE_SIZE = 256;  //!< bytes of the keyboard state
inline constexpr unsigned char KEY_DOWN_BIT = 0x80;   //!< set in a key's byte while it is held

inline constexpr DWORD OAPI_KEY_ESCAPE = 0x01;
inline constexpr DWORD OAPI_KEY_1 = 0x02;
inline constexpr DWORD OAPI_KEY_2 = 0x03;
inline constexpr DWORD OAPI_KEY_3 = 0x04;
inline constexpr DWORD OAPI_KEY_4 = 0x05;
inline constexpr DWORD OAPI_KEY_5 = 0x06;
inline constexpr DWORD OAPI_KEY_6 = 0x07;
inline constexpr DWORD OAPI_KEY_7 = 0x08;
inline constexpr DWORD OAPI_KEY_8 = 0x09;
inline constexpr DWORD OAPI_KEY_9 = 0x0A;
inline constexpr DWORD OAPI_KEY_0 = 0x0B;
inline constexpr DWORD OAPI_KEY_MINUS = 0x0C;
inline constexpr DWORD OAPI_KEY_EQUALS = 0x0D;
inline constexpr DWORD OAPI_KEY_BACK = 0x0E;  //!< backspace
inline constexpr DWORD OAPI_KEY_TAB = 0x0F;
inline constexpr DWORD OAPI_KEY_Q = 0x10;
inline constexpr DWORD OAPI_KEY_W = 0x11;
inline constexpr DWORD OAPI_KEY_E = 0x12;
inline constexpr DWORD OAPI_KEY_R = 0x13;
inline constexpr DWORD OAPI_KEY_T = 0x14;
inline constexpr DWORD OAPI_KEY_Y = 0x15;
inline constexpr DWORD OAPI_KEY_U = 0x16;
inline constexpr DWORD OAPI_KEY_I = 0x17;
inline constexpr DWORD OAPI_KEY_O = 0x18;
inline constexpr DWORD OAPI_KEY_P = 0x19;
inline constexpr DWORD OAPI_KEY_RETURN = 0x1C;  //!< enter
inline constexpr DWORD OAPI_KEY_LCONTROL = 0x1D;
inline constexpr DWORD OAPI_KEY_A = 0x1E;
inline constexpr DWORD OAPI_KEY_S = 0x1F;
inline constexpr DWORD OAPI_KEY_D = 0x20;
inline constexpr DWORD OAPI_KEY_F = 0x21;
inline constexpr DWORD OAPI_KEY_G = 0x22;
inline constexpr DWORD OAPI_KEY_H = 0x23;
inline constexpr DWORD OAPI_KEY_J = 0x24;
inline constexpr DWORD OAPI_KEY_K = 0x25;
inline constexpr DWORD OAPI_KEY_L = 0x26;
inline constexpr DWORD OAPI_KEY_LSHIFT = 0x2A;
inline constexpr DWORD OAPI_KEY_Z = 0x2C;
inline constexpr DWORD OAPI_KEY_X = 0x2D;
inline constexpr DWORD OAPI_KEY_C = 0x2E;
inline constexpr DWORD OAPI_KEY_V = 0x2F;
inline constexpr DWORD OAPI_KEY_B = 0x30;
inline constexpr DWORD OAPI_KEY_N = 0x31;
inline constexpr DWORD OAPI_KEY_M = 0x32;
inline constexpr DWORD OAPI_KEY_COMMA = 0x33;
inline constexpr DWORD OAPI_KEY_PERIOD = 0x34;
inline constexpr DWORD OAPI_KEY_SLASH = 0x35;
inline constexpr DWORD OAPI_KEY_LALT = 0x38;
inline constexpr DWORD OAPI_KEY_SPACE = 0x39;
inline constexpr DWORD OAPI_KEY_F1 = 0x3B;
inline constexpr DWORD OAPI_KEY_F2 = 0x3C;
inline constexpr DWORD OAPI_KEY_F3 = 0x3D;
inline constexpr DWORD OAPI_KEY_F4 = 0x3E;
inline constexpr DWORD OAPI_KEY_F5 = 0x3F;
inline constexpr DWORD OAPI_KEY_F6 = 0x40;
inline constexpr DWORD OAPI_KEY_F7 = 0x41;
inline constexpr DWORD OAPI_KEY_F8 = 0x42;
inline constexpr DWORD OAPI_KEY_F9 = 0x43;
inline constexpr DWORD OAPI_KEY_F10 = 0x44;
inline constexpr DWORD OAPI_KEY_F11 = 0x57;
inline constexpr DWORD OAPI_KEY_F12 = 0x58;

/// Whether the key of scan code `key` is held in the keyboard state `kstate`.
inline bool KEYDOWN(const char* kstate, DWORD key) {
    return key < KEYBOARD_STATE_SIZE && (static_cast<unsigned char>(kstate[key]) & KEY_DOWN_BIT) != 0;
}
/// Whether Ctrl is held in `kstate`.
inline bool KEYMOD_CONTROL(const char* kstate) { return KEYDOWN(kstate, OAPI_KEY_LCONTROL); }
/// Whether Shift is held in `kstate`.
inline bool KEYMOD_SHIFT(const char* kstate) { return KEYDOWN(kstate, OAPI_KEY_LSHIFT); }
/// Whether Alt is held in `kstate`.
inline bool KEYMOD_ALT(const char* kstate) { return KEYDOWN(kstate, OAPI_KEY_LALT); }
///@}
