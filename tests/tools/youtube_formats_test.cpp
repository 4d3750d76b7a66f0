// The YouTube report's rules as tables: channel references, numbers, durations, trends and ages.
#include <gtest/gtest.h>

#include "tools/youtube_report.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Dereferences the result unchecked, so pass it a timestamp that parse_dt accepts.
std::chrono::system_clock::time_point utc(const char* iso) { return *youtube::parse_dt(iso); }

// A bare word counts as an id at 24 characters starting with UC; one character fewer makes it a
// handle, given a leading @ if it has none. In a /channel/ link the position decides instead, so
// the short UCx is still an id, without its query or trailing slash. Links with another host or
// path are not rejected: the whole text becomes a handle.
TEST(YoutubeChannelRef, Forms) {
  const struct {
    const char* given;
    const char* filter;
    const char* value;
  } cases[] = {
      {"mychannel", "forHandle", "@mychannel"},
      {"  @mychannel ", "forHandle", "@mychannel"},
      {"UCabcdefghijklmnopqrstuv", "id", "UCabcdefghijklmnopqrstuv"},
      {"UCabcdefghijklmnopqrstu", "forHandle", "@UCabcdefghijklmnopqrstu"},  // 23 characters: no id
      {"https://www.youtube.com/@name/videos", "forHandle", "@name/videos"},
      {"https://youtube.com/@name", "forHandle", "@name"},
      {"http://m.youtube.com/channel/UCabcdefghijklmnopqrstuv/", "id", "UCabcdefghijklmnopqrstuv"},
      {"https://WWW.YouTube.com/channel/UCx?view=0", "id", "UCx"},
      {"https://www.youtube.com/channel/", "forHandle", "@https://www.youtube.com/channel/"},
      {"https://www.youtube.com/c/legacy", "forHandle", "@https://www.youtube.com/c/legacy"},
      {"https://evil.example/@name", "forHandle", "@https://evil.example/@name"},
      {"https://youtube.com.evil.example/@name", "forHandle", "@https://youtube.com.evil.example/@name"},
  };
  for (const auto& c : cases) {
    const auto ref = youtube::normalize_channel_ref(c.given);
    // Stops the test before an empty optional would be dereferenced below.
    ASSERT_TRUE(ref.has_value()) << c.given;
    EXPECT_EQ(*ref, (youtube::ChannelRef{c.filter, c.value})) << c.given;
  }
  EXPECT_FALSE(youtube::normalize_channel_ref("   ").has_value());
}

