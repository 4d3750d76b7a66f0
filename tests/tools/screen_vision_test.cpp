// The vision request against a loopback generateContent fake (its pure rules are in
// vision_rules_test.cpp). The waits between attempts go through an injected sleep that records them.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "fakes/http_server.h"
#include "platform/base64.h"
#include "platform/gemini_content.h"
#include "tools/screen_vision.h"
#include "tools/tool_test_support.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using namespace std::chrono_literals;
using vips::VImage;
using json = nlohmann::json;

// Kept bare here, because the fixture's hook hands it out with white space round it and the tests
// compare the header against this trimmed form.
constexpr const char* KEY = "AIzaTestKey-123";

const std::string TRANSIENT =
    "Gemini vision servisi su anda yogun veya gecici olarak ulasilamiyor. Biraz sonra tekrar dene.";
const std::string QUOTA =
    "Gemini vision istegi kota veya hiz limitine takildi. Biraz bekleyip tekrar dene ya da API planini kontrol et.";

// The brace depth sets the JSON shape: a list of pairs that start with a string becomes an object,
// and one more pair of braces round it makes a one-element array, as "candidates" and "parts"
// need.
FakeHttpResponse answer_text(const std::string& text) {
  return FakeHttpResponse::json(200, json({{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}}).dump());
}
// The names cross over in the body: the numeric status fills "code" as well as the HTTP status,
// while the word in `code` fills "status".
FakeHttpResponse service_error(int status, const std::string& code, const std::string& message) {
  return FakeHttpResponse::json(status,
                                json({{"error", {{"code", status}, {"message", message}, {"status", code}}}}).dump());
}

class VisionRequestTest : public ::testing::Test {
 protected:
  // libvips must be started before any image call, and once for the whole suite is enough;
  // VIPS_INIT returns 0 on success.
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("screen-vision-test"), 0); }
  void SetUp() override {
    // Adding the vector to a black three-band image gives every pixel the colour 30, 140, 220. The
    // sum is floating point, so it is cast back to 8 bits before it is saved. PNG loses nothing,
    // which lets the request test read the exact colour back.
    image = temp.path() / "ostrel-screen-probe.png";
    (VImage::black(400, 300, VImage::option()->set("bands", 3)) + std::vector<double>{30, 140, 220})
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_file(image.c_str());
    hooks.api_key = [] { return std::string("  ") + KEY + "\n"; };
    // Returns at once, so waits of up to 1800 ms cost the suite no time. The lock lets the hook be
    // called from a thread other than the test's own.
    hooks.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex);
      waits.push_back(d);
    };
  }

  // The model id of every request, in order.
  std::vector<std::string> models_asked() const {
    // Each entry is the whole request path, so it compares with M1 to M3 and not with a bare model
    // name.
    std::vector<std::string> models;
    for (const auto& r : server.requests()) models.push_back(r.path);
    return models;
  }

  TempDir temp;
  std::filesystem::path image;
  FakeHttpServer server;
  // Built from server.base_url(), so it has to stay declared after server: members are initialised
  // in declaration order.
  ScopedEnv url{"OSTREL_GEMINI_URL", server.base_url()};
  VisionHooks hooks;
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> waits;
};

// M1, M2, M3 is the order in which the table expects the models to be tried; the next one is asked
// only after three transient failures of the one before.
const std::string M1 = "/v1beta/models/gemini-2.0-flash:generateContent";
const std::string M2 = "/v1beta/models/gemini-2.5-flash-lite:generateContent";
const std::string M3 = "/v1beta/models/gemini-2.5-flash:generateContent";

