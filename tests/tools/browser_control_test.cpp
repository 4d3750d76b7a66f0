// browser_control on the Linux road: a fake xdg-open records every address shown, and the video
// site's results page comes from a loopback fake.
#include "tools/browser_control.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fake_commands.h"
#include "fakes/http_server.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeCommands;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::ScopedEnv;
using Args = std::vector<std::vector<std::string>>;

// The members are built in the order they are declared, and that order matters: reply_ exists
// before the server that hands it out, and server_ has its address before video_ puts it into the
// environment.
class BrowserControl : public ::testing::Test {
 protected:
  // The handler returns whatever reply_ holds when a request arrives, so a test changes the page
  // by assigning reply_ before it calls run().
  BrowserControl()
      : server_([this](const FakeHttpRequest&) { return reply_; }),
        video_("OSTREL_YOUTUBE_URL", server_.base_url()),
        search_("OSTREL_SEARCH_URL", "https://search.example") {
    fakes_.add("xdg-open");
  }

  std::string run(const char* action, std::optional<std::string> url, std::optional<std::string> query) {
    BrowserSettings settings;
    settings.lookup_timeout = 500ms;
    return browser_control(std::string(action), std::move(url), std::move(query), settings).text;
  }

  // Looks at the last launch alone, which must have had exactly one argument; an address split
  // into several would also read as "(nothing)".
  std::string shown() const {
    const auto calls = fakes_.args_of("xdg-open");
    return calls.empty() || calls.back().size() != 1 ? std::string("(nothing)") : calls.back().front();
  }

  FakeHttpResponse reply_ = FakeHttpResponse::text(200, "");
  FakeHttpServer server_;
  ScopedEnv platform_{"OSTREL_PLATFORM", "Linux"};
  ScopedEnv video_;
  ScopedEnv search_;
  FakeCommands fakes_;
};

