/*
 * Holds the tool declarations offered to the model and turns them from JSON text into one shared
 * JSON array. The texts are compile-time constants; tool_declarations parses them once, on its
 * first call, and later calls hand out the same array. The reference at the end of the file makes
 * that first call during program initialisation, so a connection set up later finds the array
 * ready. build_session_setup assigns the array to a member held by value, so each connection
 * carries its own copy and changes to a setup don't reach the catalogue.
 */
#include "session/tool_catalogue.h"

namespace ostrel {

namespace {

// The declarations in their wire form, one literal per tool in catalogue order. The model picks
// tools and arguments from these texts alone, so they are kept letter for letter; parameter
// descriptions that list values are hints, the tools accept more.
constexpr const char* DECLARATIONS[] = {
    R"json(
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
    )json",
    R"json(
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
    )json",
    R"json(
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
    )json",
    R"json(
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
    )json",
    R"json(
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
    )json",
    R"json(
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
    )json",
    R"json(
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
    )json",
    R"json(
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
    )json",
    R"json(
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
    )json",
    R"json(
    {
      "name": "open_url",
      "description": "Varsayılan tarayıcıda bir web sayfası açar.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "url": {
            "type": "STRING",
            "description": "Açılacak URL."
          }
        },
        "required": [
          "url"
        ]
      }
    }
    )json",
    R"json(
    {
      "name": "read_file",
      "description": "Yerel proje dosyasını okur ve içeriğini döndürür.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "path": {
            "type": "STRING",
            "description": "Proje kökünden göreli veya mutlak dosya yolu."
          }
        },
        "required": [
          "path"
        ]
      }
    }
    )json",
    R"json(
    {
      "name": "edit_file",
      "description": "Yerel bir metin dosyasını oluşturur, üzerine yazar, ekler veya belirli bir kısmına yerleştirir.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "path": {
            "type": "STRING",
            "description": "Proje kökünden göreli veya mutlak dosya yolu."
          },
          "content": {
            "type": "STRING",
            "description": "Dosyaya yazılacak metin."
          },
          "mode": {
            "type": "STRING",
            "description": "replace | append | prepend | insert_after | insert_before"
          },
          "anchor": {
            "type": "STRING",
            "description": "insert_after veya insert_before kullanılırken yerleştirme için referans metin."
          }
        },
        "required": [
          "path",
          "content"
        ]
      }
    }
    )json",
    R"json(
    {
      "name": "search_files",
      "description": "Projede dosya adlarına veya uzantılarına görə arama yapar.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "query": {
            "type": "STRING",
            "description": "Aranacak dosya adı veya parçacığı."
          },
          "extension": {
            "type": "STRING",
            "description": "Opsiyonel dosya uzantısı, örneğin .py veya .txt."
          }
        },
        "required": [
          "query"
        ]
      }
    }
    )json",
    R"json(
    {
      "name": "shell_run",
      "description": "Windows veya macOS üzerinde yerel kabuk komutunu çalıştırır. Windows için cmd, macOS için bash/zsh kullanır.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "command": {
            "type": "STRING",
            "description": "Çalıştırılacak kabuk komutu"
          }
        },
        "required": [
          "command"
        ]
      }
    }
    )json",
    R"json(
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
    )json",
    R"json(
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
    )json",
    R"json(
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
    )json",
    R"json(
    {
      "name": "save_memory",
      "description": "Kullanıcı hakkında önemli bilgiyi kalıcı belleğe kaydeder. İsim, tercihler, projeler vb. duyunca sessizce çağır.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "category": {
            "type": "STRING",
            "description": "identity | preferences | projects | notes"
          },
          "key": {
            "type": "STRING",
            "description": "Kısa anahtar (örn. 'name')"
          },
          "value": {
            "type": "STRING",
            "description": "Değer (İngilizce)"
          }
        },
        "required": [
          "category",
          "key",
          "value"
        ]
      }
    }
    )json",
    R"json(
    {
      "name": "delete_memory",
      "description": "Kalici hafizadaki bir kaydi siler. Kullanici 'bunu hafizandan kaldir', 'unut', 'sil' gibi bir sey derse kullan. Mumkunse category ve key ile sil; emin degilsen match_text ile ilgili kaydi bulup kaldir.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "category": {
            "type": "STRING",
            "description": "Kaydin kategorisi. Ornek: notes | identity | preferences | projects"
          },
          "key": {
            "type": "STRING",
            "description": "Silinecek anahtar. Ornek: claude_limit_refresh"
          },
          "match_text": {
            "type": "STRING",
            "description": "Kaydi bulmak icin kullanilacak dogal dil parcasi. Ornek: 'claude ai limit yenilenmesi'"
          }
        }
      }
    }
    )json",
    R"json(
    {
      "name": "send_whatsapp_message",
      "description": "WhatsApp Desktop veya WhatsApp Web üzerinden mesaj taslağı açar veya mesajı gönderir. Kişi adı veya telefon numarasıyla çalışabilir. Telefon numarası verilmemişse kişi adını önce kayıtlı WhatsApp kişileri ve içe aktarılan telefon rehberinde ara. Kullanıcı 'gönder', 'yolla', 'ile', 'hemen gönder' gibi açık bir gönderme niyeti söylüyorsa ekstra onay istemeden send_now=true kullan. Yalnızca 'hazırla', 'taslak aç', 'yaz ama gönderme' diyorsa send_now=false kullan.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "recipient_name": {
            "type": "STRING",
            "description": "Kişi adı. Örn: 'Anne', 'Ahmet', 'Ece'"
          },
          "phone_number": {
            "type": "STRING",
            "description": "Uluslararası telefon numarası. Örn: +905551112233"
          },
          "message": {
            "type": "STRING",
            "description": "Gönderilecek mesaj içeriği"
          },
          "app_target": {
            "type": "STRING",
            "description": "desktop | web | auto. Varsayılan auto, tercihen desktop."
          },
          "send_now": {
            "type": "BOOLEAN",
            "description": "true ise sohbet açıldıktan sonra mesajı otomatik gönderir"
          }
        },
        "required": [
          "message"
        ]
      }
    }
    )json",
    R"json(
    {
      "name": "save_whatsapp_contact",
      "description": "Sık kullanılan bir WhatsApp kişisini adı ve telefon numarasıyla kalıcı belleğe kaydeder. Kullanıcı bir kişiyi 'annem', 'Ahmet', 'iş ortağım' gibi tekrar kullanılacak şekilde tanımladığında kullan.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "display_name": {
            "type": "STRING",
            "description": "Kaydedilecek kişi adı. Örn: 'Annem', 'Ahmet'"
          },
          "phone_number": {
            "type": "STRING",
            "description": "Uluslararası telefon numarası. Örn: +905551112233"
          },
          "aliases": {
            "type": "STRING",
            "description": "Virgülle ayrılmış alternatif hitaplar. Örn: 'anne, annem, mom'"
          }
        },
        "required": [
          "display_name",
          "phone_number"
        ]
      }
    }
    )json",
    R"json(
    {
      "name": "list_whatsapp_contacts",
      "description": "Kayıtlı WhatsApp kişilerinin listesini döner. Opsiyonel 'query' ile arama yap.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "query": {
            "type": "STRING",
            "description": "İsim veya kısım ile arama yap"
          }
        }
      }
    }
    )json",
    R"json(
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
    )json",
};

}  // namespace