// Each row scripts the server by a call number that starts at 0, then states the whole outcome:
// result, text, request paths and waits. Comparing the full lists catches a request too many as
// well as one too few.
TEST_F(VisionRequestTest, AttemptsModelsAndWaitsAsEachFailureClassSays) {
  using Script = std::function<FakeHttpResponse(std::size_t call)>;
  struct Case {
    const char* what;
    Script script;
    bool ok;
    std::string text;
    std::vector<std::string> models;
    std::vector<std::chrono::milliseconds> waits;
  };
  // Three tries per model have two gaps, 900 and then 1800 ms. No wait stands between one model's
  // last try and the next model's first, so nine requests give six waits and not eight.
  const std::vector<std::chrono::milliseconds> per_model = {900ms, 1800ms, 900ms, 1800ms, 900ms, 1800ms};
  const Case cases[] = {
      {"503 on every call",
       [](std::size_t) { return service_error(503, "UNAVAILABLE", "The model is overloaded."); },
       false,
       TRANSIENT,
       {M1, M1, M1, M2, M2, M2, M3, M3, M3},
       per_model},
      {"quota 429 on every call is retried, then told as quota",
       [](std::size_t) { return service_error(429, "RESOURCE_EXHAUSTED", "Quota exceeded for metric requests."); },
       false,
       QUOTA,
       {M1, M1, M1, M2, M2, M2, M3, M3, M3},
       per_model},
      {"two 503s, then an answer",
       [](std::size_t call) {
         // Calls 0 and 1 fail and call 2 answers, so the first model is asked three times with
         // both of its waits. The spaces round the answer must be gone from the outcome.
         return call < 2 ? service_error(503, "UNAVAILABLE", "busy") : answer_text("  Bir terminal penceresi.  ");
       },
       true,
       "Bir terminal penceresi.",
       {M1, M1, M1},
       {900ms, 1800ms}},
      {"the first model's three 500s move on to the next model without a third wait",
       [](std::size_t call) { return call < 3 ? service_error(500, "INTERNAL", "oops") : answer_text("Tamam."); },
       true,
       "Tamam.",
       {M1, M1, M1, M2},
       {900ms, 1800ms}},
      {"an empty answer stops at once",
       [](std::size_t) { return answer_text("   "); },
       false,
       "Gemini vision istegi basarisiz oldu: Gemini gecerli bir ekran analizi metni dondurmedi.",
       {M1},
       {}},
      {"a refused request stops at once",
       [](std::size_t) { return service_error(400, "INVALID_ARGUMENT", "Request contains an invalid argument."); },
       false,
       "Gemini vision istegi basarisiz oldu: 400 INVALID_ARGUMENT: Request contains an invalid argument.",
       {M1},
       {}},
      {"a message that quotes the key does not carry it on",
       [](std::size_t) {
         // The key sits in the middle of the service's message; the expected text keeps the words
         // on both sides and has *** in its place.
         return service_error(403, "PERMISSION_DENIED", std::string("API key ") + KEY + " was revoked.");
       },
       false,
       "Gemini vision istegi basarisiz oldu: 403 PERMISSION_DENIED: API key *** was revoked.",
       {M1},
       {}},
      {"text only in a later candidate",
       [](std::size_t) {
         // The first candidate holds only a blank, so the second one is used. Its parts are
         // trimmed, the empty one is dropped and the other two are joined by a line break.
         return FakeHttpResponse::json(200, R"({"candidates":[{"content":{"parts":[{"text":" "}]}},
                     {"content":{"parts":[{"text":" Birinci "},{"text":""},{"text":"Ikinci"}]}}]})");
       },
       true,
       "Birinci\nIkinci",
       {M1},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one fixture. Without these two resets the nine requests and six waits of the
    // first row would be counted again in the second.
    server.clear_requests();
    waits.clear();
    std::mutex calls_mutex;
    std::size_t calls = 0;
    // The handler refers to the locals of this pass, and each pass installs its own before it
    // sends anything. The count starts again at 0 for each row, and its lock covers calls that
    // arrive on a server thread.
    server.set_handler([&](const FakeHttpRequest&) {
      std::lock_guard lock(calls_mutex);
      return c.script(calls++);
    });
    const VisionOutcome outcome = analyze_with_gemini(image, "Terminal", "", "Bu hatayi oku", hooks);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(models_asked(), c.models);
    EXPECT_EQ(waits, c.waits);
    // Retries are checked too, not only the first request: the key may travel in the header alone,
    // never in the body or the request target.
    for (const auto& request : server.requests()) {
      EXPECT_EQ(request.body.find(KEY), std::string::npos);
      EXPECT_EQ(request.target.find(KEY), std::string::npos);
      EXPECT_EQ(request.header("x-goog-api-key"), KEY) << "the key is sent trimmed, in its header";
    }
  }
}

