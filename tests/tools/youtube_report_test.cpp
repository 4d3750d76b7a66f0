// The YouTube channel report against a loopback fake of the three Data API endpoints serving
// answers shaped like the real ones (tests/tools/fixtures/youtube). Its number, time and
// reference rules are tables in youtube_formats_test.cpp.
#include "tools/youtube_report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/http_server.h"
#include "platform/process.h"
#include "store/app_config.h"
#include "tool_test_support.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::ScopedEnv;
using testing::TempDir;
using json = nlohmann::json;

// Letters, digits and hyphens only, so percent-encoding leaves it unchanged and the tests can
// search for it literally in a query, a report or the program's output.
constexpr const char* KEY = "AIzaTestKey-1234567890abcdefghijklmnop";
constexpr const char* CLOSING =
    "Not: Studio erisimi olmadan izlenme suresi, CTR, gosterim, gelir ve trafik kaynagi verilerini goremem.";

// Dereferences the parse result unchecked, so the text must be a date that parse_dt accepts.
std::chrono::system_clock::time_point utc(const char* iso) { return *youtube::parse_dt(iso); }

std::string fixture(const std::string& name) {
  return testing::read_text(std::filesystem::path(OSTREL_TEST_SOURCE_DIR) / "tests/tools/fixtures/youtube" / name);
}

// The settings in a private data folder (the credential store unreachable, so the key lands in
// the fallback file) and the API on loopback, answering from the fixtures unless a test says
// otherwise.
class YoutubeReport : public ::testing::Test {
 protected:
  // Initialisation follows the order of the member declarations: the folder exists before the
  // variables that name paths in it, and the server is up before its address is published. The
  // body runs last because saving the settings has to see the redirected folders.
  YoutubeReport()
      : appdata_("APPDATA", (dir_.path() / "appdata").string()),
        app_dir_("OSTREL_APP_DIR", (dir_.path() / "app").string()),
        bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()),
        server_([this](const FakeHttpRequest& request) { return answer(request); }),
        api_url_("OSTREL_YOUTUBE_API_URL", server_.base_url() + "/youtube/v3") {
    std::filesystem::create_directories(dir_.path() / "app" / "core");
    settings(KEY, "ostreldeneme");
  }

  // Tests call this again halfway through to change the configuration; the next report() picks up
  // the new values, so nothing has to be rebuilt.
  static void settings(const std::string& key, const std::string& handle) {
    save_app_config({{"youtube_api_key", key}, {"youtube_channel_handle", handle}});
  }

  // Picks the reply by the last path segment, so "/youtube/v3/videos" gives "videos". An override
  // wins over the fixture and stays until it is erased or replaced; an endpoint outside the three
  // gets a 404.
  FakeHttpResponse answer(const FakeHttpRequest& request) {
    const std::string endpoint = request.path.substr(request.path.rfind('/') + 1);
    if (auto it = overrides_.find(endpoint); it != overrides_.end()) return it->second;
    if (endpoint == "channels") return FakeHttpResponse::json(200, fixture("channels.json"));
    if (endpoint == "playlistItems") return FakeHttpResponse::json(200, fixture("playlist_items.json"));
    if (endpoint == "videos") return FakeHttpResponse::json(200, fixture("videos.json"));
    return FakeHttpResponse::json(404, "{}");
  }

  // The clock is pinned to one moment, which keeps age texts such as "dün" and "5 gün önce" the
  // same on whatever day the tests run.
  std::string report(const std::string& query = "overview", const std::string& handle = "", int limit = 6,
                     std::chrono::milliseconds timeout = 14s) {
    return youtube::channel_report(query, handle, limit, utc("2026-12-21T12:00:00Z"), timeout).text;
  }

  // Compares the whole path, which is stricter than answer(): a request under another prefix would
  // still get its fixture but would not be counted here.
  std::vector<FakeHttpRequest> requests_to(const std::string& endpoint) const {
    std::vector<FakeHttpRequest> found;
    for (const auto& request : server_.requests()) {
      if (request.path == "/youtube/v3/" + endpoint) found.push_back(request);
    }
    return found;
  }

  // The order of these members matters. The folder comes before the variables built from it,
  // overrides_ outlives the server whose handler reads it, and api_url_ comes last because it
  // needs the server's address.
  TempDir dir_;
  ScopedEnv appdata_;
  ScopedEnv app_dir_;
  ScopedEnv bus_;
  std::map<std::string, FakeHttpResponse> overrides_;
  FakeHttpServer server_;
  ScopedEnv api_url_;
};

