// The module's entry points and the life of a vessel, seen from the host.
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>

#include "probe_test.h"

namespace tessaron::test {
namespace {

using ::testing::ElementsAre;

#if !defined(_WIN32)
/// The names that the dynamic symbol table of `file` defines, as `nm -D` lists them.
std::set<std::string> definedDynamicSymbols(const std::filesystem::path& file) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only --format=posix '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string s(line);
        names.insert(s.substr(0, s.find(' ')));
    }
    return names;
}
#else
/// The names that the export table of `file` lists.
std::set<std::string> definedDynamicSymbols(const std::filesystem::path& file) {
    const auto names = vesselhost::moduleExports(file);
    return {names.begin(), names.end()};
}
#endif

// What `vesselhost check` lists, from the host's own readers of ELF and PE files.
TEST(ModuleFile, TheHostReadsTheSameExportsAndRefusesOtherFiles) {
    EXPECT_EQ(vesselhost::moduleExports(modulePath()),
              (std::vector<std::string>{"GetModuleVersion", "ovcExit", "ovcInit"}));
    Sandbox sandbox;
    for (const char* text : {"not a module", "MZ but no more"}) {
        { std::ofstream("fake.dll", std::ios::binary) << text; }
        EXPECT_THAT([] { vesselhost::moduleExports("fake.dll"); },
                    ::testing::ThrowsMessage<Error>(::testing::HasSubstr("fake.dll")))
            << text;
    }
}

TEST(ModuleFile, ExportsExactlyTheThreeEntryPointsUndecorated) {
    EXPECT_EQ(definedDynamicSymbols(modulePath()), (std::set<std::string>{"GetModuleVersion", "ovcExit", "ovcInit"}));
    EXPECT_EQ(modulePath().filename().string().rfind("QELT_Tessaron.", 0), 0u) << "no lib prefix";
}

using Lifecycle = ProbeTest;

TEST_F(Lifecycle, AttachCallsInitLibWithTheModuleInstance) {
    EXPECT_THAT(host.initLibCalls(module), ElementsAre(true));
    EXPECT_EQ(CountCalls(host.calls(), "InitLib"), 1u);
}

TEST(ModuleLoad, EachLoadOfTheModuleAttachesAfresh) {
    // A second host loads the file again after the first has unloaded it: the module's
    // own state (here its attach) must start over, which it can only if it really unloaded.
    Sandbox sandbox;
    {
        Host other;
        other.loadModule(modulePath());
    }
    Host again;
    const Module m = again.loadModule(modulePath());
    EXPECT_EQ(again.initLibCalls(m).size(), 1u);
}

TEST_F(Lifecycle, VersionIsTheBuildDateAndIsComputedOnce) {
    EXPECT_EQ(host.moduleVersion(module), 20060425);
    EXPECT_EQ(host.moduleVersion(module), 20060425);
    const auto dates = CallsNamed(host.calls(), "Date2Int");
    ASSERT_EQ(dates.size(), 1u);
    EXPECT_EQ(dates[0].argument("date"), "\"Apr 25 2006\"");
}

TEST_F(Lifecycle, VesselPartIsNotAtTheObjectsOwnAddress) {
    // The host refuses, as misuse, a vessel whose VESSEL part is not the one ovcInit returned.
    const Vessel v = host.constructVessel(module, "Probe");
    EXPECT_NE(v.vesselPartOffset(), 0);
    EXPECT_GT(v.vesselPartOffset(), 0) << "the VESSEL part follows the callback table";
    EXPECT_EQ(CountCalls(host.calls(), "VESSEL"), 1u);
    EXPECT_EQ(CountCalls(host.calls(), "MISUSE"), 0u);
    EXPECT_TRUE(host.misuse().empty());
}

TEST_F(Lifecycle, DestroyingWithoutAnyCallbackFreesTheVesselsOwnTransformsOnly) {
    const Vessel first = host.constructVessel(module, "First");
    const Vessel second = host.constructVessel(module, "Second");
    const int serial = second.serial();
    const auto created = CallsNamed(host.calls(), "AddAnimationComponent", serial);
    host.clearCalls();
    host.destroyVessel(second);

    // The eight panel transforms, in slot order; not the three shared ones.
    const auto freed = CallsNamed(host.calls(), "~MGROUP_TRANSFORM");
    ASSERT_EQ(freed.size(), 8u);
    ASSERT_EQ(created.size(), 11u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(freed[i].argument("id"), created[1 + i].argument("trans")) << i;
    EXPECT_EQ(CountCalls(host.calls(), "~VESSEL2"), 1u) << "destroyed as its own class";
    EXPECT_EQ(CountCalls(host.calls(), "MISUSE"), 0u);
    // The other vessel's components still hold live transforms.
    for (const auto& comp : first.animationComponents()) EXPECT_NE(comp.transform.kind, -1);
}

TEST_F(Lifecycle, ExitWithNullDoesNothing) {
    host.clearCalls();
    host.exitWithNull(module);
    EXPECT_EQ(host.callCount(), 0u);
}

TEST_F(Lifecycle, CreationCallsTheCallbacksInTheHostsOrder) {
    const Vessel v = spawn();
    const auto calls = host.calls();
    // Construction defines the animations, then class caps set the mesh, then post-creation
    // asks for the handle for the sound hookup.
    const std::size_t lastAnimation = FindCall(calls, "AddAnimationComponent", next("CreateAnimation"));
    EXPECT_LT(lastAnimation, next("SetSize"));
    EXPECT_LT(next("SetSize"), next("GetHandle"));
    ASSERT_LT(next("GetHandle"), calls.size());
    // Appended, not "V" + ...: GCC 12 at -O2 takes a literal's operator+ for an overlapping copy.
    EXPECT_EQ(calls[next("GetHandle")].argument("result"), std::string("V").append(std::to_string(v.serial())));
}

}  // namespace
}  // namespace tessaron::test
