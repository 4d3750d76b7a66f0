#pragma once
// The application folder (program and shipped data folders) and the per-user data folder.
// Thread-safe; the environment is read on every call so tests can point both elsewhere.
#include <filesystem>

namespace ostrel {

// OSTREL_APP_DIR when set; otherwise the nearest folder, from the executable's folder upwards,
// that holds the data folder "core"; otherwise the executable's folder.
std::filesystem::path app_dir();

// APPDATA + "OstrelAssistant" when APPDATA exists, else app_dir() / "OstrelAssistant".
std::filesystem::path data_dir();

}  // namespace ostrel