// The figures hang together with the fixtures: 4 videos averaging 1.250 make about 5.000 views, of
// which the detail sentence below names 3.000, 1.000 and 0, leaving about 1.000 for the fourth.
// Changing a count in a fixture means recalculating this text.
const std::string OVERVIEW_OPENING =
    "Public YouTube verine gore Ostrel Deneme kanalinda 1.234.567 abone, 98.765.432 toplam goruntulenme ve 321 "
    "video var. Kanal referansi: @ostreldeneme. Son 4 videonun ortalamasi 1.250 izlenme, 50 begeni ve 6 yorum. "
    "En guclu son video 'Kış tatili vlog' - 3.000 izlenme (dün, 12dk 05sn). Yayin tempon son videolarda "
    "ortalama 3.3 gunde bir. Son videolar onceki gruba gore daha guclu performans gosteriyor.";

TEST_F(YoutubeReport, ParagraphFromTheThreeCalls) {
  // The private video and the item without an id are left out; the deleted video, absent from
  // the videos answer, counts with zeros; a video the playlist did not name is ignored.
  EXPECT_EQ(report(), OVERVIEW_OPENING + " " + CLOSING);

  const auto channels = requests_to("channels");
  ASSERT_EQ(channels.size(), 1u);
  // The raw query is compared, so parameter order and escaping count too: the comma must arrive as
  // %2C and the @ put before the configured handle as %40.
  EXPECT_EQ(
      channels[0].query,
      std::string("part=snippet%2Cstatistics%2CcontentDetails&forHandle=%40ostreldeneme&maxResults=1&key=") + KEY);
  EXPECT_EQ(channels[0].header("User-Agent"), "OSTREL macOS");
  const auto playlist = requests_to("playlistItems");
  ASSERT_EQ(playlist.size(), 1u);
  // This playlist id appears in no setting or argument; it has to be carried over from the
  // channels answer.
  EXPECT_EQ(playlist[0].query,
            std::string("part=snippet%2CcontentDetails&playlistId=UUabcdefghijklmnopqrstuv&maxResults=6&key=") + KEY);
  const auto videos = requests_to("videos");
  ASSERT_EQ(videos.size(), 1u);
  // All ids travel in one request. Five are asked for while the opening averages over four, so a
  // video can still drop out after this lookup. query_param gives the decoded value, hence the
  // plain commas.
  EXPECT_EQ(videos[0].query_param("id"), "vid00000001,vid00000002,vid00000003,vid00000004,vid00000005");
  EXPECT_EQ(videos[0].query_param("part"), "snippet,statistics,contentDetails");
}

// The detail goes between the opening and the closing sentence and lists three videos, although
// the averages cover four.
TEST_F(YoutubeReport, DetailSentenceOnlyWhenAskedFor) {
  EXPECT_EQ(report("son videolarimi analiz et"),
            OVERVIEW_OPENING +
                " Son video detayi: 1. Kış tatili vlog - 3.000 izlenme, 120 begeni, 15 yorum (dün) | 2. Çay saati "
                "sohbeti - 1.000 izlenme, 41 begeni, 4 yorum (5 gün önce) | 3. Deleted video - 0 izlenme, 0 begeni, 0 "
                "yorum (9 gün önce). " +
                CLOSING);
  // The capital İ is two bytes in UTF-8, so lowering ASCII letters alone would not make these two
  // queries equal.
  EXPECT_EQ(report("SON VİDEOLAR"), report("son videolar"));
  EXPECT_EQ(report("Son vıdeolar"), report("son videolar"));  // a dotless ı folds to i too
  EXPECT_EQ(report("DETAYLI RAPOR"), report("detay"));
}

// The range is 1 to 10: 25 becomes 10, 0 and -5 become 1, and 3 passes unchanged. Through the
// program's call-tool a 0 is treated differently, see the last test.
TEST_F(YoutubeReport, VideoLimitIsClampedForThePlaylistCall) {
  for (const auto& [limit, asked] :
       std::vector<std::pair<int, std::string>>{{25, "10"}, {0, "1"}, {-5, "1"}, {3, "3"}}) {
    // Without this the second pass would find two playlist requests and fail the count.
    server_.clear_requests();
    report("overview", "", limit);
    const auto playlist = requests_to("playlistItems");
    ASSERT_EQ(playlist.size(), 1u) << limit;
    EXPECT_EQ(playlist[0].query_param("maxResults"), asked) << limit;
  }
}

