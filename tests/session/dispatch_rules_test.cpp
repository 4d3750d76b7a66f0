// The dispatcher's reading of a tool result: the failure markers and when the success sound plays.
#include <gtest/gtest.h>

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

TEST(SuccessSound, ActionToolsUnlessUnsupportedWhatsAppOnlyWhenSentOnPurpose) {
  struct Case {
    const char* name;
    const char* args;
    const char* result;
    bool sound;
  };
  const Case cases[] = {
      {"open_app", "{}", "Spotify açıldı.", true},
      {"add_reminder", "{}", "Eklendi", true},
      {"add_calendar_event", "{}", "Eklendi", true},
      {"delete_calendar_event", "{}", "Silindi", true},
      // What this system cannot do is no success.
      {"add_reminder", "{}", "Windows üzerinde Apple Reminders desteği yok.", false},
      {"add_calendar_event", "{}", "Windows üzerinde Apple Calendar DESTEĞİ YOK. Google Calendar ...", false},
      {"open_app", "{}", "Bu sistemde uygulama açma desteklenmiyor", false},
      {"sys_info", "{}", "Pil: %80", false},
      {"send_whatsapp_message", R"({"send_now": false})", "Mesaj gönderildi.", false},
      {"send_whatsapp_message", R"({})", "Mesaj gönderildi.", false},
      {"send_whatsapp_message", R"({"send_now": true})", "Mesaj GÖNDERİLDİ.", true},
      {"send_whatsapp_message", R"({"send_now": true})", "Mesaj gönderildi.", true},
      {"send_whatsapp_message", R"({"send_now": true})", "Mesaj Gonderildi", true},
      {"send_whatsapp_message", R"({"send_now": true})", "Taslak açıldı.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_play_success_sfx(default_tool_table().at(c.name), ordered_json::parse(c.args), c.result), c.sound)
        << c.name << " " << c.args << " " << c.result;
  }
}

}  // namespace
}  // namespace ostrel
