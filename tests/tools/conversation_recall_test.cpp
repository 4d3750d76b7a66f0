// recall_conversations against a real history: Turkish words found whatever their dotted and
// dotless letters, case or endings, the time span, the cap of 8 and the cut sides.
#include <gtest/gtest.h>

#include "platform/temp_dir.h"
#include "platform/text.h"
#include "store/history_db.h"
#include "store/memory_manager.h"
#include "tools/conversation_recall.h"
#include "tools/tool_registry.h"

namespace ostrel {
namespace {

// Checks the text and outcome that recall_conversations returns for a small history written anew
// for each fixture test. SetUp stores four dated exchanges through record(), the tests query them
// and read the answer as lines starting with "\n- ", and TearDown closes the history. The
// environment must point into the temporary folder before the first record. The span test relies
// on the exact times stored here, and the cap test adds its own records on top. The last test
// needs no history and looks only at the tool's registration.
class RecallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("APPDATA", (temp_.path() / "appdata").string());
    env_.set("OSTREL_APP_DIR", (temp_.path() / "app").string());
    // The times differ in precision on purpose: six fraction digits here, none or a single digit
    // in the others. The span test depends on this .123456.
    record("2025-03-04T09:15:02.123456", "Salondaki ışığı kapatır mısın?", "Işığı kapattım.");
    record("2025-03-05T18:40:00", "Yarınki toplantıda İzmir'deki otel konusunu konuşacağız.",
           "Tamam, toplantı notlarına İzmir otelini ekledim.");
    record("2025-03-12T08:00:00.5", "Çağrı'nın doğum günü ne zaman?", "Çağrı'nın doğum günü 14 Mart.");
    // Capitals with a dotted İ on one side and the ending "-ye" on the other, so a lower-case or
    // undotted query has to bridge both.
    record("2025-04-01T10:00:00", "ŞEMSİYE alayım mı?", "Hava güneşli, şemsiyeye gerek yok.");
  }
  // Runs before the fixture's members are destroyed, so the history is closed while its temporary
  // folder still exists.
  void TearDown() override { history_close(); }

  static void record(const std::string& time, const std::string& user, const std::string& assistant) {
    record_conversation({time, user, assistant, "test"});
  }

  // Declared before env_ and therefore destroyed after it: the folder outlives the variables that
  // name it.
  testing::TempDir temp_;
  testing::ScopedEnv env_;
};

TEST_F(RecallTest, TurkishWordsAreFoundWithOrWithoutTheirDottedLetters) {
  struct Case {
    const char* query;
    const char* finds;  // the date line of the best match
  };
  // The first record holds "ışığı", where the final k of "ışık" has softened to ğ, so a plain
  // substring test would miss it even when the letters are typed correctly.
  const Case cases[] = {
      {"ışık", "2025-03-04 09:15"},        {"isik", "2025-03-04 09:15"},      {"IŞIK", "2025-03-04 09:15"},
      {"izmir otel", "2025-03-05 18:40"},  {"İZMİR", "2025-03-05 18:40"},     {"toplanti", "2025-03-05 18:40"},
      {"cagri dogum", "2025-03-12 08:00"}, {"Çağrı", "2025-03-12 08:00"},     {"semsiye", "2025-04-01 10:00"},
      {"şemsiye", "2025-04-01 10:00"},     {"Şemsiye?!", "2025-04-01 10:00"},
  };
  for (const Case& c : cases) {
    const std::string answer = recall_conversations(c.query).text;
    const size_t first = answer.find("\n- ");
    // Must stop the test here: npos + 3 wraps round to 2, and the substr below would then compare
    // unrelated text.
    ASSERT_NE(first, std::string::npos) << c.query << ": " << answer;
    // Skips the three characters of "\n- " and takes 16, the length of "2025-03-04 09:15": the
    // stored T shows as a blank and the seconds are dropped.
    EXPECT_EQ(answer.substr(first + 3, 16), c.finds) << c.query << ": " << answer;
  }
  const std::string answer = recall_conversations("izmir otel").text;
  EXPECT_NE(answer.find("| Kullanıcı: Yarınki toplantıda İzmir'deki otel konusunu konuşacağız. | OSTREL: Tamam, "
                        "toplantı notlarına İzmir otelini ekledim."),
            std::string::npos)
      << answer;
}

TEST_F(RecallTest, NothingFoundEmptyQueriesAndBadDates) {
  EXPECT_EQ(recall_conversations("kuantum fiziği").text, "Bu konuda eski bir konuşma bulamadım.");
  // Not blank, yet without a usable word: this counts as a search that found nothing, unlike the
  // blank query below.
  EXPECT_EQ(recall_conversations("a ? !").text, "Bu konuda eski bir konuşma bulamadım.");
  EXPECT_EQ(recall_conversations("  ").text, "Arama sorgusu belirtilmedi.");
  EXPECT_TRUE(recall_conversations("kuantum fiziği").is(ToolOutcome::done));  // the search ran
  EXPECT_TRUE(recall_conversations("  ").is(ToolOutcome::failed));
  EXPECT_TRUE(recall_conversations("otel", "geçen hafta").is(ToolOutcome::failed));
  EXPECT_EQ(recall_conversations("otel", "geçen hafta").text, "Tarih anlasilamadi: geçen hafta (ornek: 2025-03-04)");
  // The start is left empty, so the message must come from the end date.
  EXPECT_EQ(recall_conversations("otel", "", "2025-13").text, "Tarih anlasilamadi: 2025-13 (ornek: 2025-03-04)");
}

