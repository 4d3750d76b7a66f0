// The vision request against a loopback generateContent fake, and the reading of the capture
// reply. The waits between attempts go through an injected sleep that records them.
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

constexpr const char* KEY = "AIzaTestKey-123";

const std::string TRANSIENT = "Gemini vision servisi su anda yogun veya gecici olarak ulasilamiyor. Biraz sonra tekrar dene.";
const std::string QUOTA =
    "Gemini vision istegi kota veya hiz limitine takildi. Biraz bekleyip tekrar dene ya da API planini kontrol et.";

FakeHttpResponse answer_text(const std::string& text) {
  return FakeHttpResponse::json(200, json({{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}}).dump());
}
FakeHttpResponse service_error(int status, const std::string& code, const std::string& message) {
  return FakeHttpResponse::json(status, json({{"error", {{"code", status}, {"message", message}, {"status", code}}}}).dump());
}

class VisionRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("screen-vision-test"), 0); }
  void SetUp() override {
    image = temp.path() / "ostrel-screen-probe.png";
    (VImage::black(400, 300, VImage::option()->set("bands", 3)) + std::vector<double>{30, 140, 220})
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_file(image.c_str());
    hooks.api_key = [] { return std::string("  ") + KEY + "\n"; };
    hooks.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex);
      waits.push_back(d);
    };
  }

  // The model id of every request, in order.
  std::vector<std::string> models_asked() const {
    std::vector<std::string> models;
    for (const auto& r : server.requests()) models.push_back(r.path);
    return models;
  }

  TempDir temp;
  std::filesystem::path image;
  FakeHttpServer server;
  ScopedEnv url{"OSTREL_GEMINI_URL", server.base_url()};
  VisionHooks hooks;
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> waits;
};

