// The reminders family. Reading and adding reminders.
#include "tools/registry/families.h"

#include "tools/reminders.h"
#include "tools/tool_args.h"

namespace ostrel {

namespace {

constexpr std::string_view GET_REMINDERS_DECLARATION = R"json(
    {
      "name": "get_reminders",
      "description": "Apple Animsaticilar listesini okur. Bugunku, yaklasan, geciken veya tum acik animsaticilari ozetler. Kullanici hatirlatma, animsatici, reminder veya yapilacaklar listesini sordugunda kullan.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "query": {
            "type": "STRING",
            "description": "today | upcoming | overdue | all | next"
          },
          "limit": {
            "type": "NUMBER",
            "description": "Maksimum animsatici sayisi"
          },
          "list_name": {
            "type": "STRING",
            "description": "Istenirse belirli bir animsatici listesi adi"
          }
        },
        "required": [
          "query"
        ]
      }
    }
    )json";

constexpr std::string_view ADD_REMINDER_DECLARATION = R"json(
    {
      "name": "add_reminder",
      "description": "Apple Animsaticilar uygulamasina yeni bir animsatici ekler. Kullanici 'hatirlat', 'animsatici ekle', 'reminder kur' dediginde kullan. Goreli zaman ifadelerini bugunku tarih baglamina gore due_iso alanina ISO formatinda cevir.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "title": {
            "type": "STRING",
            "description": "Animsatici basligi"
          },
          "due_iso": {
            "type": "STRING",
            "description": "Opsiyonel tarih/saat. Ornek: 2026-04-13T09:00 veya tum gun icin 2026-04-13"
          },
          "notes": {
            "type": "STRING",
            "description": "Opsiyonel not"
          },
          "list_name": {
            "type": "STRING",
            "description": "Opsiyonel animsatici listesi"
          },
          "priority": {
            "type": "STRING",
            "description": "low | medium | high"
          },
          "all_day": {
            "type": "BOOLEAN",
            "description": "Tum gun animsatici ise true"
          }
        },
        "required": [
          "title"
        ]
      }
    }
    )json";

}  // namespace

ToolFamily reminders_tools() {
  return {
      {GET_REMINDERS_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          return get_reminders(text_arg(a, "query", "upcoming"), whole_number_arg(a, "limit", 8),
                               text_arg(a, "list_name"));
        },
        fixed_text("Animsatici bilgisi alindi.")}},
      {ADD_REMINDER_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          return add_reminder(text_arg(a, "title"), text_arg(a, "due_iso"), text_arg(a, "notes"),
                              text_arg(a, "list_name"), text_arg(a, "priority"), flag_arg(a, "all_day", false));
        },
        fixed_text("Animsatici eklendi."), always_on_success}},
  };
}

}  // namespace ostrel
