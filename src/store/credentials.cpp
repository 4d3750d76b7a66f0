#include "store/credentials.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/app_paths.h"
#include "platform/console.h"
#include "platform/json_file.h"

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#elif defined(_WIN32)
#include <windows.h>
#include <wincred.h>
#else
#include <libsecret/secret.h>
#endif

namespace fs = std::filesystem;

namespace ostrel {

namespace {

constexpr const char* SERVICE = "OstrelAssistant";
constexpr std::chrono::seconds STORE_TIMEOUT{2};

// What one call into the platform store gave: `ok` false means the store did not answer (or
// refused); `value` is the secret of a successful lookup, when there is one.
struct StoreAnswer {
  bool ok = false;
  std::optional<std::string> value;
};

std::mutex store_mutex;
std::string backend_in_use;       // "keyring", "file" or ""
bool keyring_unavailable = false;  // once it failed, this process stays with the file
bool user_told = false;

fs::path fallback_path() { return data_dir() / "config" / ".secrets.json"; }

std::string fallback_notice() {
  return "Sistem anahtar deposuna ulasilamadi; API anahtarlari yalnizca bu kullanicinin okuyabildigi dosyada "
         "saklaniyor: " +
         fallback_path().string();
}

// The fallback: a JSON object name -> secret in the data folder, mode 0600. An empty text is a
// deletion made while the keyring was away, carried to the keyring when it answers again.
ordered_json read_fallback() {
  std::optional<ordered_json> stored = read_json_file(fallback_path());
  if (stored && stored->is_object()) return *stored;
  return ordered_json::object();
}

void tell_user_once() {
  if (user_told) return;
  user_told = true;
  console_line("[Config] ⚠️ " + fallback_notice());
}

// Design note: a call into the platform store can block for a long time (no answer from a
// D-Bus session, a keyring prompt that nobody answers). It runs on a worker thread and is
// abandoned after STORE_TIMEOUT, with `cancel` asked to cut it short; the shared state
// outlives the caller, and the worker ends on its own.
StoreAnswer with_time_limit(std::function<StoreAnswer()> call, const std::function<void()>& cancel) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    StoreAnswer answer;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, call = std::move(call)] {
    StoreAnswer answer = call();
    {
      std::lock_guard lock(shared->mutex);
      shared->answer = std::move(answer);
      shared->done = true;
    }
    shared->done_signal.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  bool finished = shared->done_signal.wait_for(lock, STORE_TIMEOUT, [&] { return shared->done; });
  StoreAnswer answer = finished ? std::move(shared->answer) : StoreAnswer{};
  lock.unlock();
  if (!finished && cancel) cancel();
  return answer;
}

// ---------------------------------------------------------------------------------------------
#if defined(__APPLE__)

CFStringRef make_cf_string(const std::string& text) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                 static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

CFMutableDictionaryRef make_query(const std::string& name) {
  CFMutableDictionaryRef query = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
  CFStringRef service = make_cf_string(SERVICE);
  CFStringRef account = make_cf_string(name);
  CFDictionarySetValue(query, kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query, kSecAttrService, service);
  CFDictionarySetValue(query, kSecAttrAccount, account);
  CFRelease(service);
  CFRelease(account);
  return query;
}

StoreAnswer keychain_lookup(const std::string& name) {
  CFMutableDictionaryRef query = make_query(name);
  CFDictionarySetValue(query, kSecReturnData, kCFBooleanTrue);
  CFDictionarySetValue(query, kSecMatchLimit, kSecMatchLimitOne);
  CFTypeRef data = nullptr;
  OSStatus status = SecItemCopyMatching(query, &data);
  CFRelease(query);
  StoreAnswer answer;
  if (status == errSecItemNotFound) {
    answer.ok = true;
  } else if (status == errSecSuccess && data != nullptr) {
    CFDataRef bytes = static_cast<CFDataRef>(data);
    answer.ok = true;
    answer.value = std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                               static_cast<size_t>(CFDataGetLength(bytes)));
  }
  if (data != nullptr) CFRelease(data);
  return answer;
}

