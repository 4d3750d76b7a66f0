// The whatsapp family. WhatsApp messages and the contact book.
#include "tools/registry/families.h"

#include "tools/action_text.h"
#include "tools/contacts.h"
#include "tools/tool_args.h"
#include "tools/whatsapp.h"

namespace ostrel {

namespace {

constexpr std::string_view SEND_WHATSAPP_MESSAGE_DECLARATION = R"json(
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
    )json";

constexpr std::string_view SAVE_WHATSAPP_CONTACT_DECLARATION = R"json(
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
    )json";

constexpr std::string_view LIST_WHATSAPP_CONTACTS_DECLARATION = R"json(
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
    )json";

// Only a message sent on purpose is a success worth a sound; a draft opened is done but silent.
bool message_was_sent(const ordered_json& args, std::string_view) { return flag_arg(args, "send_now", false); }

}  // namespace

ToolFamily whatsapp_tools() {
  return {
      {SEND_WHATSAPP_MESSAGE_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          return send_whatsapp_message(text_arg(a, "message"), text_arg(a, "phone_number"),
                                       text_arg(a, "recipient_name"), flag_arg(a, "send_now", false),
                                       text_arg(a, "app_target", "auto"));
        },
        fixed_text("WhatsApp işlemi tamamlandı."),
        message_was_sent,
        {},
        whatsapp_send_action}},
      {SAVE_WHATSAPP_CONTACT_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          return save_whatsapp_contact(text_arg(a, "display_name"), text_arg(a, "phone_number"),
                                       text_arg(a, "aliases"));
        },
        fixed_text("WhatsApp kişisi kaydedildi.")}},
      {LIST_WHATSAPP_CONTACTS_DECLARATION,
       {ToolPlace::worker, [](const ordered_json& a) { return list_whatsapp_contacts(text_arg(a, "query")); },
        fixed_text("WhatsApp kontakları bulunamadı.")}},
  };
}

}  // namespace ostrel
