// The API keys in the Windows Credential Manager (Wine's, kept in the build folder's own prefix):
// written under "<name>@OstrelAssistant" as generic credentials, read back, replaced and deleted,
// never in the fallback file; and a store that does not answer is given up after 2 s.
#include "store/credentials.h"

#include <windows.h>
#include <wincred.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "store/credential_backend.h"
#include "store_fixture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// What the Credential Manager itself holds under the target name, or nothing.
std::optional<std::string> stored_blob(const std::wstring& target) {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
  std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  CredFree(credential);
  return blob;
}

class WindowsCredentialTest : public testing::StoreTest {
 protected:
  // A name of this test's own: the tests run in parallel against one Credential Manager.
  std::string name_ = "ostrel_test_key_" + std::to_string(GetCurrentProcessId());
  std::wstring target_ = std::wstring(name_.begin(), name_.end()) + L"@OstrelAssistant";

  // The store gives up on a Credential Manager that takes 2 s and keeps to its file for the
  // rest of the process. Under Wine the first call of a process may take that long on a busy
  // machine (many Wine processes at once); a first call timed here says whether it did.
  void SetUp() override {
    StoreTest::SetUp();
    const auto start = std::chrono::steady_clock::now();
    stored_blob(target_);
    const auto took = std::chrono::steady_clock::now() - start;
    if (took > std::chrono::milliseconds(1000)) {
      GTEST_SKIP() << "the Credential Manager took "
                   << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                   << " ms for one read here: too busy a machine for the store's 2 s limit";
    }
  }
  void TearDown() override { CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0); }
};

TEST_F(WindowsCredentialTest, WriteReadReplaceAndDelete) {
  EXPECT_FALSE(credential_get(name_).has_value());
  credential_set(name_, "AIza-windows-secret");
  EXPECT_EQ(credential_backend_in_use(), "keyring");
  EXPECT_EQ(stored_blob(target_), std::optional<std::string>("AIza-windows-secret"));
  EXPECT_EQ(credential_get(name_), std::optional<std::string>("AIza-windows-secret"));
  EXPECT_EQ(credential_notice(), "");
  EXPECT_FALSE(fs::exists(data_dir() / "config" / ".secrets.json")) << "the key went to the file as well";

  // Replaced in place; a value in UTF-8 keeps its bytes.
  const std::string turkish = "anahtar-ğüşıöç-" + std::string(300, 'k');
  credential_set(name_, turkish);
  EXPECT_EQ(credential_get(name_), std::optional<std::string>(turkish));
  EXPECT_EQ(stored_blob(target_), std::optional<std::string>(turkish));

  credential_set(name_, "");
  EXPECT_FALSE(stored_blob(target_).has_value());
  EXPECT_FALSE(credential_get(name_).has_value());
  credential_set(name_, "");  // deleting what is not there is no failure
  EXPECT_EQ(credential_backend_in_use(), "keyring");
}

TEST_F(WindowsCredentialTest, TheCredentialCarriesTheKeyNameAsItsUser) {
  credential_set(name_, "v");
  PCREDENTIALW credential = nullptr;
  ASSERT_TRUE(CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(std::wstring(credential->UserName), std::wstring(name_.begin(), name_.end()));
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  CredFree(credential);
}

// A store that never answers: the call is given up after the time limit and told to stop.
TEST(WindowsCredentialTimeLimit, ASilentStoreIsGivenUpAfterTwoSeconds) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> cancelled{false};
  const auto start = std::chrono::steady_clock::now();
  const credential_backend::StoreAnswer answer = credential_backend::with_time_limit(
      [release] {
        WaitForSingleObject(release, 30000);
        return credential_backend::StoreAnswer{true, std::string("late")};
      },
      [&] {
        cancelled = true;
        SetEvent(release);
      });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(answer.value.has_value());
  EXPECT_TRUE(cancelled);
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(25)) << "the caller waited for the store";
  // The event stays open: the abandoned worker may still be waking from it.

  const credential_backend::StoreAnswer quick = credential_backend::with_time_limit(
      [] {
        return credential_backend::StoreAnswer{true, std::nullopt};
      },
      {});
  EXPECT_TRUE(quick.ok);
}

}  // namespace
}  // namespace ostrel
