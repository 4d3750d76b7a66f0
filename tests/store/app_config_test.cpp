/*
 * Checks how the app configuration is loaded, saved and queried, using real files under the
 * fixture's folders. Tests write JSON to the current or legacy path, call the store, then compare
 * the returned object with what is on disk. The two differ on purpose for API keys: a load fills
 * them in from the credential store, while a saved file holds empty strings. Steps inside a test
 * share files and stored keys, so their order matters. The last tests combine the configuration
 * with the provider entries to decide whether a key is needed.
 */
#include "store/app_config.h"

#include <sys/stat.h>

#include "platform/json_file.h"
#include "store/credentials.h"
#include "store/providers.h"
#include "store_fixture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::keys_of;
using testing::read_text;
using testing::write_text;

class AppConfigTest : public testing::StoreTest {
 protected:
  // Parses the file afresh, so assertions see what was persisted rather than the result of
  // load_app_config(), which has the keys merged in.
  ordered_json written_file() { return ordered_json::parse(read_text(config_path())); }
};

TEST_F(AppConfigTest, LocationsFollowTheFolders) {
  // Both locations end in the same relative path; only the root folder differs.
  EXPECT_EQ(config_path(), data_dir() / "config" / "api_keys.json");
  EXPECT_EQ(legacy_config_path(), app_dir() / "config" / "api_keys.json");
}

TEST_F(AppConfigTest, NoFileGivesDefaultsAndTheFirstSaveWritesThemAll) {
  ordered_json config = load_app_config();
  EXPECT_EQ(config, default_config());
  EXPECT_EQ(keys_of(config), (std::vector<std::string>{"gemini_api_key", "voice", "youtube_api_key",
                                                       "youtube_channel_handle", "api_provider", "api_provider_url"}));
  EXPECT_EQ(get_app_config_value("voice"), "Charon");
  // This name is not among the six defaults, so the caller's fallback decides: false when given,
  // null when omitted.
  EXPECT_EQ(get_app_config_value("automation_enabled", false), false);
  EXPECT_TRUE(get_app_config_value("automation_enabled").is_null());

  save_app_config(ordered_json{{"voice", "Kore"}, {"weather_auto_detect", true}});
  // Two updates give seven members: "voice" changes in its default position and the new name goes
  // last. Comparing the text also pins the four-space indent and the absence of a final newline.
  EXPECT_EQ(read_text(config_path()),
            "{\n"
            "    \"gemini_api_key\": \"\",\n"
            "    \"voice\": \"Kore\",\n"
            "    \"youtube_api_key\": \"\",\n"
            "    \"youtube_channel_handle\": \"\",\n"
            "    \"api_provider\": \"google_cloud\",\n"
            "    \"api_provider_url\": \"\",\n"
            "    \"weather_auto_detect\": true\n"
            "}");
}

TEST_F(AppConfigTest, LegacyFileIsReadUntilTheFirstSave) {
  const std::string legacy =
      "{\"voice\": \"Puck\", \"custom\": \"ğ\", \"gemini_api_key\": \"legacy-key\", \"youtube_channel_handle\": "
      "\"@kanal\"}";
  write_text(legacy_config_path(), legacy);
  ordered_json config = load_app_config();
  EXPECT_EQ(config["voice"], "Puck");
  EXPECT_EQ(config["custom"], "ğ");
  EXPECT_EQ(config["gemini_api_key"], "legacy-key");  // held by the old file, not yet moved

  // The update names no key, yet the legacy one still moves: a save works on the whole loaded
  // configuration, not just on the members passed in.
  ordered_json saved = save_app_config(ordered_json{{"automation_enabled", true}});
  EXPECT_EQ(saved["gemini_api_key"], "legacy-key");
  EXPECT_EQ(read_text(legacy_config_path()), legacy);  // untouched
  ordered_json file = written_file();
  EXPECT_EQ(file["voice"], "Puck");
  EXPECT_EQ(file["gemini_api_key"], "");  // the key moved to the credential store
  EXPECT_EQ(read_text(config_path()).find("legacy-key"), std::string::npos);
  EXPECT_EQ(credential_get("gemini_api_key"), std::optional<std::string>("legacy-key"));

  // "Fenrir" would show up below if the old file still counted, and without a key in it the value
  // can only come from the credential store.
  write_text(legacy_config_path(), "{\"voice\": \"Fenrir\"}");
  EXPECT_EQ(load_app_config()["voice"], "Puck");  // the legacy file is no longer read
  EXPECT_EQ(load_app_config()["gemini_api_key"], "legacy-key");
}