const std::string M1 = "/v1beta/models/gemini-2.0-flash:generateContent";
const std::string M2 = "/v1beta/models/gemini-2.5-flash-lite:generateContent";
const std::string M3 = "/v1beta/models/gemini-2.5-flash:generateContent";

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
  const std::vector<std::chrono::milliseconds> per_model = {900ms, 1800ms, 900ms, 1800ms, 900ms, 1800ms};
  const Case cases[] = {
      {"503 on every call", [](std::size_t) { return service_error(503, "UNAVAILABLE", "The model is overloaded."); },
       false, TRANSIENT, {M1, M1, M1, M2, M2, M2, M3, M3, M3}, per_model},
      {"quota 429 on every call is retried, then told as quota",
       [](std::size_t) { return service_error(429, "RESOURCE_EXHAUSTED", "Quota exceeded for metric requests."); },
       false, QUOTA, {M1, M1, M1, M2, M2, M2, M3, M3, M3}, per_model},
      {"two 503s, then an answer",
       [](std::size_t call) {
         return call < 2 ? service_error(503, "UNAVAILABLE", "busy") : answer_text("  Bir terminal penceresi.  ");
       },
       true, "Bir terminal penceresi.", {M1, M1, M1}, {900ms, 1800ms}},
      {"the first model's three 500s move on to the next model without a third wait",
       [](std::size_t call) { return call < 3 ? service_error(500, "INTERNAL", "oops") : answer_text("Tamam."); }, true,
       "Tamam.", {M1, M1, M1, M2}, {900ms, 1800ms}},
      {"an empty answer stops at once", [](std::size_t) { return answer_text("   "); }, false,
       "Gemini vision istegi basarisiz oldu: Gemini gecerli bir ekran analizi metni dondurmedi.", {M1}, {}},
      {"a refused request stops at once",
       [](std::size_t) { return service_error(400, "INVALID_ARGUMENT", "Request contains an invalid argument."); },
       false, "Gemini vision istegi basarisiz oldu: 400 INVALID_ARGUMENT: Request contains an invalid argument.", {M1},
       {}},
      {"a message that quotes the key does not carry it on",
       [](std::size_t) { return service_error(403, "PERMISSION_DENIED", std::string("API key ") + KEY + " was revoked."); },
       false, "Gemini vision istegi basarisiz oldu: 403 PERMISSION_DENIED: API key *** was revoked.", {M1}, {}},
      {"text only in a later candidate",
       [](std::size_t) {
         return FakeHttpResponse::json(
             200, R"({"candidates":[{"content":{"parts":[{"text":" "}]}},
                     {"content":{"parts":[{"text":" Birinci "},{"text":""},{"text":"Ikinci"}]}}]})");
       },
       true, "Birinci\nIkinci", {M1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.clear_requests();
    waits.clear();
    std::mutex calls_mutex;
    std::size_t calls = 0;
    server.set_handler([&](const FakeHttpRequest&) {
      std::lock_guard lock(calls_mutex);
      return c.script(calls++);
    });
    const VisionOutcome outcome = analyze_with_gemini(image, "Terminal", "", "Bu hatayi oku", hooks);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(models_asked(), c.models);
    EXPECT_EQ(waits, c.waits);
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
  const json& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].size(), 1u);
  EXPECT_EQ(parts[0]["text"], vision_prompt("Safari", "Hata - Sayfa", "Bu hatayi oku"));
  EXPECT_EQ(parts[1]["inlineData"]["mimeType"], "image/png");
  const auto bytes = base64_decode(parts[1]["inlineData"]["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  const VImage sent = VImage::new_from_buffer(bytes->data(), bytes->size(), "");
  EXPECT_EQ(sent.width(), 400);
  EXPECT_EQ(sent.getpoint(10, 10), (std::vector<double>{30, 140, 220}));
  EXPECT_EQ(body["generationConfig"].dump(), R"({"temperature":0.2})");
}

TEST_F(VisionRequestTest, WithoutAKeyNoRequestIsMadeAndTheSentenceStandsAsTheAnalysis) {
  hooks.api_key = [] { return std::string(" \t"); };
  const VisionOutcome outcome = analyze_with_gemini(image, "", "", "", hooks);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, "Gemini API anahtari eksik oldugu icin ekran analizi yapilamadi.");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(VisionPrompt, LinesWithTheLabelAndTheQuestion) {
  const std::string expected =
      "Sen macOS uzerinde OSTREL icin ekran analizi yapan bir goruntu yorumlayicisisin.\n"
      "Asagidaki ekran goruntusu aktif pencereye ait.\n"
      "Pencere baglami: {label}\n"
      "\n"
      "Gorevlerin:\n"
      "1. Pencerenin genel amacini 1-2 cumlede acikla.\n"
      "2. Gorunen onemli metinleri, hata mesajlarini, butonlari, basliklari ve durum etiketlerini oku.\n"
      "3. Kullanici sorusunu bu goruntuye gore dogrudan cevapla.\n"
      "4. Eger bir hata, uyari veya dikkat edilmesi gereken bir sey varsa bunu ayri ve net belirt.\n"
      "5. Uydurma yapma. Emin olmadigin kisimlarda bunu soyle.\n"
      "\n"
      "Kullanici sorusu: {q}\n"
      "\n"
      "Yaniti Turkce ver. Gereksiz uzun olma, ama okunabilir detay ver.";
  struct Case {
    const char *owner, *title, *query, *label, *question;
  };
  const Case cases[] = {
      {"Safari", "Giris", "Ne yaziyor?", "Giris", "Ne yaziyor?"},
      {"Safari", " ", "", "Safari", "Ekranda ne var?"},
      {"", "", "  ", "aktif pencere", "Ekranda ne var?"},
  };
  for (const auto& c : cases) {
    std::string want = expected;
    want.replace(want.find("{label}"), 7, c.label);
    want.replace(want.find("{q}"), 3, c.question);
    EXPECT_EQ(vision_prompt(c.owner, c.title, c.query), want) << c.label;
  }
}

TEST(VisionErrors, ClassesComeFromTheTypeOrTheMessage) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    bool transient, quota;
    const char* friendly;
  };
  const Case cases[] = {
      {"server error type", [] { throw GeminiServerError("boom", 502); }, true, false, nullptr},
      {"time-out type", [] { throw GeminiTimeoutError("zzz", 0); }, true, false, nullptr},
      {"rate limit words", [] { throw std::runtime_error("Rate Limit reached"); }, false, true, nullptr},
      {"billing", [] { throw GeminiApiError("400: Billing account missing", 400); }, false, true, nullptr},
      {"connection reset", [] { throw GeminiApiError("Gemini request failed: Connection reset by peer", 0); }, true,
       false, nullptr},
      {"resource exhausted is both, quota wins", [] { throw std::runtime_error("RESOURCE EXHAUSTED"); }, true, true,
       nullptr},
      {"anything else", [] { throw std::runtime_error("Bad image"); }, false, false,
       "Gemini vision istegi basarisiz oldu: Bad image"},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
    } catch (const std::exception& e) {
      EXPECT_EQ(is_transient_vision_error(e), c.transient) << c.what;
      EXPECT_EQ(is_quota_vision_error(e), c.quota) << c.what;
      const std::string expected = c.friendly ? c.friendly : c.quota ? QUOTA : TRANSIENT;
      EXPECT_EQ(friendly_vision_error(e), expected) << c.what;
    }
  }
}

