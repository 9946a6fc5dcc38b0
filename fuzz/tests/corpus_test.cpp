// The committed fuzz inputs, seeds and the reproducers of what fuzzing found, replayed
// through the oracles in every build.
#include <fstream>
#include <functional>
#include <sstream>

#include "oracles.h"
#if TESSARON_FUZZ_SWEEP
#include "sweep_oracle.h"
#endif
#include "test_support.h"

namespace vh::test {
namespace {

// A Target pairs a corpus folder with an oracle, and each one instantiated below becomes a test of
// its own over one shared body, which hands the folder's files to the oracle one by one.
struct Target {
    const char* name;                                     //!< folder under fuzz/corpus
    std::function<std::string(std::string_view)> oracle;  //!< what each input goes through
};

// GoogleTest finds this by argument-dependent lookup and prints the folder name for a failing
// parameter.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class Corpus : public ::testing::TestWithParam<Target> {};

TEST_P(Corpus, EveryInputPassesTheOracle) {
    Sandbox sandbox;
    const auto dir = std::filesystem::path(TESSARON_FUZZ_CORPUS) / GetParam().name;
    std::size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // EXPECT rather than ASSERT, so one finding does not hide those of later files.
        EXPECT_EQ(GetParam().oracle(bytes.str()), "") << entry.path();
        ++inputs;
    }
    // An empty folder would otherwise pass with nothing checked.
    EXPECT_GT(inputs, 0u) << "no inputs in " << dir;
}

// Names become test suffixes, as in Fuzz/Corpus.EveryInputPassesTheOracle/mesh, so they must be
// unique and hold only letters, digits and '_'. The lambdas supply the module path two oracles
// need.
INSTANTIATE_TEST_SUITE_P(
    Fuzz, Corpus,
    ::testing::Values(Target{"vessel_block", [](std::string_view in) { return fuzz::vesselBlock(modulePath(), in); }},
                      Target{"scenario", fuzz::scenarioText}, Target{"script", fuzz::scriptText},
                      Target{"keys", [](std::string_view in) { return fuzz::keysAndSteps(modulePath(), in); }},
                      Target{"class_config", fuzz::classConfig}, Target{"mesh", fuzz::meshText}),
    [](const auto& row) { return std::string(row.param.name); });

#if TESSARON_FUZZ_SWEEP
INSTANTIATE_TEST_SUITE_P(FuzzBatch, Corpus, ::testing::Values(Target{"sweep", fuzz::sweepText}),
                         [](const auto& row) { return std::string(row.param.name); });
#endif

}  // namespace
}  // namespace vh::test
