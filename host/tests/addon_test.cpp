// The add-on tree: class configs, and finding the module of a class.
#include <fstream>

#include "addon.h"
#include "test_support.h"

namespace vh::test {
namespace {

TEST(Addon, PlainNamesCannotLeaveTheirFolder) {
    for (const char* ok : {"QELT_Tessaron", "probe-2", "a.b"}) EXPECT_TRUE(isPlainName(ok)) << ok;
    for (const char* bad : {"", "../x", "a/b", ".hidden", "a\\b", "x y"}) EXPECT_FALSE(isPlainName(bad)) << bad;
}

TEST(Addon, TheProbesClassConfigNamesItsModuleAndAnimations) {
    const AddonTree tree(sourceDir() / "addon");
    const ClassConfig cfg = tree.classConfig("QELT_Tessaron");
    EXPECT_EQ(cfg.module, "QELT_Tessaron");
    EXPECT_EQ(cfg.mesh, "QELT_Tessaron");
    EXPECT_EQ(cfg.animationNames, (std::vector<std::string>{"MAG", "ARRAYS", "ARRAYSROT"}));
}

TEST(Addon, ModulesAreFoundInTheExtraFoldersFirstThenInTheTree) {
    Sandbox sandbox;
    std::filesystem::create_directories("tree/Config/Vessels");
    std::filesystem::create_directories("tree/Modules");
    std::filesystem::create_directories("build");
    { std::ofstream("tree/Config/Vessels/Probe.cfg") << "Module = Probe\n"; }
    { std::ofstream("tree/Config/Vessels/Evil.cfg") << "Module = ../../etc/x\n"; }
    { std::ofstream("tree/Config/Vessels/Empty.cfg") << "; nothing\n"; }
    const std::string file = std::string("Probe") + moduleSuffix();
    { std::ofstream("tree/Modules/" + file) << "x"; }
    EXPECT_EQ(AddonTree("tree").moduleFor("Probe"), std::filesystem::path("tree/Modules") / file);
    { std::ofstream("build/" + file) << "x"; }
    EXPECT_EQ(AddonTree("tree", {"build"}).moduleFor("Probe"), std::filesystem::path("build") / file);

    const std::pair<const char*, const char*> bad[] = {
        {"Missing", "no class config"},
        {"Evil", "Evil.cfg:1: '../../etc/x' is not a plain file name"},
        {"Empty", "no 'Module = NAME' line"},
        {"../Probe", "not a plain class name"},
    };
    for (const auto& [cls, message] : bad) {
        try {
            AddonTree("tree").moduleFor(cls);
            ADD_FAILURE() << cls << ": found";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(Addon, TheTreeOfAScenarioIsAboveItsScenariosFolder) {
    // absolute() on the expected side too: on Windows a path without a drive is not absolute.
    EXPECT_EQ(addonRootOf("/x/addon/Scenarios/demo.scn"), std::filesystem::absolute("/x/addon"));
    EXPECT_EQ(addonRootOf("/x/other/demo.scn"), std::filesystem::absolute("/x/other"));
}

}  // namespace
}  // namespace vh::test
