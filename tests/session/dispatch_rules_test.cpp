// The dispatcher's reading of a tool result: its outcome (the failure markers for results without
// one) and when the success sound plays.
#include <gtest/gtest.h>

#include <optional>

#include "session/dispatcher.h"

namespace ostrel {
namespace {

// --- failure markers and success sound ----------------------------------------------------

TEST(FailureMarkers, ResultsReadAsFailureByMarkerWords) {
  struct Case {
    const char* result;
    bool failure;
  };
  const Case cases[] = {
      {"Ağ bağlantısı bulunamadı.", true},
      {"WiFi: EvAğı bağlı", false},
      {"BAGLANTI KURULAMADI", true},  // capital I lowers to i, so "baglanti" is found
      {"GEÇERSIZ TARIH", true},
      {"İzin gerekli.", true},  // the dotted capital at the start of a sentence
      {"Takvim için izin gerekiyor", true},
      {"Network ERROR", true},
      {"Hata: zaman aşımı", true},
      {"Spotify açılamadı.", true},
      {"Rapor alinamadi", true},
      {"İşlem tamamlanamadı", true},
      {"Anahtar gerekli.", true},
      {"gerekli alanlar dolu", false},  // "gerekli." needs its full stop
      {"Bilinmeyen araç: uçuş", false},
      {"Pil: %80, şarjda", false},
      {"", false},
      {"   \n\t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(result_looks_like_error(c.result), c.failure) << c.result;
  EXPECT_EQ(FAILURE_MARKERS.size(), 17u);
}

TEST(SuccessSound, OnlyADoneActionWhatsAppOnlyWhenSentOnPurpose) {
  using O = ToolOutcome;
  struct Case {
    const char* name;
    const char* args;
    std::optional<ToolOutcome> outcome;
    const char* text;
    bool sound;
  };
  const Case cases[] = {
      {"open_app", "{}", O::done, "Spotify açıldı.", true},
      {"open_app", "{}", O::failed, "'x' bulunamadı veya açılamadı.", false},
      {"add_reminder", "{}", O::done, "Animsatici eklendi: yarin 09:00 - Su", true},
      {"add_reminder", "{}", O::failed, "Animsatici basligi bos olamaz.", false},
      {"add_reminder", "{}", O::unsupported, "Linux üzerinde Apple Reminders desteği yok.", false},
      {"add_calendar_event", "{}", O::done, "Takvime eklendi: ...", true},
      // The Google road only shows the form; nothing is added until the user saves it.
      {"add_calendar_event", "{}", O::asked, "Google Calendar tarayıcıda açıldı.", false},
      {"delete_calendar_event", "{}", O::done, "Takvimden silindi: ...", true},
      {"delete_calendar_event", "{}", O::asked, "Google Calendar tarayıcıda açıldı.", false},
      {"delete_calendar_event", "{}", O::failed, "Takvim etkinligi silinemedi: 2 etkinlik var", false},
      {"sys_info", "{}", O::done, "Pil: %80", false},  // no action tool
      {"send_whatsapp_message", R"({"send_now": false})", O::done, "taslak mesaj açıldı.", false},
      {"send_whatsapp_message", R"({})", O::done, "taslak mesaj açıldı.", false},
      {"send_whatsapp_message", R"({"send_now": true})", O::done, "kişisine mesaj gönderildi.", true},
      {"send_whatsapp_message", R"({"send_now": "evet"})", O::done, "kişisine mesaj gönderildi.", true},
      {"send_whatsapp_message", R"({"send_now": true})", O::asked, "Göndermek için tarayıcıda devam et.", false},
      {"send_whatsapp_message", R"({"send_now": true})", O::failed, "otomatik gönderim tamamlanamadı.", false},
      // Results without an outcome are read by their words.
      {"open_app", "{}", std::nullopt, "Spotify açıldı.", true},
      {"add_reminder", "{}", std::nullopt, "Windows üzerinde Apple Reminders desteği yok.", false},
      {"add_calendar_event", "{}", std::nullopt, "Windows üzerinde Apple Calendar DESTEĞİ YOK. Google ...", false},
      {"open_app", "{}", std::nullopt, "Bu sistemde uygulama açma desteklenmiyor", false},
      {"open_app", "{}", std::nullopt, "Spotify açılamadı.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_play_success_sfx(default_tool_table().at(c.name), ordered_json::parse(c.args),
                                      ToolResult{c.outcome, c.text}),
              c.sound)
        << c.name << " " << c.args << " " << outcome_name(c.outcome) << " " << c.text;
  }
}

TEST(JudgedOutcome, AnOutcomeStandsWhateverTheWordsOnlyUnmarkedResultsAreRead) {
  using O = ToolOutcome;
  struct Case {
    std::optional<ToolOutcome> outcome;
    const char* text;
    ToolOutcome judged;
  };
  const Case cases[] = {
      // A good answer that mentions a failure, and a failure without a marker word.
      {O::done, "Pil bilgisi alınamadı.\nCPU: %12.0 kullanım", O::done},
      {O::done, "[Aktif pencere: Terminal]\nEkranda bir hata mesaji var: baglanti kurulamadi.", O::done},
      {O::failed, "Komut başarısız oldu (çıkış kodu 3, çıktı yok).", O::failed},
      {O::failed, "Animsatici basligi bos olamaz.", O::failed},
      {O::asked, "Google Calendar tarayıcıda açıldı.", O::asked},
      {O::refused, "Yetkisiz dosya yolu.", O::refused},
      {std::nullopt, "Ağ bağlantısı bulunamadı.", O::failed},
      {std::nullopt, "Linux üzerinde Apple Calendar desteği yok.", O::unsupported},
      {std::nullopt, "Tamam.", O::done},
      {std::nullopt, "", O::done},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judged_outcome(ToolResult{c.outcome, c.text}), c.judged) << outcome_name(c.outcome) << " " << c.text;
  }
}

}  // namespace
}  // namespace ostrel
