// The sound hookup: with the library loaded the vessel registers and switches option 7 off;
// without it, or with a library that lacks an entry point, the kit logs and the vessel works on.
#include <filesystem>
#include <fstream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "probe_test.h"

namespace tessaron::test {
namespace {

constexpr const char* kLog = "VesselSound_Log.txt";

struct OptionCall {
    int id, option, value;
    bool operator==(const OptionCall&) const = default;
};

/// What the stand-in library `library`, preloaded into `host`, was asked to do.
std::vector<OptionCall> optionCalls(const Host& host, const std::filesystem::path& library) {
    auto count = reinterpret_cast<int (*)()>(host.preloadedSymbol(library, "StandInSoundOptionCallCount"));
    auto get =
        reinterpret_cast<int (*)(int, int*, int*, int*)>(host.preloadedSymbol(library, "StandInSoundOptionCall"));
    std::vector<OptionCall> out;
    for (int i = 0; count && get && i < count(); ++i) {
        OptionCall o{};
        get(i, &o.id, &o.option, &o.value);
        out.push_back(o);
    }
    return out;
}

/// Every call a probe makes while it is created, stepped and keyed, as text.
std::vector<std::string> flyOneProbe(const std::filesystem::path* soundLibrary) {
    Host host;
    if (soundLibrary) host.preloadLibrary(*soundLibrary);
    const Module m = host.loadModule(modulePath());
    const Vessel v = host.createVessel(m, "Probe");
    v.key(0x25, true);
    for (int i = 0; i < 5; ++i) host.step(0.1);
    v.saveState();
    return callLines(host.calls());
}

using Sound = ProbeTest;

TEST_F(Sound, PresentLibraryRegistersEachVesselAndSetsOption7Off) {
    host.preloadLibrary(soundLibraryPath());
    spawn("One");
    spawn("Two");
    EXPECT_EQ(optionCalls(host, soundLibraryPath()), (std::vector<OptionCall>{{0, 7, 0}, {1, 7, 0}}));
    EXPECT_TRUE(readLines(kLog).empty()) << "nothing failed, so nothing is logged";
}

struct Failure {
    const char* why;     //!< row
    bool preload;        //!< whether a library is loaded at all
    bool lacking;        //!< whether it is the one without SoundOption3
    const char* logged;  //!< the one message expected
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.why; }

class SoundFailure : public ProbeTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(SoundFailure, LogsOneMessageAndSetsNoOption) {
    const Failure& f = GetParam();
    const std::filesystem::path library = f.lacking ? lackingSoundLibraryPath() : soundLibraryPath();
    if (f.preload) host.preloadLibrary(library);
    spawn();
    const auto log = readLines(kLog);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(f.logged), std::string::npos) << log[0];
    if (f.preload) {
        EXPECT_TRUE(optionCalls(host, library).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Kit, SoundFailure,
                         ::testing::Values(Failure{"library not loaded", false, false, "not loaded"},
                                           Failure{"library without SoundOption3", true, true, "SoundOption3"}),
                         [](const auto& row) {
                             return row.param.preload ? std::string("Lacking") : std::string("Absent");
                         });

TEST_F(Sound, LogHoldsAtMost101MessagesPerLoadOfTheModule) {
    for (int i = 0; i < 150; ++i) spawn("Probe" + std::to_string(i));
    EXPECT_EQ(readLines(kLog).size(), 101u);
}

TEST_F(Sound, EachFailureAppendsToTheLogThatIsThere) {
    { std::ofstream(kLog) << "an earlier run's line\n"; }
    spawn("One");
    spawn("Two");
    const auto log = readLines(kLog);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "an earlier run's line");
    for (std::size_t i : {1u, 2u}) EXPECT_NE(log[i].find("not loaded"), std::string::npos) << log[i];
}

#if !defined(_WIN32)
TEST_F(Sound, TheLogFollowsNoSymbolicLinkAndTheKitGoesOn) {
    // A link to a file of someone else's, and a dangling one that an append would create.
    struct Planted {
        const char* target;
        bool exists;
    };
    for (const Planted& p : {Planted{"victim.txt", true}, Planted{"made.txt", false}}) {
        if (p.exists) std::ofstream(p.target) << "another program's file\n";
        std::filesystem::create_symlink(p.target, kLog);
        const Vessel v = spawn(std::string("Behind") + p.target);
        v.key(0x25, true);
        host.step(0.1);
        EXPECT_TRUE(std::filesystem::is_symlink(kLog)) << p.target;
        if (p.exists) {
            EXPECT_EQ(fileBytes(p.target), "another program's file\n");
        } else {
            EXPECT_FALSE(std::filesystem::exists(p.target));
        }
        std::filesystem::remove(kLog);
    }
    spawn("After");
    EXPECT_EQ(readLines(kLog).size(), 1u) << "the kit logs again once the link is gone";
}

TEST_F(Sound, APipeAtTheLogsNameGetsNoLineAndHoldsNoVesselUp) {
    ASSERT_EQ(::mkfifo(kLog, 0600), 0);
    // With a reader an open for writing succeeds, and the line would go into the pipe.
    const int reader = ::open(kLog, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    spawn("Read");
    char byte = 0;
    const auto got = ::read(reader, &byte, 1);
    ::close(reader);
    ASSERT_LE(got, 0) << "a line went into the pipe";
    // Without a reader an open for writing would wait for one.
    spawn("NoReader");
    EXPECT_TRUE(std::filesystem::is_fifo(kLog));
}
#endif

TEST(SoundAbsence, TheVesselBehavesTheSameWithAndWithoutTheLibrary) {
    // No fixture host here: each flight must load the module afresh.
    Sandbox sandbox;
    const auto library = soundLibraryPath();
    const auto without = flyOneProbe(nullptr);
    const auto with = flyOneProbe(&library);
    EXPECT_EQ(with, without);
}

}  // namespace
}  // namespace tessaron::test
