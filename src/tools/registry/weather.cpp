// The weather family. The current weather.
#include "tools/registry/families.h"

#include "tools/tool_args.h"
#include "tools/weather.h"

namespace ostrel {

namespace {

constexpr std::string_view GET_WEATHER_DECLARATION = R"json(
    {
      "name": "get_weather",
      "description": "Anlik hava durumunu ozetler. Varsayilan konum Istanbul'dur. Kullanici hava durumunu, sicakligi veya yagmur durumunu sordugunda kullan.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "location": {
            "type": "STRING",
            "description": "Sehir veya konum. Bos birakilirsa Istanbul kullanilir."
          }
        }
      }
    }
    )json";

}  // namespace

ToolFamily weather_tools() {
  return {
      {GET_WEATHER_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          std::optional<std::string> location = optional_text_arg(a, "location");
          if (location && location->empty()) location.reset();
          return get_weather_summary(location);
        },
        fixed_text("Hava durumu bilgisi alindi."),
        {},
        [](const ordered_json&) {
          return std::optional<ToolPanel>(ToolPanel{"weather", 5600});
        }}},
  };
}

}  // namespace ostrel
