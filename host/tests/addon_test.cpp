// The add-on tree: class configs, and finding the module of a class.
#include <cstdlib>
#include <fstream>
#include <optional>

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

/// Sets or, with null, clears an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(old_ ? old_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const char* value) {
#if defined(_WIN32)
        _putenv_s(name_, value ? value : "");
#else
        if (value)
            setenv(name_, value, 1);
        else
            unsetenv(name_);
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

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

}  // namespace
}  // namespace vh::test
