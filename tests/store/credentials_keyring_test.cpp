// The credential store through a real Secret Service. Run by with-keyring.sh, which starts a
// private D-Bus session with an unlocked gnome-keyring-daemon and a throw-away HOME.
#include "store/credentials.h"

#include "platform/process.h"
#include "store/app_config.h"
#include "store_fixture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("OSTREL_TEST_PRIVATE_KEYRING") == nullptr) {
      GTEST_SKIP() << "runs only inside with-keyring.sh (never against the user's own keyring)";
    }
    env_.set("OSTREL_APP_DIR", (temp_ / "app").string());
    env_.set("APPDATA", (temp_ / "appdata").string());
  }
  fs::path secrets_file() const { return temp_ / "appdata" / "OstrelAssistant" / "config" / ".secrets.json"; }

  // What the Secret Service itself holds, asked with its own command-line tool.
  std::string service_lookup(const std::string& name) {
    return run_process({"secret-tool", "lookup", "service", "OstrelAssistant", "username", name}).out;
  }

  testing::TempDir temp_;
  testing::ScopedEnv env_;
};

TEST_F(KeyringTest, RoundTripThroughTheSecretService) {
  EXPECT_FALSE(credential_get("gemini_api_key").has_value());
  credential_set("gemini_api_key", "AIza-keyring-secret");
  EXPECT_EQ(credential_backend_in_use(), "keyring");
  EXPECT_EQ(credential_get("gemini_api_key"), std::optional<std::string>("AIza-keyring-secret"));
  EXPECT_EQ(service_lookup("gemini_api_key"), "AIza-keyring-secret");
  EXPECT_FALSE(fs::exists(secrets_file()));

  credential_set("gemini_api_key", "AIza-replaced");
  EXPECT_EQ(service_lookup("gemini_api_key"), "AIza-replaced");
  credential_set("gemini_api_key", "");
  EXPECT_FALSE(credential_get("gemini_api_key").has_value());
  EXPECT_EQ(service_lookup("gemini_api_key"), "");
}

TEST_F(KeyringTest, SaveMovesTheLegacyKeyIntoTheKeyring) {
  write_text(legacy_config_path(), R"({"gemini_api_key": "AIza-from-old-file", "voice": "Puck"})");
  EXPECT_EQ(load_app_config()["gemini_api_key"], "AIza-from-old-file");
  save_app_config(ordered_json{{"youtube_api_key", "yt-keyring-secret"}});
  EXPECT_EQ(service_lookup("gemini_api_key"), "AIza-from-old-file");
  EXPECT_EQ(service_lookup("youtube_api_key"), "yt-keyring-secret");
  std::string file = read_text(config_path());
  EXPECT_EQ(file.find("AIza"), std::string::npos) << file;
  EXPECT_EQ(file.find("yt-keyring"), std::string::npos) << file;
  EXPECT_EQ(load_app_config()["gemini_api_key"], "AIza-from-old-file");
  EXPECT_FALSE(fs::exists(secrets_file()));
  credential_set("gemini_api_key", "");
  credential_set("youtube_api_key", "");
}

TEST_F(KeyringTest, KeySavedWhileTheKeyringWasAwayMovesIntoIt) {
  write_text(secrets_file(), R"({"gemini_api_key": "AIza-saved-offline"})");
  EXPECT_EQ(credential_get("gemini_api_key"), std::optional<std::string>("AIza-saved-offline"));
  EXPECT_EQ(service_lookup("gemini_api_key"), "AIza-saved-offline");
  EXPECT_EQ(read_text(secrets_file()).find("AIza"), std::string::npos);
  credential_set("gemini_api_key", "");
}

}  // namespace
}  // namespace ostrel
