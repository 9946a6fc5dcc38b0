// Connector to the optional VesselSound library. The kit only finds the library when the
// host process has already loaded it; it never loads it. Each failure appends one message to
// "VesselSound_Log.txt" in the current directory, at most kMaxLogMessages per load of the module.
#pragma once

#include <vesselhost/host_interface.h>

/// Most messages the kit appends to its log during one load of the module.
inline constexpr int kMaxLogMessages = 101;

/// Registers a vessel with the sound library. Returns the library's identifier for the vessel,
/// or -1 for a null handle, a library that is not loaded, or missing entry points.
int ConnectToVesselSoundDLL3(OBJHANDLE hVessel);

/// Forwards to the library's SoundOption3 and returns its result. Does nothing and returns 0
/// unless the connection found SoundOption3, `option` lies in 1..17 and `id` in 0..59.
int RequestSoundOption3(int id, int option, int value);
