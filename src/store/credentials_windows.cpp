// The credential store on Windows: the Credential Manager (generic credentials).
#include "store/credential_backend.h"

#include <windows.h>
#include <wincred.h>

namespace ostrel::credential_backend {

namespace {

// Builds the key that lookup, write and delete share, for example gemini_api_key@OstrelAssistant.
// Changing the format would leave items already stored out of reach.
std::wstring target_name(const std::string& name) {
  std::string target = name + "@" + SERVICE;
  // The first conversion only measures. As the size is given explicitly, the count includes no
  // terminator.
  int length = MultiByteToWideChar(CP_UTF8, 0, target.data(), static_cast<int>(target.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, target.data(), static_cast<int>(target.size()), wide.data(), length);
  return wide;
}

StoreAnswer credential_manager_lookup(const std::string& name) {
  StoreAnswer answer;
  PCREDENTIALW credential = nullptr;
  std::wstring target = target_name(name);
  if (CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    answer.ok = true;
    // The blob carries no terminator, so its size sets the length. It must be copied before
    // CredFree releases it.
    answer.value =
        std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    CredFree(credential);
  } else {
    // Not found means the store answered and holds nothing; other errors count as no answer.
    answer.ok = GetLastError() == ERROR_NOT_FOUND;
  }
  return answer;
}

StoreAnswer credential_manager_store(const std::string& name, const std::string& value) {
  StoreAnswer answer;
  std::wstring target = target_name(name);
  if (value.empty()) {
    // GetLastError is read only when the delete failed, so an absent item passes as removed.
    answer.ok = CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND;
    return answer;
  }
  std::wstring user(name.begin(), name.end());
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  // The structure only points into target, user and value, which must stay alive and unchanged
  // until CredWriteW returns.
  credential.TargetName = target.data();
  credential.CredentialBlobSize = static_cast<DWORD>(value.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(value.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = user.data();
  // CredWriteW overwrites a credential with the same target and type, so no separate update step
  // is needed.
  answer.ok = CredWriteW(&credential, 0) != FALSE;
  return answer;
}

}  // namespace

StoreAnswer platform_lookup(const std::string& name) {
  return with_time_limit([name] { return credential_manager_lookup(name); }, {});
}

StoreAnswer platform_store(const std::string& name, const std::string& value) {
  // Both texts are captured by copy, since the worker can still be running after the time limit.
  return with_time_limit([name, value] { return credential_manager_store(name, value); }, {});
}

}  // namespace ostrel::credential_backend
