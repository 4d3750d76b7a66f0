// Screen analysis rules as tables: the prompt, the classes of a failed request and the reading
// of the capture helper's reply.
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/gemini_content.h"
#include "tools/screen_vision.h"
#include "tools/tool_test_support.h"

namespace ostrel {
namespace {

using ostrel::testing::ScopedEnv;

// Pins the wording and the decisions around a screen analysis by calling the rule functions
// directly, with no screenshot or service request. The tests build the prompt from window data,
// throw the request errors themselves and pass the helper's replies in as strings. An error is
// first sorted into the transient and quota classes, which then choose the sentence the user
// reads. Texts that depend on the system are read while OSTREL_PLATFORM is fixed to Darwin.
const std::string TRANSIENT =
    "Gemini vision servisi su anda yogun veya gecici olarak ulasilamiyor. Biraz sonra tekrar dene.";
const std::string QUOTA =
    "Gemini vision istegi kota veya hiz limitine takildi. Biraz bekleyip tekrar dene ya da API planini kontrol et.";

TEST(VisionPrompt, LinesWithTheLabelAndTheQuestion) {
  const std::string expected =
      "Sen {system} uzerinde OSTREL icin ekran analizi yapan bir goruntu yorumlayicisisin.\n"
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
  // The model is told the system it looks at.
  for (const auto& [platform, system] : {std::pair{"Darwin", "macOS"}, std::pair{"Linux", "Linux"}}) {
    ScopedEnv forced("OSTREL_PLATFORM", platform);
    for (const auto& c : cases) {
      std::string want = expected;
      want.replace(want.find("{system}"), 8, system);
      want.replace(want.find("{label}"), 7, c.label);
      want.replace(want.find("{q}"), 3, c.question);
      EXPECT_EQ(vision_prompt(c.owner, c.title, c.query), want) << c.label << " " << system;
    }
  }
}

TEST(VisionErrors, ClassesComeFromTheTypeOrTheMessage) {
  struct Case {
    const char* what;
    // Throwing inside a function keeps the concrete exception type, which the classifiers need:
    // "zzz" holds no time-out word, so that case can be transient by its type alone.
    std::function<void()> raise;
    bool transient, quota;
    // Null means the sentence follows from the flags; it is spelled out where neither class
    // applies and the error's own message is quoted.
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
      // Quota is asked before transient. "RESOURCE EXHAUSTED" sets both flags and must still give
      // the quota sentence.
      const std::string expected = c.friendly ? c.friendly : c.quota ? QUOTA : TRANSIENT;
      EXPECT_EQ(friendly_vision_error(e), expected) << c.what;
    }
  }
}

TEST(CaptureReply, ParsedOrAnsweredWithItsOwnText) {
  ScopedEnv platform("OSTREL_PLATFORM", "Darwin");
  // Read after the platform is set, so the expected text and the parser's answer come from the
  // same system.
  const std::string permission = screen_permission_message();
  struct Case {
    const char* reply;
    bool ok;
    std::string text;
  };
  // A permission marker in either error or detail beats the helper's own text. Otherwise detail is
  // used, then error when detail is blank, then a fixed sentence. Success needs a real boolean:
  // the string "true" is refused even with a path beside it.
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
    // A new CaptureInfo for each reply, so no field can carry over from the case before.
    CaptureInfo capture;
    const VisionOutcome outcome = parse_capture_payload(c.reply, capture);
    EXPECT_EQ(outcome.ok, c.ok) << c.reply;
    EXPECT_EQ(outcome.text, c.text) << c.reply;
  }
  CaptureInfo capture;
  // Reads the last row again to look at its fields, so the successful reply must stay last in the
  // table. Its path and owner come out trimmed, and the title, a number instead of a string, comes
  // out empty.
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
  // rfind from position 0 tests the beginning of the text. What stands between this opening and
  // the ending checked below is left open.
  EXPECT_EQ(text.rfind("Ekran analizi icin macOS ekran kaydi izni gerekiyor. Sistem Ayarlari > Gizlilik ve Guvenlik > "
                       "Ekran Kaydi bolumune git ve OSTREL'i calistiran uygulamaya izin ver. Genelde ",
                       0),
            0u);
  EXPECT_NE(text.find(" gorunur. Izin verdikten sonra uygulamayi kapatip yeniden dene."), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace ostrel