TEST_F(RecallTest, TheSpanBoundsTheRecordTimesBothEndsIncluded) {
  struct Case {
    const char* from;
    const char* to;
    bool found;
  };
  // An empty string leaves that side open. The record is at 18:40:00, so a start of 18:41 misses
  // it while 18:40 as both ends finds it.
  const Case cases[] = {
      {"2025-03-05", "", true},        {"2025-03-06", "", false},
      {"", "2025-03-05", true},  // the whole day
      {"", "2025-03-04", false},       {"2025-03-05T18:40", "2025-03-05T18:40", true},
      {"2025-03-05T18:41", "", false}, {"2025-03-01T00:00:00Z", "2025-03-31T23:59:59+03:00", true},
  };
  for (const Case& c : cases) {
    const std::string answer = recall_conversations("toplantı", c.from, c.to).text;
    // Comparing with c.found checks the rows that must miss as well as those that must hit.
    EXPECT_EQ(answer.find("2025-03-05 18:40") != std::string::npos, c.found) << c.from << " " << c.to << ": " << answer;
  }
  // A record written within a second (09:15:02.123456): an end given to the second, or to a
  // part of it, takes in the whole of it.
  const Case within_the_second[] = {
      {"", "2025-03-04T09:15:02", true},
      {"", "2025-03-04T09:15:02.1", true},
      {"", "2025-03-04T09:15:02.123456", true},
      {"", "2025-03-04T09:15:02.12", true},
      {"", "2025-03-04T09:15:01", false},
      {"", "2025-03-04T09:15:02.0", false},
      {"2025-03-04T09:15:02", "", true},
      {"2025-03-04T09:15:02.2", "", false},
      {"2025-03-04T09:15:02", "2025-03-04T09:15:02Z", true},
  };
  // As an end, .1 reaches up to .199999 and takes in .123456, while .0 stops at .099999 and misses
  // it. As a start, .2 is already past it.
  for (const Case& c : within_the_second) {
    const std::string answer = recall_conversations("ışık", c.from, c.to).text;
    EXPECT_EQ(answer.find("2025-03-04 09:15") != std::string::npos, c.found) << c.from << " " << c.to << ": " << answer;
  }
}

TEST_F(RecallTest, AtMostEightMatchesBestFirstEachSideCut) {
  for (int i = 0; i < 20; ++i) {
    char time[40];
    std::snprintf(time, sizeof time, "2025-05-%02dT12:00:00", i + 1);
    // The more often "bisiklet" occurs, the better the match.
    std::string user = "bisiklet";
    // i % 5 gives one to five occurrences, four records of each, so the eight best are those with
    // five and four.
    for (int n = 0; n < i % 5; ++n) user += " bisiklet";
    record(time, user + " " + std::string(1000, 'x'), "Çok uzun yanıt " + std::string(1000, 'y'));
  }
  const std::string answer = recall_conversations("bisiklet").text;
  size_t lines = 0;
  for (size_t at = answer.find("\n- "); at != std::string::npos; at = answer.find("\n- ", at + 1)) {
    ++lines;
    const size_t end = answer.find('\n', at + 1);
    // The last line has no newline after it, so npos takes the rest of the answer.
    const std::string line = answer.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
    // Counted in characters, not bytes, with 60 to spare for the date and the labels.
    EXPECT_LT(utf8_length(line), 2 * RECALL_SIDE_CHARS + 60) << line.substr(0, 80);
    EXPECT_NE(line.find("…"), std::string::npos);
    // The best ones repeat the word most often.
    EXPECT_NE(line.find("bisiklet bisiklet"), std::string::npos) << line.substr(0, 80);
  }
  EXPECT_EQ(lines, RECALL_MAX_RESULTS);
}

TEST(RecallTool, IsDeclaredAndRunsOnAWorker) {
  for (const ToolSpec& spec : registered_tools()) {
    if (declared_name(spec.declaration) != "recall_conversations") continue;
    EXPECT_EQ(spec.entry.place, ToolPlace::worker);
    const ordered_json declaration = ordered_json::parse(spec.declaration);
    EXPECT_EQ(declaration["parameters"]["required"], ordered_json::parse(R"(["query"])"));
    EXPECT_NE(declaration["description"].get<std::string>().find("geçen hafta ne konuşmuştuk"), std::string::npos);
    // Reaching the end of the loop means no declaration had the name, which is the failure below.
    return;
  }
  FAIL() << "recall_conversations is not registered";
}

}  // namespace
}  // namespace ostrel
