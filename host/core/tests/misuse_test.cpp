// The host's misuse checks, one row per check: a module that breaks one rule of the host
// interface gets the host's refusal named in the call history, and the host carries on.
#include "core/tests/fixtures/misbehaving_module.h"
#include "test_support.h"

namespace vh::test {
namespace {

using rogue::Act;

/// What the host holds of a vessel after its act, and the vessel's saved block.
using Holds = bool (*)(const Vessel& v, const std::vector<std::string>& saved);

struct MisuseRow {
    Act act;                //!< what the module does wrong
    const char* label;      //!< the row's name in the test list
    const char* named;      //!< the host's words for it; null for the row that behaves
    bool refused = false;   //!< the host refuses the vessel (a HostError) rather than carrying on
    Holds holds = nullptr;  //!< true when the host kept what it should of the act; null: not looked at
    bool kept = false;      //!< the host takes the call all the same, noting it
};

void PrintTo(const MisuseRow& row, std::ostream* out) { *out << row.label; }

constexpr const char* kForeignPropellant = "SetPropellantMass with a handle that is not one of this vessel's resources";
constexpr const char* kBadGroup = "CreateThrusterGroup with a bad thruster list";
constexpr const char* kBadComponent = "AddAnimationComponent with an unknown animation, transform or parent";
constexpr const char* kForeignStatus = "ParseScenarioLineEx with a status pointer the host did not give";
constexpr const char* kForeignReader = "oapiReadScenario_nextline with a scenario handle the host did not give";
constexpr const char* kForeignWriter = "oapiWriteScenario_string with a scenario handle the host did not give";
constexpr const char* kForeignSave = "clbkSaveState default called with a scenario handle the host did not give";
constexpr const char* kHalfLine = "oapiWriteScenario_string without a key or value";

bool has(const std::vector<std::string>& saved, const std::string& line) {
    return std::find(saved.begin(), saved.end(), line) != saved.end();
}

const MisuseRow kRows[] = {
    {Act::None, "None", nullptr},  // the fixture itself is clean: every other row's misuse is its act's
    {Act::ReturnNoVessel, "ReturnNoVessel", "ovcInit returned no vessel", true},
    {Act::ReturnNotTheVesselPart, "ReturnNotTheVesselPart",
     "ovcInit returned an address that is not the VESSEL part of the vessel it built", true},
    {Act::BuildOnlyAVessel, "BuildOnlyAVessel", "the vessel is not a VESSEL2: the host has no callbacks to call", true},
    {Act::ConstructWithForeignHandle, "ConstructWithForeignHandle",
     "VESSEL constructed with a handle that is not the vessel being created"},
    {Act::AddMeshWithoutName, "AddMeshWithoutName", "AddMesh without a mesh name"},
    {Act::SetMassOfForeignPropellant, "SetMassOfForeignPropellant", kForeignPropellant},
    {Act::SetMassNotANumber, "SetMassNotANumber", "SetPropellantMass with a mass that is not a number"},
    {Act::GetMassOfForeignPropellant, "GetMassOfForeignPropellant",
     "GetPropellantMass with a handle that is not one of this vessel's resources"},
    {Act::ThrusterOnForeignPropellant, "ThrusterOnForeignPropellant",
     "CreateThruster with a propellant handle that is not this vessel's"},
    {Act::GroupOfNegativeCount, "GroupOfNegativeCount", kBadGroup},
    {Act::GroupWithoutList, "GroupWithoutList", kBadGroup},
    {Act::GroupWithForeignThruster, "GroupWithForeignThruster", kBadGroup},
    {Act::ExhaustOnForeignThruster, "ExhaustOnForeignThruster",
     "AddExhaust with a thruster handle that is not this vessel's"},
    {Act::ComponentOfUnknownAnimation, "ComponentOfUnknownAnimation", kBadComponent},
    {Act::ComponentWithoutTransform, "ComponentWithoutTransform", kBadComponent},
    {Act::ComponentWithDestroyedTransform, "ComponentWithDestroyedTransform", kBadComponent},
    {Act::ComponentWithForeignParent, "ComponentWithForeignParent", kBadComponent},
    {Act::ParseLineOutsideLoad, "ParseLineOutsideLoad", kForeignStatus},  // no stream at all
    {Act::ReadLineOutsideLoad, "ReadLineOutsideLoad", kForeignReader},    // no stream at all
    {Act::ParseLineWithForeignStatus, "ParseLineWithForeignStatus", kForeignStatus},
    {Act::ParseNoLine, "ParseNoLine", "ParseScenarioLineEx without a line"},
    {Act::ReadLineWithForeignHandle, "ReadLineWithForeignHandle", kForeignReader},
    {Act::WriteWithoutHandle, "WriteWithoutHandle", kForeignWriter},
    {Act::WriteWithForeignHandle, "WriteWithForeignHandle", kForeignWriter},
    {Act::WriteWithoutKey, "WriteWithoutKey", kHalfLine},
    {Act::WriteWithoutValue, "WriteWithoutValue", kHalfLine},
    {Act::DefaultSaveWithoutHandle, "DefaultSaveWithoutHandle", kForeignSave},
    {Act::DefaultSaveWithForeignHandle, "DefaultSaveWithForeignHandle", kForeignSave},
    {Act::ExitKeepsTheVessel, "ExitKeepsTheVessel", "ovcExit did not destroy the vessel as the class it was built as"},
    // A NaN or an infinity is refused: the sound value set before it stays, or the call's
    // neutral one is taken.
    {Act::SetSizeInfinite, "SetSizeInfinite", "SetSize with a size that is infinite", false,
     [](const Vessel& v, const auto&) { return v.physical.size == 2.0; }},
    {Act::SetEmptyMassNaN, "SetEmptyMassNaN", "SetEmptyMass with a mass that is not a number", false,
     [](const Vessel& v, const auto&) { return v.emptyMass() == 100.0; }},
    {Act::SetCWNaN, "SetCWNaN", "SetCW with a drag coefficient that is not a number", false,
     [](const Vessel& v, const auto&) {
         return v.physical.cw == std::array<double, 4>{1, 1, 1, 1};
     }},
    {Act::SetCrossSectionsInfinite, "SetCrossSectionsInfinite",
     "SetCrossSections with a cross section that is infinite", false,
     [](const Vessel& v, const auto&) {
         return v.physical.crossSections == Vec3{1, 1, 1};
     }},
    {Act::SetPMINaN, "SetPMINaN", "SetPMI with a moment of inertia that is not a number", false,
     [](const Vessel& v, const auto&) {
         return v.pmi() == Vec3{1, 1, 1};
     }},
    {Act::MeshOffsetNaN, "MeshOffsetNaN", "AddMesh with an offset that is not a number", false,
     [](const Vessel& v, const auto&) { return v.meshes.size() == 1 && !v.meshes[0].offset; }},
    {Act::CapacityInfinite, "CapacityInfinite",
     "CreatePropellantResource with a capacity, mass or efficiency that is infinite", false,
     [](const Vessel& v, const auto&) { return v.tank(0).maxMass == 0.0 && v.tank(0).mass == 0.0; }},
    {Act::SetMassInfinite, "SetMassInfinite", "SetPropellantMass with a mass that is infinite", false,
     [](const Vessel& v, const auto&) { return v.tank(0).mass == 5.0; }},
    {Act::ThrusterIspInfinite, "ThrusterIspInfinite",
     "CreateThruster with a position, direction, thrust, impulse or pressure that is infinite", false,
     [](const Vessel& v, const auto&) { return v.thrusters.size() == 1 && v.thrusters[0]->maxThrust == 0.0; }},
    {Act::ExhaustScaleNaN, "ExhaustScaleNaN", "AddExhaust with a scale that is not a number", false,
     [](const Vessel& v, const auto&) { return v.exhausts.size() == 1 && v.exhausts[0].lscale == 0.0; }},
    {Act::AnimationStartsAtNaN, "AnimationStartsAtNaN", "CreateAnimation with an initial state that is not a number",
     false, [](const Vessel& v, const auto&) { return v.animationState(0) == 0.0; }},
    {Act::ComponentRangeNaN, "ComponentRangeNaN", "AddAnimationComponent with a state that is not a number", false,
     [](const Vessel& v, const auto&) { return v.components.empty(); }},
    {Act::SetAnimationUnknown, "SetAnimationUnknown", "SetAnimation on an animation that does not exist"},
    // Kept: the probe poses a state its scenario gave, whatever it is.
    {Act::SetAnimationOutOfRange, "SetAnimationOutOfRange", "SetAnimation with a state outside 0..1", false,
     [](const Vessel& v, const auto&) { return v.animationState(0) == 1.5; }, true},
    {Act::SetAnimationNaN, "SetAnimationNaN", "SetAnimation with a state that is not a number", false,
     [](const Vessel& v, const auto&) { return v.animationState(0) == 0.5; }},
    {Act::SetAngularVelNaN, "SetAngularVelNaN", "SetAngularVel with an angular velocity that is not a number", false,
     [](const Vessel& v, const auto&) {
         return v.angularVelocity() == Vec3{0, 0, 0.1};
     }},
    {Act::MaxMassOfForeignPropellant, "MaxMassOfForeignPropellant",
     "GetPropellantMaxMass with a handle that is not one of this vessel's resources"},
    {Act::LevelOfForeignThruster, "LevelOfForeignThruster",
     "SetThrusterLevel with a thruster handle that is not this vessel's"},
    {Act::ReadLevelOfForeignThruster, "ReadLevelOfForeignThruster",
     "GetThrusterLevel with a thruster handle that is not this vessel's"},
    // Refused, not cut to the nearer end: the level set before it stays.
    {Act::LevelAboveOne, "LevelAboveOne", "SetThrusterLevel with a level outside 0..1", false,
     [](const Vessel& v, const auto&) { return v.thrusters.size() == 1 && v.thrusters[0]->level == 0.5; }},
    {Act::LevelNaN, "LevelNaN", "SetThrusterLevel with a level that is not a number", false,
     [](const Vessel& v, const auto&) { return v.thrusters.size() == 1 && v.thrusters[0]->level == 0.5; }},
    {Act::GroupLevelOfForeignGroup, "GroupLevelOfForeignGroup",
     "SetThrusterGroupLevel with a group handle that is not this vessel's"},
    {Act::ReadGroupLevelOfForeignGroup, "ReadGroupLevelOfForeignGroup",
     "GetThrusterGroupLevel with a group handle that is not this vessel's"},
    {Act::GroupLevelOfMissingType, "GroupLevelOfMissingType",
     "SetThrusterGroupLevel on a group type the vessel has no group of"},
    {Act::ReadGroupLevelOfMissingType, "ReadGroupLevelOfMissingType",
     "GetThrusterGroupLevel on a group type the vessel has no group of"},
    {Act::GroupLevelBelowZero, "GroupLevelBelowZero", "SetThrusterGroupLevel with a level outside 0..1", false,
     [](const Vessel& v, const auto&) { return v.thrusters.size() == 1 && v.thrusters[0]->level == 0.5; }},
    // The step after it flies on: a NaN force taken would end the run as a state not finite.
    {Act::ForceNaN, "ForceNaN", "AddForce with a force or point that is not a number"},
    {Act::ConfigItemWithoutKey, "ConfigItemWithoutKey", "GetClassConfigItem without a key"},
    {Act::ConfigItemWithoutRoom, "ConfigItemWithoutRoom", "GetClassConfigItem without room for the value"},
    // Noted where it is freed, not where it is used: by then the module may have made another.
    {Act::DestroyTransformInUse, "DestroyTransformInUse",
     "MGROUP_TRANSFORM X1 destroyed while component 1 of animation 0 of vessel 'Rogue' uses it"},
    // Kept: the transform is the module's object.
    {Act::RotateAngleNaN, "RotateAngleNaN", "MGROUP_ROTATE with a point, axis or angle that is not a number", false,
     nullptr, true},
    // A block being read has no file to write into: what is written there is no one's.
    {Act::WriteWhileLoading, "WriteWhileLoading", "oapiWriteScenario_string with the handle of a block being read"},
    {Act::DefaultSaveWhileLoading, "DefaultSaveWhileLoading",
     "clbkSaveState default called with the handle of a block being read"},
    // Written as the module wrote it: the host cannot know what the module's words mean.
    {Act::SaveNotANumber, "SaveNotANumber",
     "oapiWriteScenario_string with a value of 'ROGUE' holding a number that is not finite", false,
     [](const Vessel&, const auto& saved) { return has(saved, "ROGUE 1 -nan 2"); }, true},
};

class MisuseIsNamed : public ::testing::TestWithParam<MisuseRow> {};

TEST_P(MisuseIsNamed, InTheHistoryOnceAndTheHostCarriesOn) {
    const MisuseRow& row = GetParam();
    Host host{staticHost()};
    Module& module = host.loadModule(TESSARON_MISBEHAVING_MODULE);
    const std::vector<std::string> state{"ROGUE 1"};
    std::string refusal;
    try {
        Vessel& v = host.createVessel(module, "Rogue", &state, static_cast<int>(row.act));
        const auto saved = host.saveState(v);
        EXPECT_TRUE(!row.holds || row.holds(v, saved)) << "what the host holds after the act";
        host.destroyVessel(v);
    } catch (const HostError& e) {
        refusal = e.what();
    }
    std::string history;
    for (const auto& line : host.calls().lines()) history += "\n  " + line;
    const auto misuses = host.calls().all<call::Misuse>();
    if (!row.named) {
        EXPECT_TRUE(misuses.empty()) << history;
        return;
    }
    ASSERT_EQ(misuses.size(), 1u) << history;
    EXPECT_EQ(misuses[0].what, row.named);
    ASSERT_EQ(host.misuse().size(), 1u);
    EXPECT_EQ(host.misuse()[0].kept, row.kept);
    if (row.refused)
        EXPECT_NE(refusal.find(row.named), std::string::npos) << refusal;
    else
        EXPECT_EQ(refusal, "");
    // The host is still sound: a well-behaved vessel of the same module flies a step.
    Vessel& next =
        host.createVessel(module, "Next", static_cast<const ScenarioLines*>(nullptr), static_cast<int>(Act::None));
    host.step(1.0);
    EXPECT_EQ(host.calls().count<call::Misuse>(next.serial()), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryCheck, MisuseIsNamed, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.label); });

TEST(NonFiniteState, EndsTheRunAfterTheStepNamingVesselQuantityStepAndTime) {
    struct Row {
        const char* line;     //!< the vessel's scenario line
        double dt;            //!< [s] of each step
        const char* message;  //!< what the error says, after the vessel's name and class
    };
    const Row rows[] = {
        // Spun so fast that Euler's equations overflow within the first step.
        {"ANGVEL 1e300 1e300 0", 1.0, "its angular velocity is not finite after step 1 at t = 1 s"},
        // A sound speed for one step; the second carries the position past the largest double.
        {"VEL 1e307 0 0", 10.0, "its position is not finite after step 2 at t = 20 s"},
    };
    for (const Row& row : rows) {
        HostOptions o;
        o.dynamics = true;
        Host host{o};
        const std::vector<std::string> state{row.line};
        (void)host.createVessel(host.loadModule(modulePath()), "Probe", &state);
        std::string error;
        try {
            for (int i = 0; i < 3; ++i) host.step(row.dt);
        } catch (const StateError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "vessel 'Probe' of class 'QELT_Tessaron': " + std::string(row.message)) << row.line;
    }
}

}  // namespace
}  // namespace vh::test
