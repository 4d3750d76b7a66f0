#pragma once
// The user's settings in config/api_keys.json of the data folder. No cache: every read goes to
// the file. The two API keys live in the credential store; the file holds empty texts for them.
// Any thread may call; there is no lock (each read sees the old or the new file).
#include <filesystem>
#include <string>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

std::filesystem::path config_dir();          // data_dir() / "config"
std::filesystem::path config_path();         // config_dir() / "api_keys.json"
std::filesystem::path legacy_config_path();  // app_dir() / "config" / "api_keys.json"

// DEFAULT_CONFIG in its order: gemini_api_key, voice, youtube_api_key, youtube_channel_handle,
// api_provider, api_provider_url.
const ordered_json& default_config();

// DEFAULT_CONFIG overlaid with the file's members, the secrets from the credential store.
ordered_json load_app_config();

// Applies the updates (an object; null members are skipped), stores the secrets in the
// credential store and writes the file. Returns the map with the secret values in it.
// Write failures (file or credential store) throw.
ordered_json save_app_config(const ordered_json& updates);

// How many times this process saved a gemini_api_key (save_app_config with that member): a
// reader that keeps the key it read knows from this when to read it again.
unsigned gemini_api_key_saves();

// The switch "Eylemlerden önce onay iste": while true, the tools that act on the machine wait
// for the user's yes. Missing (the default) is off.
inline constexpr char CONFIRM_ACTIONS_KEY[] = "confirm_actions";

// Whether the settings file holds true for `key`. Read from the file alone (the credential
// store is not asked, so it is cheap enough for every tool call); missing, unreadable or not a
// boolean: false.
bool config_flag_on(const std::string& key);

// The audio devices chosen in the settings panel, by the sound server's name (or PortAudio's
// where there is no server); missing or empty: the system's default.
inline constexpr char AUDIO_INPUT_KEY[] = "audio_input_device";
inline constexpr char AUDIO_OUTPUT_KEY[] = "audio_output_device";

// The setting "Konuşurken sözümü kesebileyim": whether the microphone stays open while the
// assistant speaks. "off" (also when missing or unknown): shut while the answer plays;
// "headphones": open, no echo processing; "speakers": open with the echo cancelled, by the
// sound server's echo-cancel source when it is the capture, else by the program's own canceller
// (where it is built in), else shut as with "off".
inline constexpr char BARGE_IN_KEY[] = "barge_in";

// The text the settings file holds for `key`, read from the file alone like config_flag_on;
// missing, unreadable or not a text: the empty text.
std::string config_file_text(const std::string& key);

// The key's value from load_app_config(), or `fallback` when the key is in neither the
// defaults nor the file (a stored null is returned as null).
ordered_json get_app_config_value(const std::string& key, const ordered_json& fallback = nullptr);

// The reader's pattern: the stored text, or `fallback` when missing, null, not a text or empty.
std::string get_config_text(const std::string& key, const std::string& fallback = "");

// Whether the provider needs an API key: "google_cloud" (the Gemini API itself) does;
// otherwise its registry entry's requires_api_key; no entry: no key.
bool provider_requires_api_key(const std::string& provider);

// Whether the voice session may start: api_provider trimmed non-empty, and a trimmed
// gemini_api_key present when provider_requires_api_key says so.
bool has_gemini_api_key();

}  // namespace ostrel
