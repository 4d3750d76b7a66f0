#pragma once
// The API keys in the platform's credential store, service "OstrelAssistant", one item per key
// name: Secret Service (libsecret) on Linux, Keychain on macOS, Credential Manager on Windows.
// When no store answers (no D-Bus session, locked or absent keyring, no answer within 2 s) the
// key goes to a file of the data folder readable only by the user, and the user is told once.
// Secrets never appear in a log line, an error text or an exception message.
// Thread-safe.
#include <optional>
#include <string>

namespace ostrel {

// The stored secret, or nothing when there is none (or no store can be read).
std::optional<std::string> credential_get(const std::string& name);

// Stores the secret; an empty value removes the item. Throws std::runtime_error on failure.
void credential_set(const std::string& name, const std::string& value);

// Where secrets went the last time: "keyring", "file" (the fallback) or "" before any use.
std::string credential_backend_in_use();

}  // namespace ostrel
