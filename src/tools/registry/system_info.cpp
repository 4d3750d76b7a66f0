// The system info family. The machine's state: battery, processor, memory, disk, clock and network.
#include "tools/registry/families.h"

#include "platform/text.h"
#include "tools/system_info.h"
#include "tools/tool_args.h"

namespace ostrel {

namespace {

constexpr std::string_view SYS_INFO_DECLARATION = R"json(
    {
      "name": "sys_info",
      "description": "Sistem bilgisi alır: pil durumu, CPU, RAM, disk, saat, tarih, ağ bağlantısı.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "query": {
            "type": "STRING",
            "description": "battery | cpu | ram | disk | time | date | network | all"
          }
        },
        "required": [
          "query"
        ]
      }
    }
    )json";

// Date and time questions bring the clock panel forward, every other question the system panel.
std::optional<ToolPanel> system_panel(const ordered_json& args) {
  const std::string query = fold_for_lookup(text_arg(args, "query"));
  const bool clock = query == "date" || query == "saat" || query == "time" || query == "tarih" || query == "zaman";
  return ToolPanel{clock ? "time" : "system", 5200};
}

}  // namespace

ToolFamily system_info_tools() {
  return {
      {SYS_INFO_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) { return sys_info(text_arg(a, "query", "all")); },
        fixed_text("Bilgi alındı."),
        {},
        system_panel}},
  };
}

}  // namespace ostrel
