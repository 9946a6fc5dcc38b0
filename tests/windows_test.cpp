// What only Windows builds have: the DLL files' headers and tables, and the loader's reasons.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "binary/pe_image.h"
#include "test_support.h"

namespace vh::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Windows ignores case in DLL names and import tables spell them either way, so "KERNEL32.dll" has
// to match "kernel32.dll".
std::set<std::string> lowerCase(const std::vector<std::string>& names) {
    std::set<std::string> out;
    for (std::string n : names) {
        // The lambda takes unsigned char because tolower is undefined for negative values, which a
        // plain char can hold.
        std::transform(n.begin(), n.end(), n.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out.insert(n);
    }
    return out;
}

struct DllRow {
    std::filesystem::path file;     //!< built DLL
    std::set<std::string> exports;  //!< every name it must export, and no other
    std::set<std::string> imports;  //!< every DLL it may import from, in lower case
};

TEST(DllFiles, AreI386Pe32DllsWithExactExportsThatImportOnlyTheSystemAndTheHost) {
    const std::set<std::string> system{"kernel32.dll", "msvcrt.dll"};
    const std::set<std::string> soundExports{"GetVesselSoundID3", "StandInSoundOptionCall",
                                             "StandInSoundOptionCallCount", "StandInSoundVesselCount"};
    std::set<std::string> fullSoundExports = soundExports;
    fullSoundExports.insert("SoundOption3");
    const DllRow rows[] = {
        {modulePath(), {"GetModuleVersion", "ovcExit", "ovcInit"}, {"kernel32.dll", "msvcrt.dll", "vesselhost.dll"}},
        {soundLibraryPath(), fullSoundExports, system},
        {lackingSoundLibraryPath(), soundExports, system},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file.string());
        const PeImage image = readPeImage(row.file);
        EXPECT_EQ(image.machine, kPeMachineI386);
        EXPECT_EQ(image.magic, kPeMagicPe32);
        EXPECT_NE(image.characteristics & kPeFlagDll, 0);
        EXPECT_EQ(std::set<std::string>(image.exports.begin(), image.exports.end()), row.exports);
        // The set above merges repeated names, so only the count can reveal a name exported twice.
        EXPECT_EQ(image.exports.size(), row.exports.size()) << "each name once";
        // Compared for equality, so a new dependency fails the test, and so does a listed DLL that
        // is no longer imported.
        EXPECT_EQ(lowerCase(image.imports), row.imports) << "the C++ runtime is linked in";
    }
}

TEST(WindowsLoader, AFileThatIsNoDllGivesTheSystemsReasonAndCode) {
    // Declared before the host: the garbage file lands in the temporary directory, and the host is
    // gone before that directory is removed.
    Sandbox sandbox;
    { std::ofstream("garbage.dll") << "this is not a DLL"; }
    Host host;
    // Error 193 is the system's bad executable format, whose message text carries a "%1"
    // placeholder for the file name. The test demands that the placeholder does not reach the
    // user, and that the reason is the system's own words rather than a generic fallback.
    EXPECT_THAT(
        [&] { host.loadModule("garbage.dll"); },
        ::testing::ThrowsMessage<HostError>(AllOf(HasSubstr("cannot load 'garbage.dll': "), HasSubstr("(error 193)"),
                                                  Not(HasSubstr("%1")), Not(HasSubstr("unknown error")))));
}

}  // namespace
}  // namespace vh::test
