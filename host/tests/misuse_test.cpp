// The host's misuse checks, one row per check: a module that breaks one rule of the host
// interface gets the host's refusal named in the call history, and the host carries on.
#include "fixtures/misbehaving_module.h"
#include "test_support.h"

namespace vh::test {
namespace {

using rogue::Act;

// One case of the table: `act` travels into the module, `named` is compared with the recorded
// misuse word for word, and `refused` decides whether an exception is expected as well. A null
// `named` expects an empty misuse list instead.
struct MisuseRow {
    Act act;               //!< what the module does wrong
    const char* label;     //!< the row's name in the test list
    const char* named;     //!< the host's words for it; null for the row that behaves
    // Rows that leave this out get false, and then any HostError fails the row, because its text
    // must stay empty.
    bool refused = false;  //!< the host refuses the vessel (a HostError) rather than carrying on
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing parameter
// instead of the struct's raw bytes.
void PrintTo(const MisuseRow& row, std::ostream* out) { *out << row.label; }

// These texts are shared by rows that break the same rule in different ways. They are matched
// whole, so rewording one in the host means changing it here too.
constexpr const char* kForeignPropellant = "SetPropellantMass with a handle that is not one of this vessel's resources";
constexpr const char* kBadGroup = "CreateThrusterGroup with a bad thruster list";
constexpr const char* kBadComponent = "AddAnimationComponent with an unknown animation, transform or parent";
constexpr const char* kForeignStatus = "ParseScenarioLineEx with a status pointer the host did not give";
constexpr const char* kForeignReader = "oapiReadScenario_nextline with a scenario handle the host did not give";
constexpr const char* kForeignWriter = "oapiWriteScenario_string with a scenario handle the host did not give";
constexpr const char* kForeignSave = "clbkSaveState default called with a scenario handle the host did not give";
constexpr const char* kHalfLine = "oapiWriteScenario_string without a key or value";

// Labels become the last part of the test names, so each must be unique and made of letters,
// digits or underscores. A new act needs its own row here to be tested.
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
};

// Holds no state: each row builds its own Host in the test body, so no call history carries over
// between rows.
class MisuseIsNamed : public ::testing::TestWithParam<MisuseRow> {};

TEST_P(MisuseIsNamed, InTheHistoryOnceAndTheHostCarriesOn) {
    const MisuseRow& row = GetParam();
    // Declared before the module and vessel references below, which are obtained from it and are
    // used only while it lives.
    Host host{staticHost()};
    Module& module = host.loadModule(TESSARON_MISBEHAVING_MODULE);
    const std::vector<std::string> state{"ROGUE 1"};
    std::string refusal;
    try {
        // The act goes in as the plain integer argument of createVessel. If creation is refused,
        // the exception skips the save and the destroy, so a `refused` row ends its first vessel
        // here.
        Vessel& v = host.createVessel(module, "Rogue", &state, static_cast<int>(row.act));
        (void)host.saveState(v);
        // Destroying inside the try lets a misuse that shows only at ovcExit, as in
        // ExitKeepsTheVessel, enter the history before it is read below.
        host.destroyVessel(v);
    } catch (const HostError& e) {
        // Kept rather than judged here, since whether a refusal is right depends on the row. An
        // empty string afterwards means that no HostError came.
        refusal = e.what();
    }
    // The whole call history, one call per line, serves only as the message of a failed check.
    std::string history;
    for (const auto& line : host.calls().lines()) history += "\n  " + line;
    const auto misuses = host.calls().all<call::Misuse>();
    // The well-behaved row stops here, before the code that indexes the first misuse.
    if (!row.named) {
        EXPECT_TRUE(misuses.empty()) << history;
        return;
    }
    // An assertion rather than an expectation, because the next line reads element 0. Exactly one
    // entry also means that a misuse reported twice fails the row.
    ASSERT_EQ(misuses.size(), 1u) << history;
    // The history entry must equal the text, while the exception need only contain it, which
    // leaves room for context around the refusal.
    EXPECT_EQ(misuses[0].what, row.named);
    if (row.refused)
        EXPECT_NE(refusal.find(row.named), std::string::npos) << refusal;
    else
        EXPECT_EQ(refusal, "");
    // The host is still sound: a well-behaved vessel of the same module flies a step.
    Vessel& next =
        host.createVessel(module, "Next", static_cast<const ScenarioLines*>(nullptr), static_cast<int>(Act::None));
    // Stepping after the misuse makes the host run its normal cycle, which a successful creation
    // alone would not show.
    host.step(1.0);
    // Counted by the new vessel's serial because the first vessel's misuse is still in the
    // history: a count over all vessels would give 1 here, not 0.
    EXPECT_EQ(host.calls().count<call::Misuse>(next.serial()), 0u);
}

// The generator names tests by label instead of by index, so inserting a row does not rename the
// others.
INSTANTIATE_TEST_SUITE_P(EveryCheck, MisuseIsNamed, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace vh::test
