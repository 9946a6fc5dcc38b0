// The four keys: taken on press only, even when the toggle they call is refused.
#include "probe_test.h"

namespace tessaron::test {
namespace {

using Keys = ProbeTest;

bool isProbeKey(DWORD code) { return code == kKeyG || code == kKeyK || code == kKeyB || code == kKeyM; }

TEST_F(Keys, OnlyThePressOfTheFourKeysIsTaken) {
    const Vessel v = spawn();
    const auto before = v.saveState();
    for (DWORD code = 0; code < 0x100; ++code) {
        EXPECT_EQ(v.key(code, false), 0) << "release of " << code;
    }
    EXPECT_EQ(v.saveState(), before) << "releases change nothing";
    // The probe's own keys are skipped, since M or K would set a mechanism moving and spoil the
    // comparison with the state saved at the start.
    for (DWORD code = 0; code < 0x100; ++code) {
        if (isProbeKey(code)) continue;
        EXPECT_EQ(v.key(code, true), 0) << "press of " << code;
    }
    EXPECT_EQ(v.saveState(), before) << "other keys change nothing";
    for (DWORD code : {kKeyG, kKeyK, kKeyB, kKeyM}) EXPECT_EQ(v.key(code, true), 1) << code;
}

TEST_F(Keys, RefusedTogglesStillTakeTheKey) {
    // G needs the arrays open: refused on a new probe, and nothing moves.
    const Vessel v = spawn();
    EXPECT_EQ(v.key(kKeyG, true), 1);
    // Had G been accepted, this step would leave the rotation opening (3) at 0.2 instead of
    // resting closed (0).
    host.step(1.0);
    EXPECT_EQ(mechanisms(v).at("ARRAYSROT").status, 0);
}

TEST_F(Keys, ModifiersAreNotConsulted) {
    vesselhost::Modifiers ctrl;
    ctrl.ctrl = true;  // left Ctrl held
    const Vessel plain = spawn("Plain");
    const Vessel held = spawn("Held");
    EXPECT_EQ(plain.key(kKeyM, true), 1);
    EXPECT_EQ(held.key(kKeyM, true, ctrl), 1);
    // Half a second at 0.5/s stops MAG at 0.25, in mid-travel, so its status is still opening (3).
    host.step(0.5);
    EXPECT_EQ(mechanisms(plain).at("MAG").posed, mechanisms(held).at("MAG").posed);
    EXPECT_EQ(mechanisms(held).at("MAG").status, 3);
}

TEST_F(Keys, EachKeyDrivesItsOwnMechanism) {
    const std::vector<std::string> open{"ARRAYS 1 1"};
    const Vessel v = spawn("Probe", &open);
    v.key(kKeyM, true);
    // G must come before K: it starts the rotation while the arrays rest open, and that makes K
    // refused. The other way round, K would start closing the arrays and G would be refused.
    v.key(kKeyG, true);
    v.key(kKeyK, true);
    host.step(0.5);
    auto m = mechanisms(v);
    EXPECT_EQ(m.at("MAG").status, 3);
    EXPECT_EQ(m.at("ARRAYSROT").status, 3);
    EXPECT_EQ(m.at("ARRAYS").status, 1) << "refused: the rotation is moving";
    v.key(kKeyB, true);
    // One step is enough: the spin-up adds 0.0001 rad/s per step, whatever its length.
    host.step(0.5);
    EXPECT_GT(v.angularVelocity().z, 0.0);
}

}  // namespace
}  // namespace tessaron::test
