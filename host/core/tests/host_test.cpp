// The host library on its own: loading modules, the date conversion, the call history.
#include <cmath>
#include <fstream>
#include <limits>

#include "test_support.h"

namespace vh::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

struct DateRow {
    const char* text;  //!< what a module passes
    int expected;      //!< yyyymmdd, or 0 when unreadable
};

// GoogleTest would otherwise print the row's bytes, padding included, which memcheck rightly
// calls uninitialised.
void PrintTo(const DateRow& r, std::ostream* os) { *os << '"' << r.text << '"'; }

class DateConversion : public ::testing::TestWithParam<DateRow> {};

TEST_P(DateConversion, ReadsCompilerStyleDates) { EXPECT_EQ(Date2Int(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Dates, DateConversion,
                         ::testing::Values(DateRow{"Apr 25 2006", 20060425},
                                           DateRow{"Jan  1 2000", 20000101},  // blank-padded day
                                           DateRow{"Feb 29 2004", 20040229},  // leap day
                                           DateRow{"Feb 29 1900", 0},         // not a leap year
                                           DateRow{"Apr 31 2006", 0},         // no such day
                                           DateRow{"apr 25 2006", 0},         // month names are capitalised
                                           DateRow{"Apr 25 06", 0},           // year needs four digits
                                           DateRow{"2006-04-25", 0}, DateRow{"", 0}));

TEST(DateConversionNull, NullTextIsUnreadable) { EXPECT_EQ(Date2Int(nullptr), 0); }

struct LoadRow {
    const char* why;      //!< row
    std::string file;     //!< what to load
    const char* message;  //!< a part of the error expected
};

#if defined(_WIN32)
constexpr const char* kEmptyModule = "cannot load";  //!< the system loader's own words
#else
constexpr const char* kEmptyModule = "file too short";
#endif

/// A copy of the built module cut to its first `bytes` bytes, in the current directory.
std::string truncatedModule(std::uintmax_t bytes) {
    const std::string copy = "cut_" + std::to_string(bytes) + ".so";
    std::filesystem::copy_file(modulePath(), copy);
    std::filesystem::resize_file(copy, bytes);
    return (std::filesystem::current_path() / copy).string();
}

TEST(ModuleLoading, FailuresNameTheFileAndTheReason) {
    Sandbox sandbox;
    { std::ofstream("garbage.so") << "this is not a shared object"; }
    const auto size = std::filesystem::file_size(modulePath());
    std::vector<LoadRow> rows = {
        {"missing file", "nowhere/QELT_Tessaron.so", "not found"},
        {"not a library", (sandbox.path() / "garbage.so").string(), "cannot load"},
        {"library without the entry points", soundLibraryPath().string(), "does not export 'ovcInit'"},
        {"module without ovcInit", TESSARON_MODULE_WITHOUT_ovcInit, "does not export 'ovcInit'"},
        {"module without ovcExit", TESSARON_MODULE_WITHOUT_ovcExit, "does not export 'ovcExit'"},
        {"module without GetModuleVersion", TESSARON_MODULE_WITHOUT_GetModuleVersion,
         "does not export 'GetModuleVersion'"},
        {"empty module file", truncatedModule(0), kEmptyModule},
    };
    // Cut within the header, the program headers, the mapped segments, the sections, and by one
    // byte: the loader would map most of these and fault on the pages that are not there.
    for (const std::uintmax_t bytes : {std::uintmax_t{63}, std::uintmax_t{64}, std::uintmax_t{1000},
                                       std::uintmax_t{4096}, std::uintmax_t{20000}, size / 2, size - 1})
        rows.push_back({"module cut short", truncatedModule(bytes), "cut short"});
    for (const auto& row : rows) {
        Host host;
        EXPECT_THAT([&] { host.loadModule(row.file); },
                    ThrowsMessage<HostError>(::testing::AllOf(HasSubstr(row.file), HasSubstr(row.message))))
            << row.why;
    }
    Host host;
    EXPECT_GT(host.loadModule(modulePath()).version(), 0) << "the whole module still loads";
}

TEST(ModuleLoading, LoadingTheSameFileTwiceGivesTheSameModule) {
    Sandbox sandbox;
    Host host;
    EXPECT_EQ(&host.loadModule(modulePath()), &host.loadModule(modulePath()));
}

TEST(Stepping, RefusesStepLengthsNoClockCouldTake) {
    Sandbox sandbox;
    Host host;
    host.createVessel(host.loadModule(modulePath()), "Probe");
    host.calls().clear();
    for (const double dt : {-0.1, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_THAT([&] { host.step(dt); },
                    ThrowsMessage<std::invalid_argument>(HasSubstr("it must be a finite number")))
            << dt;
    EXPECT_EQ(host.calls().size(), 0u) << "no vessel saw them";
    EXPECT_EQ(host.stepCount(), 0u);
    host.step(0.0);
    EXPECT_EQ(host.stepCount(), 1u) << "a step of 0 is a step";
}

#if defined(__GNUC__) && !defined(__clang__)
TEST(Stepping, PassesOverThePreStepOfAClassThatHasNoneOfItsOwn) {
    Sandbox sandbox;
    Host host;
    Vessel& probe = host.createVessel(host.loadModule(modulePath()), "Probe");
    Vessel& faulty = host.createVessel(host.loadModule(TESSARON_FAULTY_MODULE), "Faulty");
    EXPECT_FALSE(probe.ownPreStep());
    EXPECT_TRUE(faulty.ownPreStep());
    // A logged step shows every call, the ones passed over otherwise included.
    Host logged{HostOptions{.recordCallbacks = true}};
    Vessel& shown = logged.createVessel(logged.loadModule(modulePath()), "Probe");
    logged.calls().clear();
    logged.step(0.1);
    ASSERT_GE(logged.calls().size(), 1u);
    EXPECT_EQ(logged.calls().at<call::Callback>(0).callback, "clbkPreStep");
    EXPECT_FALSE(shown.ownPreStep());
}
#endif

TEST(Stepping, TheClockIsTheStartPlusTheStepsTimesTheStep) {
    Sandbox sandbox;
    Host host;
    host.createVessel(host.loadModule(modulePath()), "Probe");
    double sum = 0.0;
    for (int i = 0; i < 100; ++i) {
        host.step(0.1);
        sum += 0.1;
    }
    EXPECT_NE(sum, 10.0) << "a running sum drifts, which is why the host does not keep one";
    EXPECT_EQ(host.simTime(), 10.0);
    host.step(0.25);  // another length starts a count of its own
    host.step(0.25);
    EXPECT_EQ(host.simTime(), 10.5);
    EXPECT_EQ(host.stepCount(), 102u);
}

// A step reads the vessels' state from the host's fleet, where a vessel's slot and tanks move
// when the vessels before it grow or go; each record must still reach its own.
TEST(Fleet, EachVesselKeepsItsStateWhileOthersGrowAndGo) {
    Sandbox sandbox;
    Host host;
    Module& module = host.loadModule(modulePath());
    struct Own {
        Vessel* vessel;
        Vec3 position;
        double mass;  //!< [kg] in its first tank
    };
    std::vector<Own> fleet;
    for (int i = 0; i < 5; ++i) {
        Vessel& v = host.createVessel(module, std::string("P").append(std::to_string(i)));
        const double k = i;
        fleet.push_back({&v, {k, 2 * k, 3 * k}, 10 + k});
        v.position() = fleet.back().position;
        v.tank(0).mass = fleet.back().mass;
    }
    auto expectOwn = [&](const char* when) {
        for (const Own& o : fleet) {
            EXPECT_EQ(o.vessel->position(), o.position) << o.vessel->name() << ' ' << when;
            EXPECT_EQ(o.vessel->tank(*o.vessel->propellants[0]).mass, o.mass) << o.vessel->name() << ' ' << when;
        }
    };
    // A resource the first vessel creates moves every later vessel's tanks.
    const PROPELLANT_HANDLE added = fleet[0].vessel->vesselPart()->CreatePropellantResource(9.0, 4.0);
    EXPECT_EQ(fleet[0].vessel->propellantIndex(added), 2u);
    expectOwn("after a tank was added before it");
    // A vessel ended in the middle moves every later vessel's slot.
    host.destroyVessel(*fleet[2].vessel);
    fleet.erase(fleet.begin() + 2);
    host.step(0.1);
    expectOwn("after P2 ended and a step");
    EXPECT_EQ(fleet[0].vessel->tank(2).mass, 4.0);
    ASSERT_EQ(host.vessels().size(), fleet.size());
    for (std::size_t i = 0; i < fleet.size(); ++i)
        EXPECT_EQ(host.vessels()[i].get(), fleet[i].vessel) << "in step order";
}

TEST(History, AssertsOnTypeAndIndexWithReadableErrors) {
    CallHistory h;
    h.record(1, call::SetSize{0.5});
    h.record(1, call::SetEmptyMass{700});
    h.record(2, call::SetSize{1.5});
    EXPECT_EQ(h.at<call::SetSize>(0).size, 0.5);
    EXPECT_EQ(h.count<call::SetSize>(), 2u);
    EXPECT_EQ(h.count<call::SetSize>(2), 1u);
    EXPECT_EQ(h.find<call::SetEmptyMass>(), 1u);
    EXPECT_EQ(describe(h.entries()[1]), "V1 SetEmptyMass(mass=700)");
    EXPECT_EQ(toJson(h.entries()[2]), R"({"vessel":2,"step":0,"t":0,"op":"SetSize","size":1.5})");
    EXPECT_THAT([&] { h.at<call::SetSize>(1); },
                ThrowsMessage<std::logic_error>(StrEq("call 1 is SetEmptyMass(mass=700), not SetSize")));
    EXPECT_THAT([&] { h.at<call::SetSize>(3); }, ThrowsMessage<std::out_of_range>(HasSubstr("call 3 requested")));
    h.setEnabled(false);
    h.record(1, call::SetSize{2});
    EXPECT_EQ(h.size(), 3u);
}

}  // namespace
}  // namespace vh::test
