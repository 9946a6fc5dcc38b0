// A realistic trace for the plot tests and the example picture: the probe deploys its arrays
// over 20 s, turns them over 5 s from 21 s on, and spins up about z by 0.0001 rad/s per step at
// 60 Hz, drawing on its main tank as it goes.
#pragma once

#include <algorithm>
#include <cstddef>

#include "trace/trace.h"

namespace vh::plot::test {

constexpr double kStepRate = 60.0;          //!< [Hz] steps of the host
constexpr double kRunLength = 36.0;         //!< [s] long enough for the spin to reach its target
constexpr double kArraysTime = 20.0;        //!< [s] arrays deploying from 0 to 1
constexpr double kRotationStart = 21.0;     //!< [s] when the arrays start turning
constexpr double kRotationTime = 5.0;       //!< [s] arrays turning from 0 to 1
constexpr double kSpinStep = 0.0001;        //!< [rad/s] spin added per step
constexpr double kSpinTarget = 0.2;         //!< [rad/s] spin to reach
constexpr double kTankStart = 570.0;        //!< [kg] main tank at the start
constexpr double kSpinPropellant = 0.0002;  //!< [kg] drawn per step of spin-up

/// The run, one row per step.
inline Trace exampleTrace() {
    // Named as the host names a probe's columns: its mechanisms, its rates, its main tank.
    Trace trace({"t[s]", "ARRAYS", "ARRAYSROT", "wx[rad/s]", "wy[rad/s]", "wz[rad/s]", "P1[kg]"});
    const auto steps = static_cast<std::size_t>(kRunLength * kStepRate);
    trace.reserve(steps + 1);
    double wz = 0.0, tank = kTankStart;
    for (std::size_t n = 0; n <= steps; ++n) {
        const double t = static_cast<double>(n) / kStepRate;
        const double arrays = std::min(t / kArraysTime, 1.0);
        const double rotation = std::clamp((t - kRotationStart) / kRotationTime, 0.0, 1.0);
        trace.append({t, arrays, rotation, 0.0, 0.0, wz, tank});
        if (wz < kSpinTarget) {
            wz = std::min(wz + kSpinStep, kSpinTarget);
            tank -= kSpinPropellant;
        }
    }
    return trace;
}

}  // namespace vh::plot::test
