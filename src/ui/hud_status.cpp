#include "ui/hud_status.h"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

namespace ostrel {

std::string HudStatus::visible_state() const {
  if (paused) return "PAUSED";
  if (muted && state == "LISTENING") return "MUTED";
  if (key_needed && state == "INITIALISING") return "SETUP";
  return state;
}

namespace {

// "LISTENING" -> "Listening".
QString capitalized(const std::string& state) {
  QString s = QString::fromStdString(state).toLower();
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  return s;
}

}  // namespace

QString HudStatus::state_line(double now) const {
  const std::string visible = visible_state();
  if (visible == "THINKING" && !tool.empty()) return tool_activity_text(tool);
  if (!paused && reconnect_at > 0 && reconnect_at > now) {
    const int seconds = std::max(1, static_cast<int>(std::ceil(reconnect_at - now)));
    return QStringLiteral("● Yeniden bağlanılıyor (%1 s)").arg(seconds);
  }
  if (visible == "SETUP") return QStringLiteral("● API anahtarı gerekli");
  return QStringLiteral("● ") + capitalized(visible);
}

QString state_color(const std::string& state) {
  if (state == "PAUSED") return QString::fromLatin1(C_HINT);
  for (const auto& entry : STATE_HEX_COLORS)
    if (entry.state == state) return QString::fromLatin1(entry.hex);
  return QString::fromLatin1(C_PRI);
}

QString state_badge_text(const std::string& state) {
  if (state == "INITIALISING") return QStringLiteral("CONNECTING");
  if (state == "ERROR") return QStringLiteral("ERROR");
  if (state == "MUTED") return QStringLiteral("MUTED");
  if (state == "SETUP") return QStringLiteral("KEY NEEDED");
  return QStringLiteral("ONLINE");
}

QString tool_activity_text(const std::string& tool) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 23> TEXTS{{
      {"open_app", "⚙ Uygulama açılıyor…"},
      {"sys_info", "⚙ Sistem bilgisi okunuyor…"},
      {"get_weather", "⚙ Hava durumu alınıyor…"},
      {"get_calendar_events", "⚙ Takvim okunuyor…"},
      {"add_calendar_event", "⚙ Takvime ekleniyor…"},
      {"delete_calendar_event", "⚙ Takvimden siliniyor…"},
      {"get_reminders", "⚙ Anımsatıcılar okunuyor…"},
      {"add_reminder", "⚙ Anımsatıcı ekleniyor…"},
      {"browser_control", "⚙ Tarayıcı açılıyor…"},
      {"open_url", "⚙ Sayfa açılıyor…"},
      {"read_file", "⚙ Dosya okunuyor…"},
      {"edit_file", "⚙ Dosya düzenleniyor…"},
      {"search_files", "⚙ Dosyalar aranıyor…"},
      {"shell_run", "⚙ Komut çalışıyor…"},
      {"play_media", "⚙ Medya açılıyor…"},
      {"get_youtube_channel_report", "⚙ Kanal raporu hazırlanıyor…"},
      {"analyze_screen", "⚙ Ekran inceleniyor…"},
      {"save_memory", "⚙ Hafızaya kaydediliyor…"},
      {"delete_memory", "⚙ Hafızadan siliniyor…"},
      {"send_whatsapp_message", "⚙ WhatsApp mesajı hazırlanıyor…"},
      {"save_whatsapp_contact", "⚙ Kişi kaydediliyor…"},
      {"list_whatsapp_contacts", "⚙ Kişiler okunuyor…"},
      {"control_input", "⚙ Fare ve klavye kullanılıyor…"},
  }};
  for (const auto& [name, text] : TEXTS)
    if (name == tool) return QString::fromUtf8(text);
  return QStringLiteral("⚙ %1 çalışıyor…").arg(QString::fromStdString(tool));
}

}  // namespace ostrel