TEST_F(AppConfigTest, NullsUnreadableFilesAndTheReaderPattern) {
  // Null, empty text and a number are three values that get_config_text() replaces with its
  // fallback, whereas get_app_config_value() falls back only when the member is absent.
  write_text(config_path(), "{\"voice\": null, \"youtube_channel_handle\": \"\", \"api_provider_url\": 5}");
  EXPECT_TRUE(load_app_config()["voice"].is_null());
  EXPECT_TRUE(get_app_config_value("voice", "x").is_null());  // a stored null is returned
  EXPECT_EQ(get_config_text("voice", "Charon"), "Charon");
  EXPECT_EQ(get_config_text("youtube_channel_handle", "@yok"), "@yok");
  EXPECT_EQ(get_config_text("api_provider_url", "none"), "none");  // not a text
  EXPECT_EQ(get_config_text("api_provider"), "google_cloud");

  // A cut-off object, two valid JSON values that are no object, and an empty file all load as the
  // plain defaults.
  for (const char* content : {"{\"voice\": ", "[\"voice\", \"Kore\"]", "\"Kore\"", ""}) {
    write_text(config_path(), content);
    EXPECT_EQ(load_app_config(), default_config()) << content;
  }
  // An unreadable current file does not fall back to the legacy one: it exists.
  write_text(legacy_config_path(), "{\"voice\": \"Puck\"}");
  EXPECT_EQ(load_app_config()["voice"], "Charon");
}

TEST_F(AppConfigTest, SaveSkipsNullsAndKeepsMemberOrder) {
  write_text(config_path(), "{\"api_provider\": \"local\", \"zeta\": 1, \"voice\": \"Kore\", \"alpha\": {\"x\": 1}}");
  ordered_json updates = ordered_json::object();
  // Members are added one by one in a non-alphabetical order, so that sorting would be noticed.
  updates["new_b"] = "b";
  updates["voice"] = nullptr;  // none: the stored value stays
  updates["weather_auto_detect"] = false;
  updates["zeta"] = 2;
  updates["new_a"] = "a";
  ordered_json saved = save_app_config(updates);
  EXPECT_EQ(saved["voice"], "Kore");
  ordered_json file = written_file();
  // Default names come first in their own order, then the file's extra members, then new ones in
  // update order. "zeta" is updated but keeps its place before "alpha".
  EXPECT_EQ(keys_of(file), (std::vector<std::string>{"gemini_api_key", "voice", "youtube_api_key",
                                                     "youtube_channel_handle", "api_provider", "api_provider_url",
                                                     "zeta", "alpha", "new_b", "weather_auto_detect", "new_a"}));
  EXPECT_EQ(file["zeta"], 2);
  EXPECT_EQ(file["api_provider"], "local");
  EXPECT_EQ(file["alpha"], (ordered_json{{"x", 1}}));
  // The returned object equals a fresh load, so a caller can go on with it without reading again.
  EXPECT_EQ(saved, load_app_config());
}

TEST_F(AppConfigTest, SecretsGoToTheCredentialStoreNeverToTheFile) {
  ordered_json saved = save_app_config(ordered_json{{"gemini_api_key", "g-secret"}, {"youtube_api_key", "y-secret"}});
  EXPECT_EQ(saved["gemini_api_key"], "g-secret");
  std::string file = read_text(config_path());
  // Both values contain "secret", so one search of the raw text finds either key under whatever
  // member it was written.
  EXPECT_EQ(file.find("secret"), std::string::npos) << file;
  EXPECT_EQ(written_file()["gemini_api_key"], "");
  EXPECT_EQ(written_file()["youtube_api_key"], "");
  ordered_json loaded = load_app_config();
  EXPECT_EQ(loaded["gemini_api_key"], "g-secret");
  EXPECT_EQ(loaded["youtube_api_key"], "y-secret");

  save_app_config(ordered_json{{"voice", "Puck"}});  // other saves keep the keys
  EXPECT_EQ(load_app_config()["gemini_api_key"], "g-secret");
  // Unlike a null, which a save skips, an empty text is an explicit deletion, and it affects only
  // the key it names.
  save_app_config(ordered_json{{"gemini_api_key", ""}});  // an empty key removes the item
  EXPECT_EQ(load_app_config()["gemini_api_key"], "");
  EXPECT_FALSE(credential_get("gemini_api_key").has_value());
  EXPECT_EQ(load_app_config()["youtube_api_key"], "y-secret");
}

