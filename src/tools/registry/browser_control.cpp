// The browser control family. Driving the web browser.
#include "tools/registry/families.h"

#include "tools/browser_control.h"
#include "tools/tool_args.h"

namespace ostrel {

namespace {

constexpr std::string_view BROWSER_CONTROL_DECLARATION = R"json(
    {
      "name": "browser_control",
      "description": "Tarayıcıda URL açar, Google'da arama yapar veya YouTube'da ilk sonucu doğrudan oynatır.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "action": {
            "type": "STRING",
            "description": "open_url | search | play_youtube"
          },
          "url": {
            "type": "STRING",
            "description": "Açılacak URL (open_url için)"
          },
          "query": {
            "type": "STRING",
            "description": "Arama sorgusu (search veya play_youtube için)"
          }
        },
        "required": [
          "action"
        ]
      }
    }
    )json";

}  // namespace

ToolFamily browser_control_tools() {
  return {
      {BROWSER_CONTROL_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          return browser_control(optional_text_arg(a, "action"), optional_text_arg(a, "url"),
                                 optional_text_arg(a, "query"));
        },
        fixed_text("Tamam.")}},
  };
}

}  // namespace ostrel