TEST(YoutubeFormats, NumbersDurationsAndAverages) {
  EXPECT_EQ(youtube::format_int(1234567), "1.234.567");
  EXPECT_EQ(youtube::format_int(999), "999");
  EXPECT_EQ(youtube::format_int(1000), "1.000");
  EXPECT_EQ(youtube::format_int(0), "0");

  // With hours present the seconds are dropped and the minutes are unpadded (1 h 2 min 3 s gives
  // "1s 2dk"); without hours the seconds take two digits after minutes. A zero length, or one with
  // a day part, gives empty text, and a huge hour count is capped at 1000000000.
  const std::pair<const char*, const char*> durations[] = {
      {"PT1H2M3S", "1s 2dk"},
      {"PT4M5S", "4dk 05sn"},
      {"PT45S", "45sn"},
      {"P1DT2H", ""},
      {"PT2H", "2s 0dk"},
      {"PT0S", ""},
      {"", ""},
      {"PT10M", "10dk 00sn"},
      {"PT99999999999999999999H", "1000000000s 0dk"},
  };
  for (const auto& [iso, text] : durations) EXPECT_EQ(youtube::format_duration(iso), text) << iso;

  // Halves go to the even neighbour: 2.5 becomes 2 but 3.5 becomes 4. An empty list gives 0
  // instead of a division by zero.
  EXPECT_EQ(youtube::average({2, 3}), 2);  // 2.5
  EXPECT_EQ(youtube::average({3, 4}), 4);  // 3.5
  EXPECT_EQ(youtube::average({1, 2, 2}), 2);
  EXPECT_EQ(youtube::average({}), 0);

  // Negative or malformed values count as 0, fractions are cut off and large values stop at 10^18.
  // The 9244717813743091710 case has a prefix of 18 digits that is still below that cap, yet ten
  // times it exceeds the int64 maximum of about 9.22 * 10^18, so the bound must be checked before
  // multiplying.
  const std::pair<json, std::int64_t> counts[] = {
      {"1234", 1234},
      {1234, 1234},
      {12.9, 12},
      {"-5", 0},
      {-5, 0},
      {"12abc", 0},
      {nullptr, 0},
      {"1234567890123456789012345678901234567890", 1'000'000'000'000'000'000},
      {json::array(), 0},
      // Just below the bound, one more digit would overflow (found by fuzzing).
      {"9244717813743091710", 1'000'000'000'000'000'000},
      {"9999999999999999999", 1'000'000'000'000'000'000},
      {"999999999999999999", 999'999'999'999'999'999},
  };
  for (const auto& [value, count] : counts) EXPECT_EQ(youtube::parse_count(value), count) << value.dump();
}

// The list runs from newest to oldest. The first half, rounded down, is compared by mean with the
// rest, so an odd video joins the older group. A change of 18 percent is enough for a verdict:
// 1180 against 1000 is stronger, 820 is slower, and 1179 stays balanced. In the last case the
// newer three average about 787 against 1000, while a split of 2 against 5 would compare 1180 with
// 800.
TEST(YoutubeFormats, TrendVerdicts) {
  const std::string stronger = "Son videolar onceki gruba gore daha guclu performans gosteriyor.";
  const std::string slower = "Son videolar onceki gruba gore biraz daha yavas gidiyor.";
  const std::string balanced = "Son videolarin performansi genel olarak dengeli.";
  const struct {
    std::vector<std::int64_t> views;
    std::string verdict;
  } cases[] = {
      {{1180, 1180, 1000, 1000}, stronger},
      {{820, 820, 1000, 1000}, slower},
      {{1179, 1179, 1000, 1000}, balanced},
      {{9000, 9000, 10}, ""},                                  // fewer than four
      {{100, 100, 0, 0}, ""},                                  // older mean 0
      {{1180, 1180, 1000, 1000, 1000}, stronger},              // five: 2 against 3
      {{1180, 1180, 1180, 1000, 1000, 1000, 1000}, stronger},  // seven: 3 against 4 (2 against 5: balanced)
      {{1180, 1180, 0, 1000, 1000, 1000, 1000}, slower},       // 2 against 5 would say stronger
  };
  for (const auto& c : cases)
    EXPECT_EQ(youtube::trend_sentence(c.views), c.verdict) << ::testing::PrintToString(c.views);
}

// Age is counted in full 24-hour periods, not calendar dates: 20 December 12:00:00.123 is still
// "bugün" at noon on the 21st. Offsets are converted to UTC first, and a bare date means midnight,
// so 1 December is 20.5 days back and gives 20.
TEST(YoutubeFormats, AgeTexts) {
  // A fixed current time keeps the expected texts independent of the day the test runs.
  const auto now = utc("2026-12-21T12:00:00Z");
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-21T01:00:00Z", "bugün"},
      {"2026-12-20T11:59:59Z", "dün"},
      {"2026-12-18T12:00:00+00:00", "3 gün önce"},
      {"2026-12-19T14:00:00+03:00", "2 gün önce"},  // 11:00 UTC on the 19th
      {"2026-12-25T00:00:00Z", "bugün"},            // in the future
      {"2026-12-20T12:00:00.123Z", "bugün"},        // a day less 123 ms
      {"2026-12-20T12:00:00Z", "dün"},
      {"2026-12-01", "20 gün önce"},
      {"dün", ""},
      {"", ""},
      {"2026-13-01T00:00:00Z", ""},
      {"2026-02-31T00:00:00Z", ""},  // no such day
      {"2026-11-31", ""},
      {"2025-02-29", ""},
      {"2024-02-29", "1026 gün önce"},  // a leap day
      {"2026-12-01T00:00:00Zjunk", ""},
      // Beyond what the clock can count (found by fuzzing: the year 3525 overflowed it).
      {"3525-12-10T09:00:00Z", ""},
      {"9999-12-31T23:59:59Z", ""},
      {"0001-01-01T00:00:00Z", ""},
      {"2100-01-01T00:00:00Z", "bugün"},
  };
  for (const auto& [published, text] : cases) EXPECT_EQ(youtube::days_ago_text(published, now), text) << published;
}

}  // namespace
}  // namespace ostrel
