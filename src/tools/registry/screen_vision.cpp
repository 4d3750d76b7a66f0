// The screen vision family. Looking at the screen.
#include "tools/registry/families.h"

#include "tools/screen_vision.h"
#include "tools/tool_args.h"

namespace ostrel {

namespace {

constexpr std::string_view ANALYZE_SCREEN_DECLARATION = R"json(
    {
      "name": "analyze_screen",
      "description": "Aktif pencerenin ekran goruntusunu alip Gemini vision ile analiz eder. Kullanici ekranda ne oldugunu, bir hatayi, gorunen metni, butonlari veya pencere icerigini sordugunda kullan. Bu surum yalnizca aktif pencereyi destekler.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "query": {
            "type": "STRING",
            "description": "Kullanicinin ekranla ilgili sorusu. Ornek: 'Bu hatayi oku', 'Ekranda ne var?'"
          },
          "target": {
            "type": "STRING",
            "description": "Su an sadece active_window desteklenir."
          }
        },
        "required": [
          "query"
        ]
      }
    }
    )json";

}  // namespace

ToolFamily screen_vision_tools() {
  return {
      {ANALYZE_SCREEN_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          return analyze_screen(text_arg(a, "query", "Ekranda ne var?"), text_arg(a, "target", "active_window"));
        },
        fixed_text("Ekran analizi tamamlandi.")}},
  };
}

}  // namespace ostrel
