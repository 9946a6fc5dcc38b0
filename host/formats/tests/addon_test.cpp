// The add-on tree: class configs, and finding the module of a class.
#include <cstdlib>
#include <fstream>
#include <optional>

#include "formats/addon.h"
#include "scoped_variable.h"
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

// A class config is a few lines that the reader takes at their word: one that is far too large
// or that says a thing twice is refused, naming the file and the line.
TEST(Addon, OversizedClassConfigsAndKeysGivenTwiceAreRefusedWithTheirLine) {
    Sandbox sandbox;
    std::filesystem::create_directories("tree/Config/Vessels");
    const std::string sound = "Module = Probe\n;";
    const std::string justOver = sound + std::string(kMaxClassConfigBytes - sound.size(), '-') + "\n";
    struct Row {
        const char* why;      //!< row
        std::string text;     //!< the class config, or empty for a sparse file of a gigabyte
        const char* message;  //!< part of the refusal
    };
    const Row rows[] = {
        {"one byte too many and sound", justOver, "Probe.cfg: file too large (1048577 bytes, at most 1048576)"},
        // Refused from its size alone: the reader never takes the gigabyte into memory.
        {"a gigabyte", "", "Probe.cfg: file too large (1073741824 bytes, at most 1048576)"},
        {"a second Module line", "Module = Probe\nModule = Other\n",
         "Probe.cfg:2: 'Module' is given again (first on line 1)"},
        {"a second MeshName after comments", "MeshName = a\n; x\n\nModule = Probe\nMeshName = b\n",
         "Probe.cfg:5: 'MeshName' is given again (first on line 1)"},
        {"a key of the simulator's twice", "Module = Probe\nMass = 1\nMass = 2\n",
         "Probe.cfg:3: 'Mass' is given again (first on line 2)"},
        {"Animations twice", "Module = Probe\nAnimations = A\nAnimations = B\n",
         "Probe.cfg:3: 'Animations' is given again (first on line 2)"},
    };
    for (const Row& row : rows) {
        const std::filesystem::path file = "tree/Config/Vessels/Probe.cfg";
        if (row.text.empty()) {
            { const std::ofstream create(file); }
            std::filesystem::resize_file(file, std::uintmax_t{1} << 30);
        } else {
            std::ofstream(file, std::ios::binary) << row.text;
        }
        EXPECT_THAT([] { AddonTree("tree").classConfig("Probe"); },
                    ::testing::ThrowsMessage<HostError>(::testing::HasSubstr(row.message)))
            << row.why;
    }
}

// A scenario's folder never names where module code comes from: only the user does, or the
// installation. Each row: what the user named, what the variable says, and the tree chosen.
TEST(Addon, ModuleCodeComesOnlyFromATreeTheUserNamesOrTheInstalledOne) {
    Sandbox sandbox;
    for (const char* dir : {"prefix/bin", "prefix/Config", "named/Config", "env/Config", "bare/bin", "usr/bin",
                            "usr/share/vesselhost/addons/Config"})
        std::filesystem::create_directories(dir);
    struct Row {
        const char* given;     //!< --addon
        const char* variable;  //!< VESSELHOST_ADDON, or null when unset
        const char* program;   //!< the program's folder
        const char* chosen;    //!< the tree, or null for an error
        const char* message;   //!< part of the error
    };
    const Row rows[] = {
        {"named", "env", "prefix/bin", "named", nullptr},  // --addon first
        {"", "env", "prefix/bin", "env", nullptr},         // then the variable
        {"", nullptr, "prefix/bin", "prefix", nullptr},    // then the installation: the Windows package's top
        {"", nullptr, "usr/bin", "usr/share/vesselhost/addons", nullptr},  // or an install's share/
        {"", "", "prefix/bin", "prefix", nullptr},                         // an empty variable is none
        {"", nullptr, "bare/bin", nullptr, "no add-on tree: name one with --addon DIR or VESSELHOST_ADDON=DIR"},
        {"", "gone", "prefix/bin", nullptr, "VESSELHOST_ADDON=gone: no such folder"},
        {"gone", nullptr, "prefix/bin", nullptr, "--addon gone: no such folder"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.given) + " / " + (r.variable ? r.variable : "(unset)") + " / " + r.program);
        const ScopedVariable variable(kAddonVariable, r.variable);
        if (r.chosen) {
            EXPECT_EQ(trustedAddonRoot(r.given, r.program), std::filesystem::path(r.chosen));
        } else {
            try {
                trustedAddonRoot(r.given, r.program);
                ADD_FAILURE() << "chose a tree";
            } catch (const HostError& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr(r.message));
            }
        }
    }
}

// Where the program lies cannot always be known (Linux without /proc): then no folder stands in
// for it, least of all the current one, and what is not found says why.
TEST(Addon, WithoutTheProgramsFolderNoModuleIsLookedForBesideItNorInTheCurrentFolder) {
    Sandbox sandbox;
    std::filesystem::create_directories("tree/Config/Vessels");
    std::filesystem::create_directories("tree/Modules");
    std::filesystem::create_directories("bin");
    { std::ofstream("tree/Config/Vessels/Probe.cfg") << "Module = Probe\n"; }
    const std::string file = std::string("Probe") + moduleSuffix();
    for (const char* dir : {".", "bin"}) std::ofstream(std::filesystem::path(dir) / file) << "x";
    const ScopedVariable variable(kAddonVariable, nullptr);

    EXPECT_EQ(trustedAddonTree("tree", {}, std::filesystem::path("bin")).moduleFor("Probe"),
              std::filesystem::path("bin") / file);
    const std::string looked = (std::filesystem::path("tree") / "Modules").string();
    EXPECT_THAT([] { trustedAddonTree("tree", {}, std::nullopt).moduleFor("Probe"); },
                ::testing::ThrowsMessage<HostError>(::testing::HasSubstr(
                    "not found (looked in " + looked +
                    "; the program's own folder is unknown, so nothing beside it was looked in)")));
    EXPECT_THAT([] { trustedAddonTree("", {}, std::nullopt); },
                ::testing::ThrowsMessage<HostError>(::testing::HasSubstr(
                    "no add-on tree: name one with --addon DIR or VESSELHOST_ADDON=DIR (the program's own folder is "
                    "unknown, so there is no installed tree to use)")));
}

}  // namespace
}  // namespace vh::test