StoreAnswer keychain_store(const std::string& name, const std::string& value) {
  CFMutableDictionaryRef query = make_query(name);
  StoreAnswer answer;
  if (value.empty()) {
    OSStatus status = SecItemDelete(query);
    answer.ok = status == errSecSuccess || status == errSecItemNotFound;
  } else {
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(value.data()),
                                  static_cast<CFIndex>(value.size()));
    CFMutableDictionaryRef update = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(update, kSecValueData, data);
    OSStatus status = SecItemUpdate(query, update);
    if (status == errSecItemNotFound) {
      CFDictionarySetValue(query, kSecValueData, data);
      status = SecItemAdd(query, nullptr);
    }
    answer.ok = status == errSecSuccess;
    CFRelease(update);
    CFRelease(data);
  }
  CFRelease(query);
  return answer;
}

// A Keychain access prompt that nobody answers counts as no answer.
StoreAnswer platform_lookup(const std::string& name) {
  return with_time_limit([name] { return keychain_lookup(name); }, {});
}

StoreAnswer platform_store(const std::string& name, const std::string& value) {
  return with_time_limit([name, value] { return keychain_store(name, value); }, {});
}

// ---------------------------------------------------------------------------------------------
#elif defined(_WIN32)

std::wstring target_name(const std::string& name) {
  std::string target = name + "@" + SERVICE;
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
    answer.value = std::string(reinterpret_cast<const char*>(credential->CredentialBlob),
                               credential->CredentialBlobSize);
    CredFree(credential);
  } else {
    answer.ok = GetLastError() == ERROR_NOT_FOUND;
  }
  return answer;
}

StoreAnswer credential_manager_store(const std::string& name, const std::string& value) {
  StoreAnswer answer;
  std::wstring target = target_name(name);
  if (value.empty()) {
    answer.ok = CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND;
    return answer;
  }
  std::wstring user(name.begin(), name.end());
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.CredentialBlobSize = static_cast<DWORD>(value.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(value.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = user.data();
  answer.ok = CredWriteW(&credential, 0) != FALSE;
  return answer;
}

StoreAnswer platform_lookup(const std::string& name) {
  return with_time_limit([name] { return credential_manager_lookup(name); }, {});
}

StoreAnswer platform_store(const std::string& name, const std::string& value) {
  return with_time_limit([name, value] { return credential_manager_store(name, value); }, {});
}

// ---------------------------------------------------------------------------------------------
#else  // Secret Service through libsecret

// The generic schema with the attributes other Secret Service tools use, so the items can be
// seen with `secret-tool lookup service OstrelAssistant username gemini_api_key`.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// The synchronous libsecret calls take a GCancellable; a call abandoned at the time limit is
// cancelled through it, which ends a D-Bus call that never gets an answer.
template <typename Call>
StoreAnswer with_timeout(Call call) {
  GCancellable* cancellable = g_cancellable_new();
  g_object_ref(cancellable);  // one reference for the worker
  StoreAnswer answer = with_time_limit(
      [cancellable, call] {
        StoreAnswer result = call(cancellable);
        g_object_unref(cancellable);
        return result;
      },
      [cancellable] { g_cancellable_cancel(cancellable); });
  g_object_unref(cancellable);
  return answer;
}

StoreAnswer platform_lookup(const std::string& name) {
  return with_timeout([name](GCancellable* cancellable) {
    StoreAnswer answer;
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), cancellable, &error, "service", SERVICE, "username",
                                                name.c_str(), nullptr);
    if (error != nullptr) {
      g_error_free(error);
      if (secret != nullptr) secret_password_free(secret);
      return answer;
    }
    answer.ok = true;
    if (secret != nullptr) {
      answer.value = std::string(secret);
      secret_password_free(secret);
    }
    return answer;
  });
}

