// The credential store through a real Secret Service. Run by with-keyring.sh, which starts a
// private D-Bus session with an unlocked gnome-keyring-daemon and a throw-away HOME.
#include "store/credentials.h"

#include <sys/stat.h>

#include <chrono>

#include "platform/json_file.h"
#include "platform/process.h"
#include "store/app_config.h"
#include "store_fixture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Both kinds run only inside with-keyring.sh, never against the keyring of whoever runs them.
class PrivateKeyringTest : public ::testing::Test {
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

// An unlocked keyring (with-keyring.sh).
class KeyringTest : public PrivateKeyringTest {
 protected:
  void SetUp() override {
    if (std::getenv("OSTREL_TEST_KEYRING_LOCKED") != nullptr) GTEST_SKIP() << "needs an unlocked keyring";
    PrivateKeyringTest::SetUp();
  }
};

TEST_F(KeyringTest, RoundTripThroughTheSecretService) {
  EXPECT_FALSE(credential_get("gemini_api_key").has_value());
  credential_set("gemini_api_key", "AIza-keyring-secret");
  EXPECT_EQ(credential_backend_in_use(), "keyring");
  EXPECT_EQ(credential_notice(), "");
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

TEST_F(KeyringTest, DeletionMadeWhileTheKeyringWasAwayReachesIt) {
  credential_set("youtube_api_key", "yt-old-key");
  // What the fallback file says after the key was removed while the keyring did not answer.
  write_text(secrets_file(), R"({"youtube_api_key": ""})");
  EXPECT_FALSE(credential_get("youtube_api_key").has_value());
  EXPECT_EQ(service_lookup("youtube_api_key"), "");
  EXPECT_EQ(ordered_json::parse(read_text(secrets_file())), ordered_json::object());
  EXPECT_FALSE(credential_get("youtube_api_key").has_value());
}

// with-keyring.sh --locked: the login keyring exists but is locked, and no unlock prompt can be
// shown (no display), as on a machine whose keyring was never unlocked in this session.
class LockedKeyringTest : public PrivateKeyringTest {
 protected:
  void SetUp() override {
    if (std::getenv("OSTREL_TEST_KEYRING_LOCKED") == nullptr) GTEST_SKIP() << "runs only in with-keyring.sh --locked";
    PrivateKeyringTest::SetUp();
  }
};

TEST_F(LockedKeyringTest, KeysGoToThePrivateFile) {
  auto start = std::chrono::steady_clock::now();
  credential_set("gemini_api_key", "AIza-while-locked");
  EXPECT_EQ(credential_backend_in_use(), "file");
  EXPECT_EQ(credential_get("gemini_api_key"), std::optional<std::string>("AIza-while-locked"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_NE(read_text(secrets_file()).find("AIza-while-locked"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(secrets_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(credential_notice(), "");
}

}  // namespace
}  // namespace ostrel
