#pragma once
// The API keys in the platform's credential store, service "OstrelAssistant", one item per key
// name: Secret Service (libsecret) on Linux, Keychain on macOS, Credential Manager on Windows.
// When no store answers (no D-Bus session, locked or absent keyring, no answer within 2 s) the
// key goes to config/.secrets.json of the data folder, readable only by the user (0600), and
// the console says so once. A process that found the store unreachable stays with the file; at
// a later start, when the store answers, what the file holds moves into it.
// Secrets never appear in a log line, an error text or an exception message.
// Thread-safe; each call may wait up to 2 s for the store.
#include <optional>
#include <string>

namespace ostrel {

// The stored secret, or nothing when there is none (or no store can be read).
std::optional<std::string> credential_get(const std::string& name);

// Stores the secret; an empty value removes the item. Throws std::runtime_error on failure.
void credential_set(const std::string& name, const std::string& value);

// Where secrets went the last time: "keyring", "file" (the fallback) or "" before any use.
std::string credential_backend_in_use();

// While the keys are kept in the fallback file: the sentence that tells the user so (it names
// the file, never a key), for the HUD's debug log. Otherwise "".
std::string credential_notice();

}  // namespace ostrel
