// The probe's physical and propulsion set-up, as the host receives and keeps it.
#include <set>

#include "probe_test.h"

namespace tessaron::test {
namespace {

class ClassCaps : public ProbeTest {
protected:
    /// Constructs a probe and runs clbkSetClassCaps alone, keeping only that callback's calls.
    Vessel setUp() {
        const Vessel v = host.constructVessel(module, "Probe");
        host.clearCalls();
        host.setClassCaps(v);
        return v;
    }
};

TEST_F(ClassCaps, EveryCallAndArgumentInItsFixedOrder) {
    setUp();
    EXPECT_EQ(host.callCount(), 46u);
    EXPECT_TRUE(matchesGolden(callLines(host.calls()), "config/tests/fixtures/class_caps.calls"));
}

TEST_F(ClassCaps, AuxiliaryTankIsTheSecondResourceAndIsRefilledEachStep) {
    const Vessel v = setUp();
    const auto tanks = CallsNamed(host.calls(), "CreatePropellantResource");
    ASSERT_EQ(tanks.size(), 2u);
    // Passed on as given, though the host reads them its own way.
    EXPECT_EQ(tanks[0].number("mass"), -1.0);
    EXPECT_EQ(tanks[1].number("maxmass"), 0.001);
    EXPECT_EQ(tanks[1].number("mass"), 1.0);
    EXPECT_EQ(v.propellantMasses().at(0), 570.0) << "a negative initial mass means full";
    EXPECT_EQ(v.propellantMasses().at(1), 0.001) << "an initial mass above capacity is cut to it";

    v.setPropellantMass(1, 0.0);  // as if the attitude thrusters had drawn it dry
    host.clearCalls();
    host.step(0.1);
    const auto refills = CallsNamed(host.calls(), "SetPropellantMass");
    ASSERT_EQ(refills.size(), 1u);
    EXPECT_EQ(refills[0].argument("ph"), tanks[1].argument("result"));
    EXPECT_EQ(refills[0].number("mass"), 0.001);
    EXPECT_EQ(v.propellantMasses().at(1), 0.001);
}

TEST_F(ClassCaps, ThrustersDrawOnTheirTanksAndBelongToOneGroupEach) {
    const Vessel v = setUp();
    const auto thrusters = v.thrusters();
    ASSERT_EQ(thrusters.size(), 21u);
    for (std::size_t i = 0; i < thrusters.size(); ++i) {
        const int serial = static_cast<int>(i) + 1;
        const bool attitude = serial >= 2 && serial <= 13;
        EXPECT_EQ(thrusters[i].propellant, attitude ? 2 : 1) << "thruster " << serial;
    }
    std::multiset<int> members;
    std::set<int> types;
    for (const auto& g : v.thrusterGroups()) {
        EXPECT_TRUE(types.insert(g.type).second) << "group type " << g.type << " twice";
        for (const int t : g.thrusters) members.insert(t);
    }
    EXPECT_EQ(types, (std::set<int>{0, 3, 4, 5, 6, 7, 8, 13}));
    for (int serial = 1; serial <= 21; ++serial) EXPECT_EQ(members.count(serial), 1u) << "thruster " << serial;
    std::set<int> withExhaust;
    for (const auto& e : v.exhausts()) withExhaust.insert(e.thruster);
    EXPECT_EQ(withExhaust, (std::set<int>{1, 14, 15, 16, 17, 18, 19, 20, 21}));
}

TEST_F(ClassCaps, TheConfigurationHandleIsNotRead) {
    // Whatever handle the host passes, the set-up is the same call for call.
    std::vector<std::vector<std::string>> setups;
    int token = 0;
    for (FILEHANDLE cfg : {static_cast<FILEHANDLE>(nullptr), reinterpret_cast<FILEHANDLE>(&token)}) {
        const Vessel v = host.constructVessel(module, "Probe" + std::to_string(setups.size()));
        host.clearCalls();
        host.setClassCaps(v, cfg);
        std::vector<std::string> calls;
        for (const auto& c : host.calls()) calls.push_back(c.text);
        setups.push_back(calls);
    }
    EXPECT_EQ(setups[0], setups[1]);
}

}  // namespace
}  // namespace tessaron::test
