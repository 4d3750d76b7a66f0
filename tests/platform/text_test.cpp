/*
 * Checks the text helpers by comparing their output with fixed expected strings, mostly from
 * tables of cases looped over inside one test. Folding, lower-casing, trimming and UTF-8 repair
 * are tested on Turkish letters, combining marks and broken byte sequences, where byte-wise
 * handling would go wrong. The timestamp tests depend on the process's time zone, so a fixture
 * sets TZ and calls tzset() before each of them.
 */
#include "platform/text.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"

namespace ostrel {
namespace {

// Shared by the folding and the repair tables. The fields are C strings, so a case ends at its
// first zero byte; text with a zero byte inside needs a check of its own.
struct FoldCase {
  const char* input;
  const char* expected;
};

TEST(FoldForLookup, FoldsTurkishNamesAndWhiteSpace) {
  // Runs of white space shrink to one space and vanish at both ends, so "Öykü  Güneş" gives "oyku
  // gunes" and a text of spaces gives "". Dotted and dotless i, in either case, all end as a plain
  // "i".
  const FoldCase cases[] = {
      {"Çağrı Şahin", "cagri sahin"},
      {"İrem", "irem"},
      {"IŞIK", "isik"},
      {"Öykü  Güneş", "oyku gunes"},
      {"  Çalışma   NOTU ", "calisma notu"},
      {"\t\u00a0Tab\tand\nnew\u2003line\u3000", "tab and new line"},
      {"Straße", "strasse"},       // full case folding, not just lower-casing
      {"\uFB01le ①", "file 1"},    // compatibility decomposition
      {"e\u0301te\u0301", "ete"},  // combining marks already decomposed
      {"ı", "i"},
      {"", ""},
      {"   ", ""},
  };
  for (const FoldCase& c : cases) {
    EXPECT_EQ(fold_for_lookup(c.input), c.expected) << "input: '" << c.input << "'";
  }
}

TEST(FoldForLookup, InvalidUtf8IsNotRefused) {
  std::string folded =
      fold_for_lookup(std::string("A\xff"
                                  "B"));
  EXPECT_EQ(folded,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(RepairUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  // The number of replacements follows from how far a sequence is valid. E2 82 is a proper start,
  // so both bytes share one. C0 can start nothing, so C0 and AF count separately. After ED the
  // next byte may be at most 9F, and after F4 at most 8F, so A0 and 90 break the sequence at once
  // and each byte is replaced alone.
  const FoldCase cases[] = {
      {"Çalışma notu", "Çalışma notu"},  // well-formed text is unchanged
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                     // a byte that never starts a sequence
      {"\xC3", "\xEF\xBF\xBD"},  // a sequence cut at the end
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},                                                     // a cut three-byte sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong form: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x94\xA7", "\xF0\x9F\x94\xA7"},                                  // a four-byte character stays
  };
  for (const FoldCase& c : cases) {
    EXPECT_EQ(repair_utf8(c.input), c.expected) << "input: '" << c.input << "'";
  }
  // The explicit length of 3 keeps the zero byte in the string; built from the literal alone it
  // would end after "a".
  EXPECT_EQ(repair_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Utf8Prefix, CutsByCharactersNeverInsideOne) {
  // Counts are in characters, not bytes: these five letters take eight bytes, and a prefix of 3 is
  // five bytes long (2 + 1 + 2). A count beyond the end returns the whole text.
  EXPECT_EQ(utf8_length("Çağrı"), 5u);
  EXPECT_EQ(utf8_prefix("Çağrı", 2), "Ça");
  EXPECT_EQ(utf8_prefix("Çağrı", 3), "Çağ");
  EXPECT_EQ(utf8_prefix("Çağrı", 0), "");
  EXPECT_EQ(utf8_prefix("Çağrı", 9), "Çağrı");
  EXPECT_EQ(utf8_prefix("🔧x", 1), "🔧");
}

TEST(LowerNeutral, MapsCapitalIWithoutTurkishRules) {
  EXPECT_EQ(lower_neutral("IŞIK"), "işik");
  // Without Turkish rules İ becomes two code points, a plain i and the combining dot U+0307, so
  // the text grows by one character. The keyword variant below drops that dot so that a plain
  // "izin" can match.
  EXPECT_EQ(lower_neutral("İstanbul"), "i\u0307stanbul");
  EXPECT_EQ(lower_neutral("ÇALIŞMA Notu"), "çalişma notu");
  EXPECT_EQ(lower_neutral("ABC xyz 123"), "abc xyz 123");
  // For keywords the dot goes, every capital İ of the text and nothing else.
  EXPECT_EQ(lower_for_keywords("İzin gerekli. VİDEO İİ"), "izin gerekli. video ii");
  EXPECT_EQ(lower_for_keywords("i\u0307"), "i");
  // Only the dot of the i goes; the cedilla of ç stays.
  EXPECT_EQ(lower_for_keywords("Çİ"), "çi");
}

TEST(Join, PutsTheSeparatorBetweenEachTwoPartsEmptyPartsIncluded) {
  struct Case {
    std::vector<std::string> parts;
    const char* separator;
    const char* joined;
  };
  // N parts give N - 1 separators, whether parts are empty or not: "a", "" and "c" give two line
  // breaks in a row. No parts give an empty string.
  const Case cases[] = {
      {{}, ", ", ""},
      {{"tek"}, ", ", "tek"},
      {{"Ayşe", "Ali"}, ", ", "Ayşe, Ali"},
      {{"", "b"}, " | ", " | b"},  // an empty first part keeps its separator
      {{"a", "", "c"}, "\n", "a\n\nc"},
      {{"x", "y"}, "", "xy"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.parts, c.separator), c.joined) << c.joined;
}

TEST(Trim, RemovesAsciiAndUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  a b \n"), "a b");
  EXPECT_EQ(trim("\u00a0\u2003ğ\u3000"), "ğ");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim("x"), "x");
}

TEST(PercentEncode, EncodesUtf8BytesAndKeepsUnreserved) {
  struct Case {
    const char* text;
    const char* safe;
    const char* expected;
  };
  // Encoding works on UTF-8 bytes, so ç (C3 A7) becomes two escapes. A space becomes %20, not "+",
  // and a real "+" is escaped too. The second field names extra characters to keep: "/" survives
  // only when listed there.
  const Case cases[] = {
      {"hava durumu", "", "hava%20durumu"},
      {"çay", "", "%C3%A7ay"},
      {"a&b=c?d#e+f", "", "a%26b%3Dc%3Fd%23e%2Bf"},
      {"Az-_.~09", "", "Az-_.~09"},
      {"a/b c", "/", "a/b%20c"},
      {"a/b", "", "a%2Fb"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_encode(c.text, c.safe), c.expected) << c.text;
}

class IsoTimestamp : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TZ", "UTC0");
    // Makes the C library take over the changed TZ before any local time is computed.
    tzset();
  }
  void TearDown() override { tzset(); }
  testing::ScopedEnv env_;
};

TEST_F(IsoTimestamp, SixDecimalsOmittedWhenZero) {
  using namespace std::chrono;
  // 2025-03-04T09:15:02 UTC
  system_clock::time_point base{seconds{1741079702}};
  EXPECT_EQ(iso_timestamp(base + microseconds{123456}), "2025-03-04T09:15:02.123456");
  EXPECT_EQ(iso_timestamp(base + microseconds{5}), "2025-03-04T09:15:02.000005");
  EXPECT_EQ(iso_timestamp(base), "2025-03-04T09:15:02");
  // The fraction is cut to whole microseconds before the zero test, so 999 ns counts as zero and
  // no decimals are written.
  EXPECT_EQ(iso_timestamp(base + nanoseconds{999}), "2025-03-04T09:15:02");  // below a microsecond
}

TEST_F(IsoTimestamp, UsesLocalTime) {
  // In a POSIX TZ string the offset is what must be added to local time to reach UTC, so east is
  // negative: 09:15:02 UTC becomes 12:15:02. ScopedEnv still holds the value from before SetUp, as
  // it saves a variable only the first time.
  env_.set("TZ", "XYZ-3");  // three hours east of UTC, no daylight saving
  tzset();
  using namespace std::chrono;
  EXPECT_EQ(iso_timestamp(system_clock::time_point{seconds{1741079702}}), "2025-03-04T12:15:02");
}

}  // namespace
}  // namespace ostrel
