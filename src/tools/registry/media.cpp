// The media family. Playing music and videos.
#include "tools/registry/families.h"

#include "tools/media.h"
#include "tools/tool_args.h"

namespace ostrel {

namespace {

constexpr std::string_view PLAY_MEDIA_DECLARATION = R"json(
    {
      "name": "play_media",
      "description": "YouTube, Spotify veya Apple Music/Music uygulamasında şarkı, müzik veya video açar. Kullanıcı belirli bir platform söylerse onu kullan. Belirtmezse uygun olanı dene. Kullanıcı 'çal', 'oynat', 'aç' diyorsa autoplay=true kullan.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "query": {
            "type": "STRING",
            "description": "Şarkı, sanatçı, albüm veya video arama ifadesi"
          },
          "provider": {
            "type": "STRING",
            "description": "auto | youtube | spotify | apple_music"
          },
          "autoplay": {
            "type": "BOOLEAN",
            "description": "true ise mümkünse doğrudan oynatır"
          }
        },
        "required": [
          "query"
        ]
      }
    }
    )json";

}  // namespace

ToolFamily media_tools() {
  return {
      {PLAY_MEDIA_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          return play_media(text_arg(a, "query"), text_arg(a, "provider", "auto"), flag_arg(a, "autoplay", true));
        },
        fixed_text("Medya oynatma başlatıldı.")}},
  };
}

}  // namespace ostrel
