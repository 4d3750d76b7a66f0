// The memory family. The long-term memory.
#include "tools/registry/families.h"

#include "platform/console.h"
#include "store/memory_manager.h"
#include "tools/conversation_recall.h"
#include "tools/tool_args.h"

namespace ostrel {

namespace {

constexpr std::string_view SAVE_MEMORY_DECLARATION = R"json(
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
    )json";

constexpr std::string_view DELETE_MEMORY_DECLARATION = R"json(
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
    )json";

constexpr std::string_view RECALL_CONVERSATIONS_DECLARATION = R"json(
    {
      "name": "recall_conversations",
      "description": "Eski konuşmalarda arama yapar. Kullanıcı 'geçen hafta ne konuşmuştuk', 'sana daha önce ... demiştim', 'o gün ne demiştin' gibi geçmiş bir konuşmayı sorduğunda veya hatırlatmanı istediğinde kullan. En iyi eşleşen konuşmaları (en fazla 8) tarihleriyle döndürür.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "query": {
            "type": "STRING",
            "description": "Aranacak kelimeler. Örnek: 'İzmir otel tatil'"
          },
          "from_iso": {
            "type": "STRING",
            "description": "(Opsiyonel) Bu tarihten itibaren, ISO 8601. Örnek: 2025-03-01"
          },
          "to_iso": {
            "type": "STRING",
            "description": "(Opsiyonel) Bu tarihe kadar (o gün dahil), ISO 8601. Örnek: 2025-03-08"
          }
        },
        "required": [
          "query"
        ]
      }
    }
    )json";

// save_memory always answers "ok", whether or not anything was stored; only the outcome says.
ToolResult save_memory_tool(const ordered_json& args) {
  const std::string category = text_arg(args, "category", "notes");
  const std::string key = text_arg(args, "key");
  const std::string value = text_arg(args, "value");
  if (!key.empty() && !value.empty()) {
    ordered_json partial = ordered_json::object();
    partial[category][key]["value"] = value;
    update_memory(partial);
    console_line("[Memory] 💾 " + category + "/" + key + " = " + value);
    return ToolResult::done("ok");
  }
  return ToolResult::failed("ok");
}

}  // namespace

ToolFamily memory_tools() {
  return {
      {SAVE_MEMORY_DECLARATION, {ToolPlace::loop, save_memory_tool, {}}},
      {DELETE_MEMORY_DECLARATION,
       {ToolPlace::loop,
        [](const ordered_json& a) {
          bool removed = false;
          std::string text =
              delete_memory(text_arg(a, "category"), text_arg(a, "key"), text_arg(a, "match_text"), &removed);
          return removed ? ToolResult::done(std::move(text)) : ToolResult::failed(std::move(text));
        },
        {}}},
      // Reads only, and may search a long history: off the session loop.
      {RECALL_CONVERSATIONS_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) {
          return recall_conversations(text_arg(a, "query"), text_arg(a, "from_iso"), text_arg(a, "to_iso"));
        },
        {}}},
  };
}

}  // namespace ostrel
