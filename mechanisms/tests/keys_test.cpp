// The four keys: taken on press only, even when the toggle they call is refused.
#include "test_support.h"

namespace vh::test {
namespace {

using Keys = ProbeTest;

bool isProbeKey(DWORD code) { return code == kKeyG || code == kKeyK || code == kKeyB || code == kKeyM; }

TEST_F(Keys, OnlyThePressOfTheFourKeysIsTaken) {
    Vessel& v = spawn();
    const auto before = host.saveState(v);
    for (DWORD code = 0; code < 0x100; ++code) {
        EXPECT_EQ(host.key(v, code, false), 0) << "release of " << code;
    }
    EXPECT_EQ(host.saveState(v), before) << "releases change nothing";
    for (DWORD code = 0; code < 0x100; ++code) {
        if (isProbeKey(code)) continue;
        EXPECT_EQ(host.key(v, code, true), 0) << "press of " << code;
    }
    EXPECT_EQ(host.saveState(v), before) << "other keys change nothing";
    for (DWORD code : {kKeyG, kKeyK, kKeyB, kKeyM}) EXPECT_EQ(host.key(v, code, true), 1) << code;
}

TEST_F(Keys, RefusedTogglesStillTakeTheKey) {
    // G needs the arrays open: refused on a new probe, and nothing moves.
    Vessel& v = spawn();
    EXPECT_EQ(host.key(v, kKeyG, true), 1);
    host.step(1.0);
    EXPECT_EQ(mechanisms(host, v).at("ARRAYSROT").status, 0);
}

TEST_F(Keys, ModifiersAreNotConsulted) {
    std::array<char, 256> ctrl{};
    ctrl[0x1D] = static_cast<char>(0x80);  // left Ctrl held
    Vessel& plain = spawn("Plain");
    Vessel& held = spawn("Held");
    EXPECT_EQ(host.key(plain, kKeyM, true), 1);
    EXPECT_EQ(host.key(held, kKeyM, true, &ctrl), 1);
    host.step(0.5);
    EXPECT_EQ(mechanisms(host, plain).at("MAG").posed, mechanisms(host, held).at("MAG").posed);
    EXPECT_EQ(mechanisms(host, held).at("MAG").status, 3);
}

TEST_F(Keys, EachKeyDrivesItsOwnMechanism) {
    const std::vector<std::string> open{"ARRAYS 1 1"};
    Vessel& v = spawn("Probe", &open);
    host.key(v, kKeyM, true);
    host.key(v, kKeyG, true);
    host.key(v, kKeyK, true);
    host.step(0.5);
    auto m = mechanisms(host, v);
    EXPECT_EQ(m.at("MAG").status, 3);
    EXPECT_EQ(m.at("ARRAYSROT").status, 3);
    EXPECT_EQ(m.at("ARRAYS").status, 1) << "refused: the rotation is moving";
    host.key(v, kKeyB, true);
    host.step(0.5);
    EXPECT_GT(v.angularVelocity().z, 0.0);
}

}  // namespace
}  // namespace vh::test
