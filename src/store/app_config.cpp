#include "store/app_config.h"

#include <atomic>

#include <optional>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/console.h"
#include "platform/json_file.h"
#include "platform/text.h"
#include "store/credentials.h"
#include "store/providers.h"

namespace fs = std::filesystem;

namespace ostrel {

namespace {

constexpr const char* SECRET_KEYS[] = {"gemini_api_key", "youtube_api_key"};

ordered_json build_default_config() {
  ordered_json config = ordered_json::object();
  config["gemini_api_key"] = "";
  config["voice"] = "Charon";
  config["youtube_api_key"] = "";
  config["youtube_channel_handle"] = "";
  config["api_provider"] = "google_cloud";
  config["api_provider_url"] = "";
  return config;
}

// The text form of a stored value: a text as it is, null as "", anything else as JSON.
std::string as_text(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return dump_json(value, -1);
}

// Whether the provider needs a key; nothing when the registry could not be read.
std::optional<bool> requires_key(const std::string& provider) {
  // The voice session always talks to the Gemini API; "google_cloud" is that API itself.
  if (provider == "google_cloud") return true;
  try {
    ordered_json providers = load_providers();
    auto entry = providers.find(provider);
    if (entry == providers.end() || !entry->is_object()) return false;
    auto flag = entry->find("requires_api_key");
    return flag != entry->end() && flag->is_boolean() && flag->get<bool>();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

fs::path config_dir() { return data_dir() / "config"; }
fs::path config_path() { return config_dir() / "api_keys.json"; }
fs::path legacy_config_path() { return app_dir() / "config" / "api_keys.json"; }

const ordered_json& default_config() {
  static const ordered_json config = build_default_config();
  return config;
}

namespace {

// The settings as stored: the file of the data folder, or the one a release before it wrote.
std::optional<ordered_json> read_stored_config() {
  std::error_code ec;
  const fs::path path = fs::exists(config_path(), ec) ? config_path() : legacy_config_path();
  std::optional<ordered_json> stored = read_json_file(path);
  if (stored && !stored->is_object()) return std::nullopt;
  return stored;
}

}  // namespace

ordered_json load_app_config() {
  ordered_json config = default_config();
  if (std::optional<ordered_json> stored = read_stored_config()) {
    for (const auto& [key, value] : stored->items()) config[key] = value;  // shallow, nulls included
  }
  for (const char* key : SECRET_KEYS) {
    // A key still in a file written before the keys moved to the credential store is kept
    // until the next save moves it.
    if (std::optional<std::string> secret = credential_get(key); secret && !secret->empty()) config[key] = *secret;
  }
  return config;
}

namespace {
std::atomic<unsigned> gemini_key_saves{0};
}  // namespace

ordered_json save_app_config(const ordered_json& updates) {
  // A current file that does not read as an object (a hand edit gone wrong) is replaced by this
  // save; what it held is kept beside it first.
  std::error_code ec;
  if (fs::exists(config_path(), ec)) {
    std::optional<ordered_json> stored = read_json_file(config_path());
    if (!stored || !stored->is_object()) {
      if (std::optional<fs::path> kept = keep_unreadable_copy(config_path())) {
        console_line("[Config] ⚠️ api_keys.json okunamadi; eski hali saklandi: " + kept->string());
      }
    }
  }
  ordered_json config = load_app_config();
  if (updates.is_object()) {
    for (const auto& [key, value] : updates.items()) {
      if (value.is_null()) continue;
      config[key] = value;
    }
  }
  ordered_json written = config;
  for (const char* key : SECRET_KEYS) {
    credential_set(key, as_text(config[key]));  // an empty text removes the item
    written[key] = "";
  }
  write_json_file(config_path(), written, 4);
  if (updates.is_object() && updates.contains("gemini_api_key") && !updates["gemini_api_key"].is_null())
    ++gemini_key_saves;
  return config;
}

unsigned gemini_api_key_saves() { return gemini_key_saves.load(); }

bool config_flag_on(const std::string& key) {
  try {
    const std::optional<ordered_json> stored = read_stored_config();
    if (!stored) return false;
    const auto found = stored->find(key);
    return found != stored->end() && found->is_boolean() && found->get<bool>();
  } catch (const std::exception&) {
    return false;  // a file that cannot be read holds no switch
  }
}

std::string config_file_text(const std::string& key) {
  try {
    const std::optional<ordered_json> stored = read_stored_config();
    if (!stored) return {};
    const auto found = stored->find(key);
    return found != stored->end() && found->is_string() ? found->get<std::string>() : std::string();
  } catch (const std::exception&) {
    return {};  // a file that cannot be read holds no choice
  }
}

ordered_json get_app_config_value(const std::string& key, const ordered_json& fallback) {
  ordered_json config = load_app_config();
  auto found = config.find(key);
  return found != config.end() ? *found : fallback;
}

std::string get_config_text(const std::string& key, const std::string& fallback) {
  ordered_json value = get_app_config_value(key);
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  return fallback;
}

bool provider_requires_api_key(const std::string& provider) { return requires_key(trim(provider)).value_or(true); }

bool has_gemini_api_key() {
  ordered_json config = load_app_config();
  std::string provider = trim(as_text(config.contains("api_provider") ? config["api_provider"] : ordered_json()));
  if (provider.empty()) return false;
  bool key_present =
      !trim(as_text(config.contains("gemini_api_key") ? config["gemini_api_key"] : ordered_json())).empty();
  std::optional<bool> needs_key = requires_key(provider);
  if (!needs_key) return key_present;
  return *needs_key ? key_present : true;
}

}  // namespace ostrel