TEST_F(VisionRequestTest, TheRequestHoldsThePromptThenTheImageAndOnlyTheTemperature) {
  server.set_handler([](const FakeHttpRequest&) { return answer_text("Tamam."); });
  ASSERT_TRUE(analyze_with_gemini(image, "Safari", "Hata - Sayfa", "  Bu hatayi oku  ", hooks).ok);
  ASSERT_EQ(server.request_count(), 1u);
  const json body = json::parse(server.requests()[0].body);
  ASSERT_EQ(body["contents"].size(), 1u);
  // body is const, so operator[] cannot add a missing key and needs it to be there; the size
  // checks come first for the same reason.
  const json& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].size(), 1u);
  // The question was passed with spaces at both ends, yet the expected prompt is built from the
  // trimmed words.
  EXPECT_EQ(parts[0]["text"], vision_prompt("Safari", "Hata - Sayfa", "Bu hatayi oku"));
  EXPECT_EQ(parts[1]["inlineData"]["mimeType"], "image/png");
  const auto bytes = base64_decode(parts[1]["inlineData"]["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  // libvips reads from this memory without copying it, so bytes must outlive sent.
  const VImage sent = VImage::new_from_buffer(bytes->data(), bytes->size(), "");
  EXPECT_EQ(sent.width(), 400);
  EXPECT_EQ(sent.getpoint(10, 10), (std::vector<double>{30, 140, 220}));
  // Comparing the whole serialised object makes any further setting fail the test, not just a
  // changed temperature.
  EXPECT_EQ(body["generationConfig"].dump(), R"({"temperature":0.2})");
}

// One deadline for the whole analysis: against a service that never answers, each attempt gets
// at most half of what is left (but never less than the shortest attempt), and no attempt or
// wait starts that could not end in time.
TEST_F(VisionRequestTest, AServiceThatNeverAnswersIsGivenUpAtTheDeadline) {
  server.set_handler([](const FakeHttpRequest&) {
    FakeHttpResponse never = FakeHttpResponse::json(200, "{}");
    never.delay = std::chrono::minutes(10);  // cut short when the fake stops
    return never;
  });
  hooks.deadline = 4000ms;
  hooks.shortest_attempt = 1000ms;
  const auto started = std::chrono::steady_clock::now();
  const VisionOutcome outcome = analyze_with_gemini(image, "Terminal", "", "", hooks);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, vision_timeout_message(4000ms));
  EXPECT_EQ(outcome.text,
            "Gemini vision servisi 4 saniye icinde yanit vermedi; ekran analizi yapilamadi. Biraz sonra tekrar dene.");
  // Attempts of 2 s and 1 s; the 1.8 s wait before a third would leave too little (the waits
  // are recorded here, not slept, so they count as taking no time).
  EXPECT_EQ(models_asked(), (std::vector<std::string>{M1, M1}));
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{900ms}));
  EXPECT_LT(took, 4000ms) << "took " << std::chrono::duration<double>(took).count() << " s";
  EXPECT_GT(took, 2500ms);
}

TEST_F(VisionRequestTest, WithoutAKeyNoRequestIsMadeAndTheSentenceStandsAsTheAnalysis) {
  // A key made only of white space counts as missing once it is trimmed.
  hooks.api_key = [] { return std::string(" \t"); };
  const VisionOutcome outcome = analyze_with_gemini(image, "", "", "", hooks);
  // The outcome is ok although nothing was sent, so a caller that looks only at the flag treats
  // the sentence as an analysis.
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, "Gemini API anahtari eksik oldugu icin ekran analizi yapilamadi.");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(AnalyzeScreen, WindowsAndOtherTargetsAreRefused) {
  {
    ScopedEnv platform("OSTREL_PLATFORM", "Windows");
    EXPECT_EQ(analyze_screen("Ekranda ne var?").text, "Windows üzerinde ekran analizi şu anda desteklenmiyor.");
  }
  ScopedEnv platform("OSTREL_PLATFORM", "Linux");
  EXPECT_EQ(analyze_screen("Ekranda ne var?", "full_screen").text,
            "Screen Vision v1 yalnizca aktif pencere analizini destekliyor.");
}

}  // namespace
}  // namespace ostrel
