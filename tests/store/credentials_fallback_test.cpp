// The credential store without a Secret Service: the keys go to a private file of the data
// folder, never to api_keys.json, and the user is told once.
#include "store/credentials.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/json_file.h"
#include "store/app_config.h"
#include "store/memory_manager.h"
#include "store_fixture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

class CredentialFallbackTest : public testing::StoreTest {
 protected:
  fs::path secrets_file() const { return data_dir() / "config" / ".secrets.json"; }
};

TEST_F(CredentialFallbackTest, KeysGoToAPrivateFileAndTheUserIsToldOnce) {
  ::testing::internal::CaptureStdout();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(credential_get("gemini_api_key").has_value());
  credential_set("gemini_api_key", "AIza-test-secret");
  credential_set("youtube_api_key", "yt-test-secret");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  std::string console = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(credential_backend_in_use(), "file");
  EXPECT_EQ(credential_get("gemini_api_key"), std::optional<std::string>("AIza-test-secret"));
  struct stat info {};
  ASSERT_EQ(::stat(secrets_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(read_text(secrets_file()).find("AIza-test-secret"), std::string::npos);

  size_t first = console.find("[Config]");
  ASSERT_NE(first, std::string::npos) << console;
  EXPECT_EQ(console.find("[Config]", first + 1), std::string::npos) << "told more than once:\n" << console;
  EXPECT_EQ(console.find("test-secret"), std::string::npos) << console;

  // The HUD's debug log gets the same sentence: it names the file, never a key.
  std::string notice = credential_notice();
  EXPECT_NE(notice.find(secrets_file().string()), std::string::npos) << notice;
  EXPECT_EQ(notice.find("test-secret"), std::string::npos) << notice;

  // A deletion stays in the file as an empty text, so that an older key in the keyring does
  // not come back when the keyring answers again.
  credential_set("gemini_api_key", "");
  EXPECT_FALSE(credential_get("gemini_api_key").has_value());
  EXPECT_EQ(ordered_json::parse(read_text(secrets_file()))["gemini_api_key"], "");
  EXPECT_EQ(credential_get("youtube_api_key"), std::optional<std::string>("yt-test-secret"));
}

// A session bus that accepts the connection and then never answers: the store gives up after
// its time-out instead of hanging the caller, and the file takes over.
TEST_F(CredentialFallbackTest, SilentBusTimesOut) {
  fs::path socket_path = temp_ / "silent-bus";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string());

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(credential_get("gemini_api_key").has_value());
  credential_set("gemini_api_key", "AIza-test-secret");
  EXPECT_EQ(credential_get("gemini_api_key"), std::optional<std::string>("AIza-test-secret"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(credential_backend_in_use(), "file");
  ::close(listener);
}

TEST_F(CredentialFallbackTest, SavedConfigurationHoldsNoKeys) {
  save_app_config(ordered_json{{"gemini_api_key", "AIza-test-secret"}, {"youtube_api_key", "yt-test-secret"}});
  ordered_json file = ordered_json::parse(read_text(config_path()));
  EXPECT_EQ(file["gemini_api_key"], "");
  EXPECT_EQ(file["youtube_api_key"], "");
  EXPECT_EQ(read_text(config_path()).find("secret"), std::string::npos);
  ordered_json loaded = load_app_config();
  EXPECT_EQ(loaded["gemini_api_key"], "AIza-test-secret");
  EXPECT_EQ(loaded["youtube_api_key"], "yt-test-secret");
  EXPECT_TRUE(has_gemini_api_key());
}

// A secrets file that does not read as keys (a broken hand edit, or valid JSON that is no
// object) may still hold the user's other key: it is kept aside, private, before the new one.
TEST_F(CredentialFallbackTest, AnUnreadableSecretsFileIsKeptAsideBeforeItIsReplaced) {
  for (const char* old_text : {R"({"youtube_api_key": "yt-old)", R"(["youtube_api_key", "yt-old"])"}) {
    SCOPED_TRACE(old_text);
    fs::remove_all(data_dir() / "config");
    testing::write_text(secrets_file(), old_text);
    fs::permissions(secrets_file(), fs::perms::owner_read | fs::perms::owner_write);  // as the store writes it
    credential_set("gemini_api_key", "AIza-test-secret");
    EXPECT_EQ(credential_get("gemini_api_key"), std::optional<std::string>("AIza-test-secret"));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(secrets_file().parent_path())) {
      if (entry.path().filename().string().rfind(".secrets.json.unreadable-", 0) == 0) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_text(kept.front()), old_text);
    struct stat info {};
    ASSERT_EQ(::stat(kept.front().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
  }
}

TEST_F(CredentialFallbackTest, UnwritableFileIsAnErrorWithoutTheSecret) {
  testing::write_text(data_dir() / "config", "a file where the folder should be");
  try {
    credential_set("gemini_api_key", "AIza-test-secret");
    FAIL() << "the write must fail";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).find("AIza"), std::string::npos) << error.what();
  }
}

// Two processes (and threads in each) adding conversation records at once: the advisory file
// lock serialises the read-merge-write cycles across processes, so no record is lost.
TEST_F(CredentialFallbackTest, MemoryUpdatesFromTwoProcessesLoseNothing) {
  testing::TempDir fast(testing::memory_backed_temp_root());
  env_.set("APPDATA", fast.path().string());
  constexpr int PER_WRITER = 60;
  auto write_records = [](const std::string& prefix) {
    for (int i = 0; i < PER_WRITER; ++i) {
      std::string key = prefix + std::to_string(i);
      update_memory(ordered_json{{"conversations", {{key, {{"value", {{"user", key}, {"assistant", "ok"}}}}}}}});
    }
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      std::thread second([&] { write_records("child-b-"); });
      write_records("child-a-");
      second.join();
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  std::thread second([&] { write_records("parent-b-"); });
  write_records("parent-a-");
  second.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(load_memory()["conversations"].size(), static_cast<size_t>(4 * PER_WRITER));
}

}  // namespace
}  // namespace ostrel
