// The input control family. Keyboard and mouse control.
#include "tools/registry/families.h"

#include "tools/action_text.h"
#include "tools/input_control.h"

namespace ostrel {

namespace {

constexpr std::string_view CONTROL_INPUT_DECLARATION = R"json(
    {
      "name": "control_input",
      "description": "(Opsiyonel) Klavye ve fare kontrolü için basit bir araç. \nKomutları ';' ile ayırın: click, move, type, press, hotkey, delay",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "actions": {
            "type": "STRING",
            "description": "Yapılacak eylemler (örn: 'click 100 200; type Merhaba; press enter')"
          }
        },
        "required": [
          "actions"
        ]
      }
    }
    )json";

}  // namespace

ToolFamily input_control_tools() {
  return {
      {CONTROL_INPUT_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          // A script that is not text is no script.
          const auto actions = a.find("actions");
          if (actions == a.end() || !actions->is_string()) return control_input("");
          return control_input(actions->get<std::string>());
        },
        fixed_text("Kontrol tamamlandı."),
        {},
        {},
        control_input_action}},
  };
}

}  // namespace ostrel
