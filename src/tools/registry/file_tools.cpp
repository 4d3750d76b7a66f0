// The file tools family. Opening addresses, and reading, editing and searching the project's files. They answer every case
// themselves: no fallback applies.
#include "tools/registry/families.h"

#include "tools/action_text.h"
#include "tools/file_tools.h"

namespace ostrel {

namespace {

constexpr std::string_view OPEN_URL_DECLARATION = R"json(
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
    )json";

constexpr std::string_view READ_FILE_DECLARATION = R"json(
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
    )json";

constexpr std::string_view EDIT_FILE_DECLARATION = R"json(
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
    )json";

constexpr std::string_view SEARCH_FILES_DECLARATION = R"json(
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
    )json";

}  // namespace

ToolFamily project_file_tools() {
  return {
      {OPEN_URL_DECLARATION, {ToolPlace::loop, file_tools::open_url, {}}},
      {READ_FILE_DECLARATION, {ToolPlace::loop, file_tools::read_file, {}}},
      {EDIT_FILE_DECLARATION, {ToolPlace::loop, file_tools::edit_file, {}, {}, {}, edit_file_action}},
      {SEARCH_FILES_DECLARATION, {ToolPlace::loop, file_tools::search_files, {}}},
  };
}

}  // namespace ostrel