TEST_F(AppConfigTest, SaveKeepsAnUnreadableFileAside) {
  const std::string broken = "{\"voice\": \"Puck\", \"youtube_channel_handle\": \"@kanal\"";  // cut short
  write_text(config_path(), broken);
  EXPECT_EQ(load_app_config()["voice"], "Charon");  // reads see the defaults, as for any bad file
  save_app_config(ordered_json{{"voice", "Kore"}});
  EXPECT_EQ(written_file()["voice"], "Kore");
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(config_dir())) {
    // rfind() with position 0 tests for a prefix; the rest of the name is left open.
    if (entry.path().filename().string().rfind("api_keys.json.unreadable-", 0) == 0) kept.push_back(entry.path());
  }
  // Must be an ASSERT, since front() below needs an element.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept.front()), broken);

  save_app_config(ordered_json{{"voice", "Puck"}});  // a readable file is simply replaced
  size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(config_dir())) {
    copies += entry.path().filename().string().find(".unreadable-") != std::string::npos;
  }
  EXPECT_EQ(copies, 1u);
}

TEST_F(AppConfigTest, WriteFailureReachesTheCaller) {
  // A plain file in the folder's place blocks the write even for root, whom permission bits would
  // not stop.
  write_text(data_dir() / "config", "a file where the folder should be");
  EXPECT_THROW(save_app_config(ordered_json{{"voice", "Kore"}}), std::runtime_error);
}

// One row holds the two input files and the answer expected from has_gemini_api_key().
struct ReadinessCase {
  const char* label;
  ordered_json file;           // api_keys.json content
  const char* user_providers;  // providers.json content, or nullptr
  bool expected;
};

TEST_F(AppConfigTest, ApiKeyReadiness) {
  // The provider name is trimmed first. Blank or null is never ready, even with a key: "abc"
  // passes with the default provider but not with a null one, so the null is not replaced by the
  // default. Otherwise a provider that needs no key is ready at once, and one that does needs a
  // key with more than whitespace.
  const ReadinessCase cases[] = {
      // The Gemini API itself needs a key: a fresh install shows the setup screen.
      {"default provider, no key", ordered_json::object(), nullptr, false},
      {"default provider, key", {{"gemini_api_key", "abc"}}, nullptr, true},
      {"default provider, blank key", {{"gemini_api_key", "  \t"}}, nullptr, false},
      {"empty provider", {{"api_provider", ""}, {"gemini_api_key", "abc"}}, nullptr, false},
      {"blank provider", {{"api_provider", "   "}, {"gemini_api_key", "abc"}}, nullptr, false},
      {"null provider", {{"api_provider", nullptr}, {"gemini_api_key", "abc"}}, nullptr, false},
      {"openai, no key", {{"api_provider", "openai"}}, nullptr, false},
      {"openai, key", {{"api_provider", "openai"}, {"gemini_api_key", "k"}}, nullptr, true},
      {"local needs none", {{"api_provider", "local"}}, nullptr, true},
      {"padded local", {{"api_provider", " local "}}, nullptr, true},
      {"unknown provider needs none", {{"api_provider", "nobody_knows"}}, nullptr, true},
      {"user entry replaces openai whole",
       {{"api_provider", "openai"}},
       R"({"openai": {"name": "My OpenAI", "base_url": "http://127.0.0.1:9"}})",
       true},
      {"requires_api_key must be the boolean true",
       {{"api_provider", "mine"}},
       R"({"mine": {"name": "Mine", "requires_api_key": "true"}})",
       true},
      {"user provider needing a key",
       {{"api_provider", "mine"}},
       R"({"mine": {"name": "Mine", "requires_api_key": true}})",
       false},
  };
  for (const ReadinessCase& c : cases) {
    // Written directly rather than through save_app_config(), which would put the key in the
    // credential store, where later rows would find it.
    write_json_file(config_path(), c.file, 4);
    std::error_code ec;
    // Without this, a row with nullptr would inherit the providers file of an earlier row.
    fs::remove(providers_path(), ec);
    if (c.user_providers != nullptr) write_text(providers_path(), c.user_providers);
    EXPECT_EQ(has_gemini_api_key(), c.expected) << c.label;
  }
}

TEST_F(AppConfigTest, ProviderRequiresApiKey) {
  EXPECT_TRUE(provider_requires_api_key("google_cloud"));
  EXPECT_TRUE(provider_requires_api_key(" google_cloud "));
  EXPECT_TRUE(provider_requires_api_key("anthropic"));
  EXPECT_FALSE(provider_requires_api_key("local_llamacpp"));
  // Names match whole, not by prefix; an unknown one needs no key.
  EXPECT_FALSE(provider_requires_api_key("google_cloud_typo"));
  // An empty name needs no key here, yet the table above expects "not ready" for it, so readiness
  // has to rule out blank names separately.
  EXPECT_FALSE(provider_requires_api_key(""));
}

}  // namespace
}  // namespace ostrel
