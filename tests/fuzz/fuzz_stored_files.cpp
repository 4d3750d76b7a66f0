// The stores reading files a hand edit (or anything else) left behind: the input becomes
// memory.json, api_keys.json, providers.json or the secrets file, chosen by its first byte,
// and every operation of that store runs on it. Nothing may crash; no operation may lose a
// stored value silently (a file that does not read is kept aside before a write).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "platform/app_paths.h"
#include "store/app_config.h"
#include "store/credentials.h"
#include "store/memory_manager.h"
#include "store/providers.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ostrel::fuzz::sandbox();
  if (size == 0) return 0;
  const std::string_view content = ostrel::fuzz::as_text(data + 1, size - 1);
  std::error_code ec;
  fs::remove_all(ostrel::data_dir(), ec);
  fs::remove_all(ostrel::app_dir() / "config", ec);
  try {
    switch (data[0] % 4) {
      case 0: {
        ostrel::fuzz::write_bytes(ostrel::memory_file(), content);
        (void)ostrel::format_memory_for_prompt(ostrel::load_memory());
        const std::string needle(content.substr(0, 12));
        (void)ostrel::delete_memory("", "", needle);
        (void)ostrel::delete_memory("notes", needle, "");
        ostrel::ordered_json partial;
        partial["notes"]["k"]["value"] = "v";
        ostrel::update_memory(partial);
        if (ostrel::load_memory()["notes"]["k"]["value"] != "v") std::abort();
        break;
      }
      case 1: {
        ostrel::fuzz::write_bytes(ostrel::config_path(), content);
        (void)ostrel::has_gemini_api_key();
        (void)ostrel::get_config_text("voice", "Charon");
        ostrel::ordered_json update;
        update["voice"] = "Puck";
        ostrel::save_app_config(update);
        if (ostrel::get_config_text("voice", "") != "Puck") std::abort();
        break;
      }
      case 2: {
        ostrel::fuzz::write_bytes(ostrel::providers_path(), content);
        (void)ostrel::load_providers();
        ostrel::ordered_json entry;
        entry["name"] = "Yerel";
        entry["requires_api_key"] = false;
        ostrel::add_provider("yerel", entry);
        break;
      }
      default: {
        ostrel::fuzz::write_bytes(ostrel::data_dir() / "config" / ".secrets.json", content);
        (void)ostrel::credential_get("gemini_api_key");
        ostrel::credential_set("youtube_api_key", "fuzz-key");
        if (ostrel::credential_get("youtube_api_key") != "fuzz-key") std::abort();
        break;
      }
    }
  } catch (const std::runtime_error&) {
    // A write refused with a reason (a providers file that is not an object) is an answer.
  }
  return 0;
}
