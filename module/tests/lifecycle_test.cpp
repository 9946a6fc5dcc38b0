// The module's entry points and the life of a vessel, seen from the host.
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>

#include "binary/exports.h"
#include "binary/pe_image.h"
#include "test_support.h"

namespace vh::test {
namespace {

using ::testing::ElementsAre;
namespace c = vh::call;

#if defined(_WIN32)
/// The names that the export table of `file` lists.
std::set<std::string> definedDynamicSymbols(const std::filesystem::path& file) {
    const auto names = readPeImage(file).exports;
    return {names.begin(), names.end()};
}
#else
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
#endif

// What `vesselhost check` lists, from the host's own readers of ELF and PE files.
TEST(ModuleFile, TheHostReadsTheSameExportsAndRefusesOtherFiles) {
    EXPECT_EQ(moduleExports(modulePath()), (std::vector<std::string>{"GetModuleVersion", "ovcExit", "ovcInit"}));
    Sandbox sandbox;
    for (const char* text : {"not a module", "MZ but no more"}) {
        { std::ofstream("fake.dll", std::ios::binary) << text; }
        EXPECT_THAT([] { moduleExports("fake.dll"); },
                    ::testing::ThrowsMessage<HostError>(::testing::HasSubstr("fake.dll")))
            << text;
    }
}

TEST(ModuleFile, ExportsExactlyTheThreeEntryPointsUndecorated) {
    EXPECT_EQ(definedDynamicSymbols(modulePath()), (std::set<std::string>{"GetModuleVersion", "ovcExit", "ovcInit"}));
    EXPECT_EQ(modulePath().filename().string().rfind("QELT_Tessaron.", 0), 0u) << "no lib prefix";
}

using Lifecycle = ProbeTest;

TEST_F(Lifecycle, AttachCallsInitLibWithTheModuleInstance) {
    EXPECT_THAT(module.initLibCalls(), ElementsAre(module.instance()));
    EXPECT_EQ(host.calls().count<c::InitLib>(), 1u);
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
    Module& m = again.loadModule(modulePath());
    EXPECT_EQ(m.initLibCalls().size(), 1u);
}

TEST_F(Lifecycle, VersionIsTheBuildDateAndIsComputedOnce) {
    EXPECT_EQ(module.version(), 20060425);
    EXPECT_EQ(module.version(), 20060425);
    ASSERT_EQ(host.calls().count<c::Date2Int>(), 1u);
    EXPECT_EQ(host.calls().all<c::Date2Int>()[0].date, "Apr 25 2006");
}

TEST_F(Lifecycle, VesselPartIsNotAtTheObjectsOwnAddress) {
    Vessel& v = host.constructVessel(module, "Probe");
    const auto* object = static_cast<const char*>(v.objectAddress());
    const auto* part = reinterpret_cast<const char*>(v.vesselPart());
    EXPECT_NE(part, object);
    EXPECT_GT(part, object) << "the VESSEL part follows the callback table";
    EXPECT_EQ(host.calls().at<c::VesselConstructed>(next<c::VesselConstructed>()).vesselPart, v.vesselPart());
    EXPECT_EQ(host.calls().count<c::Misuse>(), 0u);
}

TEST_F(Lifecycle, DestroyingWithoutAnyCallbackFreesTheVesselsOwnTransformsOnly) {
    Vessel& first = host.constructVessel(module, "First");
    Vessel& second = host.constructVessel(module, "Second");
    const int serial = second.serial();
    const auto created = host.calls().all<c::AddAnimationComponent>(serial);
    host.calls().clear();
    host.destroyVessel(second);

    // The eight panel transforms, in slot order; not the three shared ones.
    const auto freed = host.calls().all<c::TransformDestroyed>();
    ASSERT_EQ(freed.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(freed[i].address, created[1 + i].transformAddress) << i;
    EXPECT_EQ(host.calls().count<c::Vessel2Destroyed>(), 1u) << "destroyed as its own class";
    EXPECT_EQ(host.calls().count<c::Misuse>(), 0u);
    // The other vessel's components still hold live transforms.
    for (const auto& comp : first.components) EXPECT_TRUE(transformAlive(comp->transform));
}

TEST_F(Lifecycle, ExitWithNullDoesNothing) {
    host.calls().clear();
    module.exit(nullptr);
    EXPECT_EQ(host.calls().size(), 0u);
}

TEST_F(Lifecycle, CreationCallsTheCallbacksInTheHostsOrder) {
    Vessel& v = spawn();
    const auto& calls = host.calls();
    // Construction defines the animations, then class caps set the mesh, then post-creation
    // asks for the handle for the sound hookup.
    const std::size_t lastAnimation = calls.find<c::AddAnimationComponent>(next<c::CreateAnimation>());
    EXPECT_LT(lastAnimation, next<c::SetSize>());
    EXPECT_LT(next<c::SetSize>(), next<c::GetHandle>());
    EXPECT_EQ(calls.at<c::GetHandle>(next<c::GetHandle>()).result, (Ref{'V', v.serial()}));
}

}  // namespace
}  // namespace vh::test
