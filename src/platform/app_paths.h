#pragma once
// The application folder (program and shipped data folders) and the per-user data folder.
// Thread-safe; the environment is read on every call so tests can point both elsewhere.
#include <filesystem>

namespace ostrel {

// OSTREL_APP_DIR when set; otherwise the nearest folder, from the executable's folder upwards,
// that holds the data folder "core" itself (a checkout or a portable folder), or in
// "share/ostrel" (an installed program: PREFIX/bin/ostrel beside PREFIX/share/ostrel), or in
// "Resources" (a macOS application bundle: Contents/MacOS beside Contents/Resources);
// otherwise the executable's folder.
std::filesystem::path app_dir();

// The per-user data folder:
//  - APPDATA + "OstrelAssistant" when APPDATA is set and not empty;
//  - app_dir() / "OstrelAssistant" for a checkout or portable folder the user may write to;
//  - otherwise (an installed program, or a folder the user cannot write) the system's per-user
//    data home + "OstrelAssistant": $XDG_DATA_HOME or ~/.local/share on Linux,
//    ~/Library/Application Support on macOS.
std::filesystem::path data_dir();

// An environment variable that names a folder, as a path (read as UTF-16 on Windows, so that a
// folder with letters outside the ANSI code page is kept); empty when unset.
std::filesystem::path environment_path(const char* name);

// Whether `path` is `folder` or lies below it, compared part by part as both are given (no link
// resolved, no case folded): "/a/bc" is not within "/a/b". A trailing separator on `folder`
// does not count.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace ostrel
