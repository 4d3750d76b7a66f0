// The app launcher family. Opening an application by name.
#include "tools/registry/families.h"

#include "tools/app_launcher.h"
#include "tools/tool_args.h"

namespace ostrel {

namespace {

constexpr std::string_view OPEN_APP_DECLARATION = R"json(
    {
      "name": "open_app",
      "description": "macOS'ta herhangi bir uygulamayı açar. Spotify, Safari, Terminal, Finder, VS Code vb.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "app_name": {
            "type": "STRING",
            "description": "Uygulama adı (örn. 'Spotify', 'Safari', 'Terminal')"
          }
        },
        "required": [
          "app_name"
        ]
      }
    }
    )json";

}  // namespace

ToolFamily app_launcher_tools() {
  return {
      {OPEN_APP_DECLARATION,
       {ToolPlace::worker, [](const ordered_json& a) { return open_app(text_arg(a, "app_name")); },
        [](const ordered_json& a) { return text_arg(a, "app_name") + " açıldı."; }, always_on_success}},
  };
}

}  // namespace ostrel