// Returns a reference to a function-local static, so it stays valid until the program's statics
// are destroyed, and a caller need not copy unless it wants to change something. Code that runs
// during static initialisation in another source file should call this function instead of reading
// TOOL_DECLARATIONS: the call builds the array if needed, whereas the order in which references in
// different source files are initialised is not fixed. The literals need no such care, because a
// constexpr array is ready before any dynamic initialisation starts.
const ordered_json& tool_declarations() {
  // The language runs this initialiser once even when several threads make the first call
  // together; the others wait until it is done. The lambda lets the array grow in a local variable
  // while the finished object is const, so later reads need no lock. If a literal fails to parse,
  // the exception leaves the static uninitialised and the next call starts again from the first
  // literal.
  static const ordered_json declarations = [] {
    // Starting from an explicit array keeps the result a JSON array whatever the number of
    // literals; a default-constructed value would be null and would stay null if the table were
    // empty. The ordered type matters as well: it keeps the keys as written, name, description,
    // parameters, where the library's plain json type would sort description ahead of name.
    ordered_json list = ordered_json::array();
    // The loop takes its length from the table, so a new tool needs only a new literal, and its
    // place there is its place in the result: open_app becomes element 0 and control_input, the
    // 23rd literal, element 22. Parsing skips the line breaks and indentation around each object
    // but throws on a syntax error, such as a trailing comma, or on invalid UTF-8, so the Turkish
    // letters must stay UTF-8. It checks syntax only: a repeated tool name, a misspelt type or a
    // required entry that names no property goes through unnoticed.
    for (const char* text : DECLARATIONS) list.push_back(ordered_json::parse(text));
    // Two details of the literals decide what the finished list contains. The json delimiter is
    // needed because some descriptions end in a bracket followed by a quote, as in open_app's
    // app_name, and a raw literal without a delimiter would end right there. Escapes are left to
    // the JSON parser: the \n in control_input's description is a backslash and an n in the C++
    // text and becomes a real line break only in the parsed value.
    return list;
  }();
  // Each call returns the same object, so addresses of elements taken from it stay valid between
  // calls; nothing is added or removed after the initialiser has finished.
  return declarations;
}

// A second name for the same array, not a copy, so both ways of reaching it show the same
// elements. Initialising it forces the parse as part of program initialisation instead of at the
// first connection. This also decides how a malformed literal shows itself: an exception that
// escapes the initialisation of a namespace-scope variable ends the program through
// std::terminate, and no handler in run_session or main can catch it. After editing a declaration,
// starting the program is therefore enough to find out whether its JSON still parses.
const ordered_json& TOOL_DECLARATIONS = tool_declarations();

}  // namespace ostrel
