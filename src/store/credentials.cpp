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
#include "store/credential_backend.h"

namespace fs = std::filesystem;

namespace ostrel {

namespace {

using credential_backend::platform_lookup;
using credential_backend::platform_store;
using credential_backend::StoreAnswer;

constexpr std::chrono::seconds STORE_TIMEOUT{2};

std::mutex store_mutex;
std::string backend_in_use;        // "keyring", "file" or ""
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

void write_fallback(const ordered_json& secrets) {
  fs::path path = fallback_path();
  try {
    // A file that does not read (a hand edit gone wrong) may still hold the other key: it is
    // kept aside, private like the file itself, before the new one replaces it.
    std::error_code ec;
    if (fs::exists(path, ec)) {
      const std::optional<ordered_json> stored = read_json_file(path);
      if (!stored || !stored->is_object()) keep_unreadable_copy(path);
    }
    write_file_atomically(path, dump_json(secrets, 2), /*owner_only=*/true);
  } catch (const std::exception& error) {
    // The message names the path and the system's reason, never a secret.
    throw std::runtime_error(std::string("cannot store the API key: ") + error.what());
  }
}

}  // namespace

namespace credential_backend {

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

}  // namespace credential_backend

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
