// The replay page's HTML: what a run puts in it cannot break out of its place, and its curves
// keep the points a line through them needs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/vessel_host.h"
#include "replay/replay.h"

namespace vh::replay {
namespace {

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Moving on by one character, not by the length of the match, counts overlapping matches too.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

nlohmann::json dataOf(const std::string& html) {
    const std::string open = "<script type=\"application/json\" id=\"replay-data\">";
    const auto from = html.find(open) + open.size();
    return nlohmann::json::parse(html.substr(from, html.find("</script>", from) - from));
}

TEST(ReplayPage, TextFromTheRunStaysInItsPlace) {
    if (!available()) GTEST_SKIP() << "this build has no replay page (npm ci, then configure again)";
    // The template has script tags of its own, so an empty page gives the counts to compare with.
    const std::string plain = html({});
    Page p;
    // The title goes in before the data marker is searched for, so an unescaped marker here could
    // draw the JSON into the headline.
    p.title = "<b>x</b> @REPLAY_DATA@";
    p.events = {{1.0, "</script><script>alert(1)</script><!--"}};
    p.columns = {"t[s]", "<i>MAG</i>"};
    // Without rows no curves are written; column 0 is the time, so the second name becomes
    // columns[0] in the data.
    p.rows = {{0, 0}, {1, 1}};
    const std::string page = html(p);
    EXPECT_EQ(count(page, "</script"), count(plain, "</script"));
    EXPECT_EQ(count(page, "<!--"), count(plain, "<!--"));
    EXPECT_EQ(count(page, "<b>"), 0u);
    EXPECT_NE(page.find("&lt;b&gt;x&lt;/b&gt; &#64;REPLAY_DATA&#64;"), std::string::npos);
    const auto data = dataOf(page);
    EXPECT_EQ(data["events"][0]["text"], p.events[0].text);
    EXPECT_EQ(data["columns"][0]["name"], "<i>MAG</i>");
}

TEST(ReplayPage, CurvesKeepTheCornersAndDropWhatALineGives) {
    if (!available()) GTEST_SKIP() << "this build has no replay page (npm ci, then configure again)";
    // A ramp from 0 to 1 over t = 0..5, then flat to t = 10, sampled every 0.1 s.
    Page p;
    p.columns = {"t[s]", "ramp"};
    // The corner is at i = 50, where t = 5 and the value reaches 1.
    for (int i = 0; i <= 100; ++i) p.rows.push_back({i / 10.0, std::min(i / 50.0, 1.0)});
    const auto curve = dataOf(html(p))["columns"][0];
    // Exact comparison works because kept points are copied samples, not interpolated ones.
    EXPECT_EQ(curve["t"], nlohmann::json::array({0.0, 5.0, 10.0}));
    EXPECT_EQ(curve["v"], nlohmann::json::array({0.0, 1.0, 1.0}));
}

TEST(ReplayPage, WithoutItsScriptTheBuildSaysSo) {
    if (available()) GTEST_SKIP() << "this build has the replay page";
    // The check comes before the template pointer is read, which is null in such a build.
    EXPECT_THAT([] { (void)html({}); },
                ::testing::ThrowsMessage<HostError>(::testing::HasSubstr("built without the replay page")));
}

}  // namespace
}  // namespace vh::replay
