// The youtube report family. The YouTube channel report.
#include "tools/registry/families.h"

#include "tools/tool_args.h"
#include "tools/youtube_report.h"

namespace ostrel {

namespace {

// The property names here must match the keys the handler below reads; a name changed on one side
// leaves that argument unread. The 6 in the video_limit text is prose for the model, while the
// number applied comes from DEFAULT_VIDEO_LIMIT, so the two have to be changed together.
constexpr std::string_view GET_YOUTUBE_CHANNEL_REPORT_DECLARATION = R"json(
    {
      "name": "get_youtube_channel_report",
      "description": "YouTube kanalinin public istatistiklerini ve son videolarin performansini raporlar. Kullanici kanal istatistiklerini, abone sayisini, son videolarini, buyume hizini veya YouTube analizini sordugunda kullan. Bu arac Studio yerine public YouTube Data API verisini kullanir.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "query": {
            "type": "STRING",
            "description": "Dogal dilde analiz istegi. Ornek: 'YouTube istatistiklerim nasil', 'son videolarimi analiz et', 'kanal buyumemi ozetle'"
          },
          "handle": {
            "type": "STRING",
            "description": "Opsiyonel kanal handle'i, kanal linki veya kanal ID'si. Bos birakilirsa ayarlardaki youtube_channel_handle kullanilir."
          },
          "video_limit": {
            "type": "NUMBER",
            "description": "Analize dahil edilecek son video sayisi. Varsayilan 6."
          }
        },
        "required": [
          "query"
        ]
      }
    }
    )json";

}  // namespace

ToolFamily youtube_report_tools() {
  return {
      {GET_YOUTUBE_CHANNEL_REPORT_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          // The schema marks only `query` as required, yet it still gets "overview" as its
          // fallback here, because the arguments come from a model and may not follow the schema.
          // `handle` has no fallback of its own; the schema text says that an empty one means the
          // channel from the settings.
          return get_youtube_channel_report(text_arg(a, "query", "overview"), text_arg(a, "handle"),
                                            whole_number_arg(a, "video_limit", DEFAULT_VIDEO_LIMIT));
        },
        fixed_text("YouTube kanal raporu alindi.")}},
  };
}

}  // namespace ostrel