TEST_F(BrowserControl, OpenUrlAndSearch) {
  struct Case {
    const char* action;
    std::optional<std::string> url;
    std::optional<std::string> query;
    const char* result;
    const char* shown;  // "(nothing)" when no page opens
  };
  const std::vector<Case> cases = {
      {"open_url", "example.com/a b", std::nullopt, "Açıldı: https://example.com/a b", "https://example.com/a b"},
      {"open_url", "http://plain.example", std::nullopt, "Açıldı: http://plain.example", "http://plain.example"},
      {"open_url", "HTTPS://Upper.example", std::nullopt, "Açıldı: HTTPS://Upper.example", "HTTPS://Upper.example"},
      {"open_url", "-x", std::nullopt, "Açıldı: https://-x", "https://-x"},
      {"open_url", std::nullopt, std::nullopt, "URL belirtilmedi.", "(nothing)"},
      {"open_url", "", "ignored", "URL belirtilmedi.", "(nothing)"},
      {"search", std::nullopt, "çay saati", "'çay saati' için arama açıldı.",
       "https://search.example/search?q=%C3%A7ay%20saati"},
      {"search", std::nullopt, "a/b & c?d=#", "'a/b & c?d=#' için arama açıldı.",
       "https://search.example/search?q=a/b%20%26%20c%3Fd%3D%23"},
      {"search", std::nullopt, std::nullopt, "Arama sorgusu belirtilmedi.", "(nothing)"},
      {"dance", "x", "y", "Bilinmeyen eylem: dance", "(nothing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // A recorder made for this row starts empty, so the size check below counts this row's
    // launches and not those of earlier rows.
    FakeCommands fakes;
    fakes.add("xdg-open");
    EXPECT_EQ(run(c.action, c.url, c.query), c.result);
    const auto calls = fakes.args_of("xdg-open");
    EXPECT_EQ(calls.empty() ? std::string("(nothing)") : calls.front().front(), c.shown);
    EXPECT_LE(calls.size(), 1u);
  }
  EXPECT_EQ(browser_control(std::nullopt, std::nullopt, std::nullopt).text, "Bilinmeyen eylem: ");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(BrowserControl, AddressesThatCannotBeShownAreErrors) {
  // The line break is refused before the launcher starts, hence the empty record. Further down the
  // address is fine and it is the launcher's exit status 4 that becomes the exception.
  EXPECT_THROW(run("open_url", "example.com/\nline", std::nullopt), std::runtime_error);
  EXPECT_EQ(shown(), "(nothing)");
  FakeCommands failing;
  failing.add("xdg-open", "exit 4");
  EXPECT_THROW(run("open_url", "example.com", std::nullopt), std::runtime_error);
}

TEST_F(BrowserControl, FirstVideoOfTheResultsPage) {
  // An id counts when it has exactly 11 characters and its quote follows the colon directly:
  // "short" has 5, the second has 11 but a blank before it, "toolongAAAAAA" has 13. Ab_-9xYz012 is
  // the first that fits, and secondBBBBB after it must not be taken.
  reply_ = FakeHttpResponse::text(
      200, R"(<script>{"videoId":"short"},{"videoId": "spacedAAAAA"},{"videoId":"toolongAAAAAA"},)"
           R"({"videoId":"Ab_-9xYz012"},{"videoId":"secondBBBBB"}</script>)");
  for (const char* action : {"play_youtube", "youtube_play", "play_music"}) {
    SCOPED_TRACE(action);
    server_.clear_requests();
    EXPECT_EQ(run(action, std::nullopt, "çay saati / lo-fi"), "YouTube'da oynatılıyor: çay saati / lo-fi");
    EXPECT_EQ(shown(), server_.base_url() + "/watch?v=Ab_-9xYz012&autoplay=1");
    ASSERT_EQ(server_.request_count(), 1u);
    const FakeHttpRequest request = server_.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/results");
    // The lookup uses form encoding, with + for a blank and %2F for the slash; the results page
    // opened in the browser uses %20 instead, as the next test expects.
    EXPECT_EQ(request.query, "search_query=%C3%A7ay+saati+%2F+lo-fi");
    EXPECT_EQ(request.header("User-Agent"), "OSTREL/1.0");
  }
}

TEST_F(BrowserControl, LookupFailuresOpenTheResultsPage) {
  const std::string results = server_.base_url() + "/results?search_query=%C3%A7ay%20saati";
  struct Case {
    FakeHttpResponse reply;
    const char* result_start;
  };
  FakeHttpResponse slow = FakeHttpResponse::text(200, R"({"videoId":"Ab_-9xYz012"})");
  slow.delay = 5s;
  // The 500 reply carries a usable id and still fails, so a bad status outweighs the body. The
  // slow reply takes 5 s against the 500 ms that run() allows; just the start of its answer is
  // given, because the reason inside the brackets is not pinned down here.
  const std::vector<Case> cases = {
      {FakeHttpResponse::text(200, "<html>no videos</html>"),
       "YouTube'da doğrudan video bulunamadı. Arama sonuçları açıldı: çay saati"},
      {FakeHttpResponse::text(500, R"({"videoId":"Ab_-9xYz012"})"),
       "YouTube ilk sonucu alınamadı (HTTP 500). Arama sonuçları açıldı: çay saati"},
      {slow, "YouTube ilk sonucu alınamadı ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result_start);
    reply_ = c.reply;
    const std::string result = run("play_youtube", std::nullopt, "çay saati");
    EXPECT_EQ(result.rfind(c.result_start, 0), 0u) << result;
    EXPECT_NE(result.find("Arama sonuçları açıldı: çay saati"), std::string::npos) << result;
    EXPECT_EQ(shown(), results);
  }
  EXPECT_EQ(run("play_youtube", std::nullopt, ""), "YouTube için arama sorgusu belirtilmedi.");
}

TEST_F(BrowserControl, UnencryptedHostsOtherThanLoopbackAreNotUsed) {
  // Plain http is accepted for the loopback server used above, but for a named host the override
  // is dropped and the public https address is used.
  ScopedEnv remote("OSTREL_SEARCH_URL", "http://search.example");
  EXPECT_EQ(web_search_url("x"), "https://www.google.com/search?q=x");
  ScopedEnv video("OSTREL_YOUTUBE_URL", std::nullopt);
  EXPECT_EQ(video_watch_url("Ab_-9xYz012"), "https://www.youtube.com/watch?v=Ab_-9xYz012&autoplay=1");
}

}  // namespace
}  // namespace ostrel
