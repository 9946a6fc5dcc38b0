/*
 * Turns what a host recorded and what a vessel saved into values a test can compare. Recorded
 * calls become text lines, which are held against a golden file under the source tree or, on
 * request, written over it. Saved state lines are parsed back and joined with the animation states
 * the host holds, so a test sees both sides of one mechanism.
 */
#include "probe_test.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tessaron::test {

std::filesystem::path modulePath() { return TESSARON_MODULE_PATH; }
std::filesystem::path soundLibraryPath() { return TESSARON_SOUND_PATH; }
std::filesystem::path lackingSoundLibraryPath() { return TESSARON_LACKING_SOUND_PATH; }
std::filesystem::path sourceDir() { return TESSARON_SOURCE_DIR; }

std::vector<std::string> callLines(const std::vector<Call>& calls) {
    std::vector<std::string> out;
    out.reserve(calls.size());
    for (const Call& c : calls) {
        // Appended, not "V" + ...: GCC 12 at -O2 takes a literal's operator+ for an overlapping copy.
        std::string line;
        // Serial 0 stands for a call without a vessel and gets no prefix; serial 1 gives "V1 "
        // before the text.
        if (c.vessel) line.append("V").append(std::to_string(c.vessel)).append(" ");
        out.push_back(line.append(c.text));
    }
    return out;
}

::testing::AssertionResult matchesGolden(const std::vector<std::string>& lines, const std::filesystem::path& file) {
    const auto path = sourceDir() / file;
    // Only the exact value "1" rewrites; unset, empty or "0" still compares.
    if (const char* update = std::getenv("TESSARON_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream out(path);
        for (const auto& l : lines) out << l << '\n';
        return ::testing::AssertionSuccess() << "rewrote " << path;
    }
    const auto golden = readLines(path);
    if (golden == lines) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "differs from " << path << " (TESSARON_UPDATE_GOLDEN=1 rewrites it):\n";
    int shown = 0;
    for (std::size_t i = 0; i < std::max(golden.size(), lines.size()) && shown < 20; ++i) {
        const std::string want = i < golden.size() ? golden[i] : "<none>";
        const std::string got = i < lines.size() ? lines[i] : "<none>";
        if (want == got) continue;
        ++shown;
        failure << "  line " << i + 1 << "\n    golden: " << want << "\n    actual: " << got << '\n';
    }
    return failure;
}

std::map<std::string, Mechanism> mechanisms(const Vessel& v) {
    const std::map<std::string, unsigned> anims{
        {"MAG", kAnimMag}, {"ARRAYS", kAnimArrays}, {"ARRAYSROT", kAnimArraysRot}};
    std::map<std::string, Mechanism> out;
    for (const auto& line : v.saveState()) {
        std::istringstream in(line);
        // A new stream takes the global locale, and under a decimal comma "0.5000" would not parse
        // as one half.
        in.imbue(std::locale::classic());
        std::string key;
        Mechanism m;
        in >> key >> m.status >> m.saved;
        const auto it = anims.find(key);
        // The save may hold other lines; whatever was parsed from them is dropped here.
        if (it == anims.end()) continue;
        m.posed = v.animationState(it->second);
        out[key] = m;
    }
    // A probe that stopped saving a mechanism must not pass a test that looks only at what it saved.
    for (const auto& [key, anim] : anims)
        if (!out.count(key)) ADD_FAILURE() << v.name() << " saved no " << key << " line";
    return out;
}

}  // namespace tessaron::test
