// What the public API shows of a module beyond its vessels' flight, on the probe: the creation
// sequence one callback at a time, the module's attach and entry points, a preloaded library's
// own functions, and the set-up the host keeps; and the looks at the call history that
// <vesselhost/testing.h> gives.
#include <vesselhost/testing.h>

#include <gmock/gmock.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

using vesselhost::Call;
using vesselhost::Error;
using vesselhost::Vessel;
using vesselhost::testing::CallsNamed;
using vesselhost::testing::CountCalls;
using vesselhost::testing::FindCall;

/// The probe in a host that keeps every value as the vessel set it.
class InsideTest : public vesselhost::testing::ModuleTest {
protected:
    // The options come from a static function because the base class is built first, when no
    // member of this class may be used yet.
    InsideTest() : ModuleTest(staticHost()) {}
    static vesselhost::Options staticHost() {
        vesselhost::Options o;
        // With the dynamics off, stepping does not change masses or rates, so values can be
        // compared with == after a step.
        o.dynamics = false;
        return o;
    }
    /// The names of the calls vessel `serial` made, in order, less the transforms the module
    /// builds: it builds those its vessels share for the first vessel alone.
    std::vector<std::string> namesOf(int serial) const {
        std::vector<std::string> out;
        for (const Call& c : host.calls())
            if (c.vessel == serial && c.name != "MGROUP_TRANSFORM" && c.name != "MGROUP_ROTATE") out.push_back(c.name);
        return out;
    }
};

// Vessel A is taken through construction, class caps, state and post-creation by hand, and B gets
// all of them from one call. The counts after each step show that the later callbacks have not run
// early. In the end both must have made the same calls and saved the same state.
TEST_F(InsideTest, TheCreationStepsOneByOneMakeWhatCreateVesselMakes) {
    const Vessel a = host.constructVessel(module, "A");
    EXPECT_EQ(CountCalls(host.calls(), "VESSEL"), 1u);
    EXPECT_EQ(CountCalls(host.calls(), "SetSize"), 0u) << "ovcInit alone";
    EXPECT_TRUE(a.meshes().empty());
    host.setClassCaps(a);
    EXPECT_EQ(a.meshes().size(), 1u);
    EXPECT_EQ(CountCalls(host.calls(), "GetHandle"), 0u) << "no post-creation yet";
    // The host keeps the line the probe does not take, so A and B can be compared on their unknown
    // lines too.
    host.loadState(a, {"MAG 1 1", "KEPT 1"});
    EXPECT_EQ(a.animationState(0), 1.0);
    host.postCreation(a);
    EXPECT_GT(CountCalls(host.calls(), "GetHandle"), 0u);

    const Vessel b = spawn("B", {"MAG 1 1", "KEPT 1"});
    // Compared without the transforms, which A alone built as the first vessel of the module.
    EXPECT_EQ(namesOf(a.serial()), namesOf(b.serial()));
    EXPECT_EQ(a.saveState(), b.saveState());
    EXPECT_EQ(a.unknownLines(), b.unknownLines());
}

// The handle `a` outlives its vessel. Each creation step has to notice that and throw before it
// reaches the module.
TEST_F(InsideTest, TheStepsRefuseAVesselThatIsGone) {
    const Vessel a = host.constructVessel(module, "A");
    host.destroyVessel(a);
    EXPECT_THROW(host.setClassCaps(a), Error);
    EXPECT_THROW(host.loadState(a, {}), Error);
    EXPECT_THROW(host.postCreation(a), Error);
}

TEST_F(InsideTest, TheModuleAttachedOnceWithItsOwnInstanceAndTakesANullExit) {
    // One entry means the module was attached once, and its value of true that it was given its
    // own instance.
    EXPECT_THAT(host.initLibCalls(module), ::testing::ElementsAre(true));
    EXPECT_EQ(host.moduleVersion(module), module.version);
    // Empties the history, so that the zero below speaks of the exit alone.
    host.clearCalls();
    host.exitWithNull(module);
    EXPECT_EQ(host.callCount(), 0u);
}

// A library that was not preloaded is an error, while a missing function in a preloaded one is a
// null pointer. A caller has to handle both.
TEST(InsideLibrary, APreloadedLibrarysFunctionsAreFoundByName) {
    vesselhost::Host host;
    const std::filesystem::path library = TESSARON_SOUND_PATH;
    EXPECT_THROW(host.preloadedSymbol(library, "StandInSoundOptionCallCount"), Error) << "not preloaded yet";
    host.preloadLibrary(library);
    // The symbol comes back without a type, so the cast must repeat the function's real signature;
    // the compiler cannot check it.
    auto count = reinterpret_cast<int (*)()>(host.preloadedSymbol(library, "StandInSoundOptionCallCount"));
    // Fatal, because the next line calls through the pointer.
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(host.preloadedSymbol(library, "NoSuchFunction"), nullptr);
}

TEST(InsideExports, AModuleFileListsItsEntryPointsAndOtherFilesAreRefusedByName) {
    // Compared as an ordered list, so the names must come out in just this order.
    EXPECT_EQ(vesselhost::moduleExports(VESSELHOST_TEST_MODULE),
              (std::vector<std::string>{"GetModuleVersion", "ovcExit", "ovcInit"}));
    const vh::test::Sandbox sandbox;
    { std::ofstream("plain.txt") << "no module\n"; }
    // The matcher needs something it can call, hence the lambda. It checks the type of the
    // exception and that its text names the file.
    EXPECT_THAT([] { vesselhost::moduleExports("plain.txt"); },
                ::testing::ThrowsMessage<Error>(::testing::HasSubstr("plain.txt")));
}

