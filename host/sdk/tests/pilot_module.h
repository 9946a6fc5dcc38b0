// What the pilot module is made of, shared with its tests so that they work out what it flies.
#pragma once

#include <vesselhost/host_interface.h>

namespace pilot {

inline constexpr double kEmptyMass = 1000.0;    //!< [kg]
inline constexpr double kTankCapacity = 500.0;  //!< [kg] held full at creation
inline constexpr double kMaxThrust = 2.0e4;     //!< [N] of its one engine, along +z, without a class config
inline constexpr double kConfigThrust = 3.0e4;  //!< [N] what its class config in pilot_addon says
inline constexpr double kIsp = 3000.0;          //!< [m/s]
inline constexpr double kLevel = 0.5;           //!< what key T sets the main group to
inline constexpr VECTOR3 kPush{0, 100, 0};      //!< [N] the force key F turns on, vessel frame
inline constexpr VECTOR3 kPushAt{0, 0, 0};      //!< [m] where it acts: the centre of mass
inline constexpr VECTOR3 kTurnAt{1, 0, 0};      //!< [m] where key R's push acts: its torque is about +z
inline constexpr double kPmi = 1.0;             //!< [m^2] about every axis

}  // namespace pilot