TEST(CaptureReply, ParsedOrAnsweredWithItsOwnText) {
  ScopedEnv platform("OSTREL_PLATFORM", "Darwin");
  const std::string permission = screen_permission_message();
  struct Case {
    const char* reply;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"not json", false, "Gecersiz ekran helper yaniti alindi."},
      {"[1,2]", false, "Ekran helper verisi beklenen formatta degil."},
      {R"({"ok":false})", false, "Ekran goruntusu alinamadi."},
      {R"({"detail":"pencere yok"})", false, "pencere yok"},
      {R"({"ok":false,"detail":"  ","error":"no_window"})", false, "no_window"},
      {R"({"ok":false,"error":"permission_denied","detail":"yakalanamadi"})", false, permission},
      {R"({"ok":false,"detail":"Screen Recording is off"})", false, permission},
      {R"({"ok":false,"detail":"Operation not permitted"})", false, permission},
      {R"({"ok":"true","image_path":"/tmp/x.png"})", false, "Ekran goruntusu alinamadi."},
      {R"({"ok":true,"image_path":"   "})", false, "Ekran goruntusu dosya yolu alinamadi."},
      {R"({"ok":true,"image_path":" /tmp/ostrel-screen-1.png ","owner_name":" Safari ","window_title":7})", true, ""},
  };
  for (const auto& c : cases) {
    CaptureInfo capture;
    const VisionOutcome outcome = parse_capture_payload(c.reply, capture);
    EXPECT_EQ(outcome.ok, c.ok) << c.reply;
    EXPECT_EQ(outcome.text, c.text) << c.reply;
  }
  CaptureInfo capture;
  ASSERT_TRUE(parse_capture_payload(cases[std::size(cases) - 1].reply, capture).ok);
  EXPECT_EQ(capture.image_path, "/tmp/ostrel-screen-1.png");
  EXPECT_EQ(capture.owner_name, "Safari");
  EXPECT_EQ(capture.window_title, "");
  // A reply nested far deeper than any capture reply is refused, not parsed.
  EXPECT_EQ(parse_capture_payload(std::string(100000, '[') + std::string(100000, ']'), capture).text,
            "Gecersiz ekran helper yaniti alindi.");
}

TEST(ScreenPermission, TheMacMessageSaysWhereToGrantIt) {
  ScopedEnv platform("OSTREL_PLATFORM", "Darwin");
  const std::string text = screen_permission_message();
  EXPECT_EQ(text.rfind("Ekran analizi icin macOS ekran kaydi izni gerekiyor. Sistem Ayarlari > Gizlilik ve Guvenlik > "
                       "Ekran Kaydi bolumune git ve OSTREL'i calistiran uygulamaya izin ver. Genelde ",
                       0),
            0u);
  EXPECT_NE(text.find(" gorunur. Izin verdikten sonra uygulamayi kapatip yeniden dene."), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(AnalyzeScreen, WindowsAndOtherTargetsAreRefused) {
  {
    ScopedEnv platform("OSTREL_PLATFORM", "Windows");
    EXPECT_EQ(analyze_screen("Ekranda ne var?"), "Windows üzerinde ekran analizi şu anda desteklenmiyor.");
  }
  ScopedEnv platform("OSTREL_PLATFORM", "Linux");
  EXPECT_EQ(analyze_screen("Ekranda ne var?", "full_screen"),
            "Screen Vision v1 yalnizca aktif pencere analizini destekliyor.");
}

}  // namespace
}  // namespace ostrel
