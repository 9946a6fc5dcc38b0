// The probe's physical and propulsion set-up, as the host receives and keeps it.
#include <set>

#include "test_support.h"

namespace vh::test {
namespace {

namespace c = vh::call;

class ClassCaps : public ProbeTest {
protected:
    /// Constructs a probe and runs clbkSetClassCaps alone, keeping only that callback's calls.
    Vessel& setUp() {
        Vessel& v = host.constructVessel(module, "Probe");
        host.calls().clear();
        host.setClassCaps(v);
        return v;
    }
};

TEST_F(ClassCaps, EveryCallAndArgumentInItsFixedOrder) {
    setUp();
    EXPECT_EQ(host.calls().size(), 46u);
    EXPECT_TRUE(matchesGolden(host.calls().lines(), "config/tests/fixtures/class_caps.calls"));
}

TEST_F(ClassCaps, AuxiliaryTankIsTheSecondResourceAndIsRefilledEachStep) {
    Vessel& v = setUp();
    const auto tanks = host.calls().all<c::CreatePropellantResource>();
    ASSERT_EQ(tanks.size(), 2u);
    // Passed on as given, though the host reads them its own way.
    EXPECT_EQ(tanks[0].mass, -1.0);
    EXPECT_EQ(tanks[1].maxMass, 0.001);
    EXPECT_EQ(tanks[1].mass, 1.0);
    EXPECT_EQ(v.tank(0).mass, 570.0) << "a negative initial mass means full";
    EXPECT_EQ(v.tank(1).mass, 0.001) << "an initial mass above capacity is cut to it";

    v.tank(1).mass = 0.0;  // as if the attitude thrusters had drawn it dry
    host.calls().clear();
    host.step(0.1);
    const auto refills = host.calls().all<c::SetPropellantMass>();
    ASSERT_EQ(refills.size(), 1u);
    EXPECT_EQ(refills[0].resource, tanks[1].result);
    EXPECT_EQ(refills[0].mass, 0.001);
    EXPECT_EQ(v.tank(1).mass, 0.001);
}

TEST_F(ClassCaps, ThrustersDrawOnTheirTanksAndBelongToOneGroupEach) {
    Vessel& v = setUp();
    ASSERT_EQ(v.thrusters.size(), 21u);
    for (const auto& t : v.thrusters) {
        const bool attitude = t->serial >= 2 && t->serial <= 13;
        EXPECT_EQ(t->resource, v.propellants[attitude ? 1 : 0].get()) << "thruster " << t->serial;
    }
    std::multiset<int> members;
    std::set<int> types;
    for (const auto& g : v.groups) {
        EXPECT_TRUE(types.insert(g->type).second) << "group type " << g->type << " twice";
        for (const Thruster* t : g->members) members.insert(t->serial);
    }
    EXPECT_EQ(types, (std::set<int>{0, 3, 4, 5, 6, 7, 8, 13}));
    for (int serial = 1; serial <= 21; ++serial) EXPECT_EQ(members.count(serial), 1u) << "thruster " << serial;
    std::set<int> withExhaust;
    for (const auto& e : v.exhausts) withExhaust.insert(e.thruster->serial);
    EXPECT_EQ(withExhaust, (std::set<int>{1, 14, 15, 16, 17, 18, 19, 20, 21}));
}

TEST_F(ClassCaps, TheConfigurationHandleIsNotRead) {
    // Whatever handle the host passes, the set-up is the same call for call.
    std::vector<std::vector<std::string>> setups;
    int token = 0;
    for (FILEHANDLE cfg : {static_cast<FILEHANDLE>(nullptr), reinterpret_cast<FILEHANDLE>(&token)}) {
        Vessel& v = host.constructVessel(module, "Probe" + std::to_string(setups.size()));
        host.calls().clear();
        host.setClassCaps(v, cfg);
        std::vector<std::string> calls;
        for (const auto& e : host.calls().entries()) calls.push_back(describe(e.call));
        setups.push_back(calls);
    }
    EXPECT_EQ(setups[0], setups[1]);
}

}  // namespace
}  // namespace vh::test
