#pragma once
// The credential store of the system, one backend per system (credentials_macos.cpp,
// credentials_windows.cpp, credentials_linux.cpp), as store/credentials.cpp calls it. Not for
// other callers.
#include <functional>
#include <optional>
#include <string>

namespace ostrel::credential_backend {

inline constexpr const char* SERVICE = "OstrelAssistant";

// What one call into the platform store gave: `ok` false means the store did not answer (or
// refused); `value` is the secret of a successful lookup, when there is one.
struct StoreAnswer {
  bool ok = false;
  std::optional<std::string> value;
};

// Runs the call on a worker thread and gives up after the store's time limit (2 s), then asks
// `cancel` (when set) to cut the call short; an abandoned call answers "not ok".
StoreAnswer with_time_limit(std::function<StoreAnswer()> call, const std::function<void()>& cancel);

// The platform store's answer for the secret of `name`, within the time limit.
StoreAnswer platform_lookup(const std::string& name);

// Stores the secret of `name` (an empty value removes the item), within the time limit.
StoreAnswer platform_store(const std::string& name, const std::string& value);

}  // namespace ostrel::credential_backend
