// The calendar family. Reading, adding and deleting calendar events.
#include "tools/registry/families.h"

#include "tools/calendar.h"
#include "tools/tool_args.h"

namespace ostrel {

namespace {

constexpr std::string_view GET_CALENDAR_EVENTS_DECLARATION = R"json(
    {
      "name": "get_calendar_events",
      "description": "Apple Calendar ve Google Calendar takvimini okur. Bugun, yarin, siradaki etkinlik veya yaklasan ajandayi ozetler. Kullanici toplanti, takvim, ajanda, etkinlik veya gunluk programini sordugunda kullan.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "query": {
            "type": "STRING",
            "description": "today | tomorrow | next | agenda | week veya dogal dilde 'onumuzdeki 30 gun', '2 hafta', 'bu ay', 'gelecek ay'"
          },
          "limit": {
            "type": "NUMBER",
            "description": "Maksimum etkinlik sayisi"
          },
          "provider": {
            "type": "STRING",
            "description": "apple | google. Bos birakilirsa cihazin yerel takvim entegrasyonu kullanilir."
          }
        },
        "required": [
          "query"
        ]
      }
    }
    )json";

constexpr std::string_view ADD_CALENDAR_EVENT_DECLARATION = R"json(
    {
      "name": "add_calendar_event",
      "description": "Apple Calendar takvimine yeni etkinlik ekler. Kullanici toplanti, randevu, takvime ekleme veya etkinlik olusturma isterse kullan. Baslangic tarihini gercek tarih/saat olarak ver; bitis verilmezse varsayilan sure kullanilir.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "title": {
            "type": "STRING",
            "description": "Etkinlik basligi. Ornek: 'Disci Randevusu'"
          },
          "start_iso": {
            "type": "STRING",
            "description": "Baslangic tarih/saat. ISO veya yyyy-MM-dd HH:mm formatinda."
          },
          "end_iso": {
            "type": "STRING",
            "description": "Bitis tarih/saat. Opsiyonel."
          },
          "location": {
            "type": "STRING",
            "description": "Etkinlik konumu. Opsiyonel."
          },
          "notes": {
            "type": "STRING",
            "description": "Etkinlik notlari. Opsiyonel."
          },
          "calendar_name": {
            "type": "STRING",
            "description": "Eklenecek takvim adi. Opsiyonel."
          },
          "provider": {
            "type": "STRING",
            "description": "apple | google. Varsayilan yerel takvim entegrasyonu."
          },
          "all_day": {
            "type": "BOOLEAN",
            "description": "true ise tum gun etkinligi olusturur."
          }
        },
        "required": [
          "title",
          "start_iso"
        ]
      }
    }
    )json";

constexpr std::string_view DELETE_CALENDAR_EVENT_DECLARATION = R"json(
    {
      "name": "delete_calendar_event",
      "description": "Apple Calendar takviminden etkinlik siler. Kullanici bir toplantiyi, randevuyu veya takvim kaydini silmek istediginde kullan. Ayni ada birden fazla etkinlik varsa dogru kaydi bulmak icin baslangic tarihini gercek tarih/saat olarak ver.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "title": {
            "type": "STRING",
            "description": "Silinecek etkinlik basligi. Ornek: 'Disci Randevusu'"
          },
          "start_iso": {
            "type": "STRING",
            "description": "Opsiyonel tarih/saat. Ayni isimli birden fazla etkinligi ayirt etmek icin kullan."
          },
          "calendar_name": {
            "type": "STRING",
            "description": "Opsiyonel takvim adi"
          },
          "provider": {
            "type": "STRING",
            "description": "apple | google. Varsayilan yerel takvim entegrasyonu."
          },
          "delete_all_matches": {
            "type": "BOOLEAN",
            "description": "true ise eslesen tum etkinlikleri siler"
          }
        },
        "required": [
          "title"
        ]
      }
    }
    )json";

}  // namespace

ToolFamily calendar_tools() {
  return {
      {GET_CALENDAR_EVENTS_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          return get_calendar_events(text_arg(a, "query", "today"), whole_number_arg(a, "limit", 6),
                                     text_arg(a, "provider"));
        },
        fixed_text("Takvim bilgisi alindi.")}},
      {ADD_CALENDAR_EVENT_DECLARATION,
       {ToolPlace::worker,
        // notes before location: the tool's own order, not the declaration's.
        [](const ordered_json& a) {
          return add_calendar_event(text_arg(a, "title"), text_arg(a, "start_iso"), text_arg(a, "end_iso"),
                                    text_arg(a, "notes"), text_arg(a, "location"), text_arg(a, "calendar_name"),
                                    flag_arg(a, "all_day", false), text_arg(a, "provider"));
        },
        fixed_text("Takvim etkinligi eklendi."), always_on_success}},
      {DELETE_CALENDAR_EVENT_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          return delete_calendar_event(text_arg(a, "title"), text_arg(a, "start_iso"), text_arg(a, "calendar_name"),
                                       flag_arg(a, "delete_all_matches", false), text_arg(a, "provider"));
        },
        fixed_text("Takvim etkinligi silindi."), always_on_success}},
  };
}

}  // namespace ostrel