StoreAnswer platform_store(const std::string& name, const std::string& value) {
  return with_timeout([name, value](GCancellable* cancellable) {
    StoreAnswer answer;
    GError* error = nullptr;
    gboolean done = TRUE;
    if (value.empty()) {
      secret_password_clear_sync(schema(), cancellable, &error, "service", SERVICE, "username", name.c_str(),
                                 nullptr);
    } else {
      std::string label = std::string(SERVICE) + " " + name;
      done = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                        cancellable, &error, "service", SERVICE, "username", name.c_str(), nullptr);
    }
    if (error != nullptr) {
      g_error_free(error);
      return answer;
    }
    answer.ok = done == TRUE;
    return answer;
  });
}

#endif

// Looks the secret up in the platform store; nothing when it does not answer (remembered).
StoreAnswer keyring_lookup(const std::string& name) {
  if (keyring_unavailable) return {};
  StoreAnswer answer = platform_lookup(name);
  if (!answer.ok) keyring_unavailable = true;
  return answer;
}

StoreAnswer keyring_store(const std::string& name, const std::string& value) {
  if (keyring_unavailable) return {};
  StoreAnswer answer = platform_store(name, value);
  if (!answer.ok) keyring_unavailable = true;
  return answer;
}

void write_fallback(ordered_json secrets) {
  fs::path path = fallback_path();
  try {
    // A file that does not read (a hand edit gone wrong) may still hold the other key: it is
    // kept aside, private like the file itself, before the new one replaces it.
    std::error_code ec;
    if (fs::exists(path, ec) && !read_json_file(path)) keep_unreadable_copy(path);
    write_file_atomically(path, dump_json(secrets, 2), /*owner_only=*/true);
  } catch (const std::exception& error) {
    // The message names the path and the system's reason, never a secret.
    throw std::runtime_error(std::string("cannot store the API key: ") + error.what());
  }
}

}  // namespace

std::optional<std::string> credential_get(const std::string& name) {
  std::lock_guard lock(store_mutex);
  StoreAnswer answer = keyring_lookup(name);
  ordered_json secrets = read_fallback();
  auto found = secrets.find(name);
  std::optional<std::string> from_file;  // "" stands for a deletion made while the keyring was away
  if (found != secrets.end() && found->is_string()) from_file = found->get<std::string>();
  auto non_empty = [](const std::optional<std::string>& value) {
    return value && !value->empty() ? value : std::nullopt;
  };
  if (!answer.ok) {
    backend_in_use = "file";
    tell_user_once();
    return non_empty(from_file);
  }
  backend_in_use = "keyring";
  if (from_file) {
    // The file only ever changes while the keyring is away, so what it says is the newer word:
    // it moves into the keyring now that the keyring answers.
    if (keyring_store(name, *from_file).ok) {
      secrets.erase(name);
      try {
        write_fallback(secrets);
      } catch (const std::exception&) {
        // The keyring holds the key; the stale copy goes at the next write.
      }
    }
    return non_empty(from_file);
  }
  return non_empty(answer.value);
}

void credential_set(const std::string& name, const std::string& value) {
  std::lock_guard lock(store_mutex);
  StoreAnswer answer = keyring_store(name, value);
  ordered_json secrets = read_fallback();
  bool in_file = secrets.contains(name);
  if (answer.ok) {
    backend_in_use = "keyring";
    // The keyring now holds the key; a copy left in the file from an earlier fallback goes.
    if (in_file) {
      secrets.erase(name);
      write_fallback(secrets);
    }
    return;
  }
  backend_in_use = "file";
  tell_user_once();
  // An empty value stays in the file as a deletion, so that an older key still in the keyring
  // does not come back once the keyring answers again.
  if (in_file && secrets[name] == value) return;
  secrets[name] = value;
  write_fallback(secrets);
}

std::string credential_notice() {
  std::lock_guard lock(store_mutex);
  return backend_in_use == "file" ? fallback_notice() : std::string();
}

std::string credential_backend_in_use() {
  std::lock_guard lock(store_mutex);
  return backend_in_use;
}

}  // namespace ostrel