TEST_F(YoutubeReport, MissingKeyHandleOrChannel) {
  EXPECT_EQ(report("overview", "", 6),
            report("overview", "@ostreldeneme", 6));  // the configured handle and the argument agree

  // An answer with no "items" at all means that the channel is unknown. The override stays for the
  // rest of the test, yet the later cases give other sentences, because the settings are judged
  // before this answer matters.
  overrides_["channels"] =
      FakeHttpResponse::json(200, R"({"kind": "youtube#channelListResponse", "pageInfo": {"totalResults": 0}})");
  // The handle is passed without an @, and the message shows it with one.
  EXPECT_EQ(report("overview", "yokboylebirkanal"),
            "YouTube istatistikleri alinamadi: YouTube kanalini bulamadim. Ayarlardaki kanal handle alanina "
            "'@yokboylebirkanal' benzeri bir deger gir.");

  settings(KEY, "");
  EXPECT_EQ(report(), "YouTube istatistikleri alinamadi: YouTube kanal handle'i ayarlanmamis. Ayarlardan @handle gir.");

  // A key of blanks counts as missing. This sentence stands alone, without the "alinamadi" prefix
  // that the other failures carry.
  settings("   ", "ostreldeneme");
  EXPECT_EQ(report(),
            "YouTube istatistikleri icin once YouTube API Key gerekli. Ayarlar > API Settings icinden YouTube API "
            "anahtarini gir.");
}

TEST_F(YoutubeReport, ErrorAnswersBecomeTheirSentences) {
  // Builds an error body in the API's shape. With an empty reason the "errors" list is left out
  // altogether, which makes the report fall back on the message or the status.
  const auto api_error = [](int status, const std::string& reason, const std::string& message) {
    json error = {{"code", status}, {"message", message}};
    if (!reason.empty())
      error["errors"] = json::array({{{"message", message}, {"domain", "youtube"}, {"reason", reason}}});
    return FakeHttpResponse::json(status, json{{"error", error}}.dump());
  };
  const std::string prefix = "YouTube istatistikleri alinamadi: ";
  // The rows show what takes precedence. A known reason picks the sentence, so two different 403
  // reasons share one; without a reason the server's message is passed on, except that a 404 has
  // its own sentence; with no usable message only the status number is left. The last row is a
  // success status whose body is not JSON.
  const struct {
    FakeHttpResponse reply;
    std::string sentence;
  } cases[] = {
      {api_error(403, "quotaExceeded", "The request cannot be completed because you have exceeded your quota."),
       "YouTube API kotasi su anda dolu gorunuyor."},
      {api_error(400, "keyInvalid", "API key not valid. Please pass a valid API key."),
       "YouTube API anahtari gecersiz gorunuyor."},
      {api_error(403, "accessNotConfigured", "YouTube Data API v3 has not been used in project 1 before."),
       "YouTube Data API bu anahtar icin aktif degil veya erisim engelli."},
      {api_error(403, "forbidden", "Forbidden"), "YouTube Data API bu anahtar icin aktif degil veya erisim engelli."},
      {api_error(403, "", "Request had insufficient authentication scopes."),
       "Request had insufficient authentication scopes."},
      {FakeHttpResponse::json(403, R"({"error": {"code": 403}})"), "YouTube API hatasi (403)."},
      {api_error(404, "", "Not Found"), "YouTube verisi bulunamadi."},
      {FakeHttpResponse::text(502, "<html>Bad Gateway</html>"), "YouTube API hatasi (502)."},
      {FakeHttpResponse::json(500, R"({"error": "internal"})"), "YouTube API hatasi (500)."},
      {FakeHttpResponse::text(200, "<html>not json</html>"), "YouTube API yaniti okunamadi."},
  };
  for (const auto& c : cases) {
    // Failing the first of the three calls is enough, since its error becomes the whole report.
    overrides_["channels"] = c.reply;
    EXPECT_EQ(report(), prefix + c.sentence) << c.reply.status << " " << c.reply.body;
  }
}

TEST_F(YoutubeReport, KeyNeverInTheAnswer) {
  // A server message quoting the request address, as proxies and some errors do.
  overrides_["playlistItems"] = FakeHttpResponse::json(
      400, json{{"error",
                 {{"code", 400},
                  {"message", "Bad request: /youtube/v3/playlistItems?part=x&key=" + std::string(KEY) + " rejected"}}}}
               .dump());
  const std::string answer = report();
  EXPECT_EQ(answer.find(KEY), std::string::npos) << answer;
  // rfind with position 0 is a prefix test. The start of the server's message must survive, so
  // dropping the message entirely to hide the key would fail here.
  EXPECT_EQ(answer.rfind("YouTube istatistikleri alinamadi: Bad request: ", 0), 0u) << answer;

  // A time-out (shortened here) and a refused connection carry their own message, without the key.
  overrides_.erase("playlistItems");
  auto slow = FakeHttpResponse::json(200, fixture("channels.json"));
  // Ten times the 200 ms limit passed below, so the time-out comes first even on a slow machine.
  slow.delay = 2s;
  overrides_["channels"] = slow;
  const std::string timed_out = report("overview", "", 6, 200ms);
  EXPECT_EQ(timed_out.rfind("YouTube istatistikleri alinamadi: ", 0), 0u) << timed_out;
  // The first letter is left off so that both "Timed out" and "timed out" match.
  EXPECT_NE(timed_out.find("imed out"), std::string::npos) << timed_out;
  EXPECT_EQ(timed_out.find(KEY), std::string::npos) << timed_out;

  // Overrides the fixture's address until the test ends, when this object is destroyed before the
  // fixture's own.
  ScopedEnv closed("OSTREL_YOUTUBE_API_URL", "http://127.0.0.1:9/youtube/v3");
  const std::string refused = report();
  EXPECT_EQ(refused.rfind("YouTube istatistikleri alinamadi: ", 0), 0u) << refused;
  EXPECT_EQ(refused.find(KEY), std::string::npos) << refused;
}

TEST_F(YoutubeReport, HostileAnswersGiveABoundedReport) {
  // Wrong types everywhere: counts as numbers, negative and 40 digits, items not a list.
  overrides_["channels"] = FakeHttpResponse::json(200, R"({"items": [
      {"snippet": {"title": 42, "customUrl": ["x"]},
       "statistics": {"subscriberCount": 1500, "viewCount": "-7", "videoCount": "1234567890123456789012345678901234567890"},
       "contentDetails": {"relatedPlaylists": {"uploads": "UUx"}}}]})");
  overrides_["playlistItems"] = FakeHttpResponse::json(200, R"({"items": "none"})");
  // Each bad value has its own fallback: the numeric title gives the generic channel name, the
  // list in customUrl gives the configured handle, -7 becomes 0 and the 40 digits stop at 10 to
  // the power 18. With no usable playlist the video sentences are left out.
  EXPECT_EQ(report(),
            "Public YouTube verine gore YouTube kanalin kanalinda 1.500 abone, 0 toplam goruntulenme ve "
            "1.000.000.000.000.000.000 video var. Kanal referansi: @ostreldeneme. " +
                std::string(CLOSING));

  // 10,000 playlist items: only as many as were asked for are looked up.
  json items = json::array();
  for (int i = 0; i < 10000; ++i) {
    items.push_back({{"snippet", {{"title", "Video " + std::to_string(i)}}},
                     {"contentDetails", {{"videoId", "v" + std::to_string(i)}}}});
  }
  overrides_.erase("channels");
  overrides_["playlistItems"] = FakeHttpResponse::json(200, json{{"items", items}}.dump());
  // The number as id and the bare string are skipped. Only v1 matches a requested id, and its 12.9
  // views are cut to 12.
  overrides_["videos"] =
      FakeHttpResponse::json(200, R"({"items": [{"id": 7}, "x", {"id": "v1", "statistics": {"viewCount": 12.9}}]})");
  server_.clear_requests();
  const std::string answer = report("overview", "", 25);
  const auto videos = requests_to("videos");
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0].query_param("id"), "v0,v1,v2,v3,v4,v5,v6,v7,v8,v9");
  // The nine videos without an answer count as zero, so 12 views over 10 videos are 1.2, shown as
  // 1.
  EXPECT_NE(answer.find("Son 10 videonun ortalamasi 1 izlenme, 0 begeni ve 0 yorum."), std::string::npos) << answer;
  // No age or length follows the views, because these items carry neither a date nor a duration.
  EXPECT_NE(answer.find("En guclu son video 'Video 1' - 12 izlenme."), std::string::npos) << answer;
}

TEST_F(YoutubeReport, ThroughTheProgramsCallTool) {
  ProcessOptions options;
  options.timeout = 60s;
  // The program runs as a separate process and gets the settings folders and the loopback address
  // through the environment that the fixture has set, so its requests are recorded by the same
  // server.
  const ProcessResult run = run_process({OSTREL_BINARY, "call-tool", "get_youtube_channel_report",
                                         R"({"query": "kanalım nasıl gidiyor", "video_limit": 0})"},
                                        options);
  ASSERT_TRUE(run.ok()) << run.error << run.err;
  // Today's date is the program's own, so the age texts are left out of the comparison.
  EXPECT_EQ(run.out.rfind("Public YouTube verine gore Ostrel Deneme kanalinda 1.234.567 abone", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(CLOSING), std::string::npos) << run.out;
  // Both output streams are searched, as a key in a log line on the error stream would be exposed
  // just as much as one in the report.
  EXPECT_EQ(run.out.find(KEY), std::string::npos);
  EXPECT_EQ(run.err.find(KEY), std::string::npos);
  EXPECT_EQ(requests_to("playlistItems").at(0).query_param("maxResults"), "6");  // 0 means the default
}

}  // namespace
}  // namespace ostrel