TEST_F(InsideTest, TheSetUpTheHostKeepsIsShownAndItsStatesSet) {
    const Vessel v = spawn("Probe");
    // The VESSEL part lies inside the object the module made.
    EXPECT_GE(v.vesselPartOffset(), 0);
    // A loose upper bound: it tells a real offset inside an object from a stray address
    // difference.
    EXPECT_LT(v.vesselPartOffset(), 4096);

    const auto exhausts = v.exhausts();
    ASSERT_FALSE(exhausts.empty());
    // An exhaust names its thruster by a number that starts at 1, so 1 and the thruster count are
    // both valid. Take 1 off to use it as an index.
    for (const auto& e : exhausts) {
        EXPECT_GE(e.thruster, 1);
        EXPECT_LE(static_cast<std::size_t>(e.thruster), v.thrusters().size());
        EXPECT_GT(e.lscale, 0.0);
    }
    // Mesh 0 exists but has had no offset set, which gives an empty optional. Mesh 1 does not
    // exist, which is an error.
    EXPECT_FALSE(v.meshOffset(0).has_value());
    EXPECT_THROW(v.meshOffset(1), Error);

    // Taken before the state changes, as the pose to compare with.
    const vesselhost::Pose closed = v.groupPose(0, 1);
    v.setAnimationState(0, 1.0);
    EXPECT_EQ(v.animationState(0), 1.0);
    EXPECT_TRUE(vesselhost::testing::GroupMoved(v, 0, 1, closed));
    v.setAnimationState(0, std::nan(""));
    // NaN is not equal even to itself, so EXPECT_EQ could not test this.
    EXPECT_TRUE(std::isnan(v.animationState(0))) << "any number, as a module may set";
    // The count is the first index past the end.
    EXPECT_THROW(v.setAnimationState(static_cast<UINT>(v.animationCount()), 0.5), Error);

    const std::vector<double> capacities = v.propellantCapacities();
    ASSERT_FALSE(capacities.empty());
    v.setPropellantMass(0, capacities[0] / 2);
    EXPECT_EQ(v.propellantMasses()[0], capacities[0] / 2);
    // The mass must lie between 0 and the tank's capacity. NaN gets a row of its own because every
    // comparison with it is false, so a plain test for too low or too high would let it through.
    EXPECT_THROW(v.setPropellantMass(0, -1.0), Error);
    EXPECT_THROW(v.setPropellantMass(0, capacities[0] * 2), Error);
    EXPECT_THROW(v.setPropellantMass(0, std::nan("")), Error);
    EXPECT_THROW(v.setPropellantMass(capacities.size(), 0.0), Error);
    EXPECT_EQ(v.propellantMasses()[0], capacities[0] / 2) << "a refused mass changes nothing";
}

// Only A is given a rate and only B an animation line, so a result that mixed up the two vessels
// would show.
TEST_F(InsideTest, CallsAreFoundByNameAndVesselAndTheirVectorsRead) {
    const Vessel a = spawn("A", {"ANGVEL 0.5 -0.25 1e-3"});
    const Vessel b = spawn("B", {"MAG 1 1"});
    host.step(0.1);
    const std::vector<Call> calls = host.calls();
    const auto all = CallsNamed(calls, "SetAnimation");
    const auto ofB = CallsNamed(calls, "SetAnimation", b.serial());
    EXPECT_EQ(all.size(), CountCalls(calls, "SetAnimation"));
    EXPECT_EQ(ofB.size(), CountCalls(calls, "SetAnimation", b.serial()));
    ASSERT_EQ(ofB.size(), 3u) << "the three animations posed as B read its lines";
    ASSERT_FALSE(ofB.empty());
    // A poses its animations too, so B's calls must be fewer than all of them.
    EXPECT_LT(ofB.size(), all.size());
    for (const Call& c : ofB) EXPECT_EQ(c.vessel, b.serial());

    // Returns an index into the history, or its size when nothing matches, so compare it with the
    // size before indexing.
    const std::size_t first = FindCall(calls, "SetAnimation");
    ASSERT_LT(first, calls.size());
    EXPECT_EQ(calls[first].text, all[0].text);
    EXPECT_EQ(FindCall(calls, "SetAnimation", first), first) << "from a match, that match";
    ASSERT_GE(all.size(), 2u);
    // The search includes its starting index, so the next match is looked for from one further on.
    const std::size_t second = FindCall(calls, "SetAnimation", first + 1);
    ASSERT_LT(second, calls.size());
    EXPECT_EQ(calls[second].text, all[1].text);
    // Nothing between the two matches may have the name, or the search skipped one.
    for (std::size_t i = first + 1; i < second; ++i) EXPECT_NE(calls[i].name, "SetAnimation") << i;
    EXPECT_EQ(FindCall(calls, "NoSuchCall"), calls.size());
    // Starting at the very end is allowed and finds nothing.
    EXPECT_EQ(FindCall(calls, "SetAnimation", calls.size()), calls.size());

    const auto read = CallsNamed(calls, "GetAngularVel", a.serial());
    ASSERT_FALSE(read.empty());
    // The vector is read back from the recorded text of the argument. The exact comparisons show
    // that the text lost no digits, not even of 1e-3.
    const VECTOR3 w = read[0].vector("result");
    EXPECT_EQ(w.x, 0.5);
    EXPECT_EQ(w.y, -0.25);
    EXPECT_EQ(w.z, 1e-3);
    // Two different failures: `state` is there but holds a single number, and no argument is
    // called `nothing`.
    EXPECT_THROW(all[0].vector("state"), Error) << "a number is no vector";
    EXPECT_THROW(all[0].vector("nothing"), Error);
}

}  // namespace
