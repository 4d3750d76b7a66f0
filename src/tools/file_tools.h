#pragma once
// The project file tools, answered inside the dispatcher: open_url, and read, edit and search
// access to files under the application folder. Every path is resolved (symbolic links, "."
// and "..") and must lie in the application folder; the file is then opened beneath the
// application folder without following any link (a folder swapped for a link after the check is
// refused), and what was opened is checked: a file with other names (hard links) is not
// written, one that is a store's file under another name is neither read nor written. An edit
// replaces the file whole (a temporary file beside it, then a rename), keeping its permission
// bits; a link inside the project to it keeps naming it. Each function takes the call's arguments
// and returns the tool's outcome and text (a path outside the folder is refused, a missing file
// or argument a failure, finding nothing an answer). Errors of reading or writing throw
// (std::runtime_error, std::filesystem::filesystem_error) and become "Hata: {e}".
// They run on the session loop thread; any thread may call them.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

#include "tools/tool_result.h"

namespace ostrel::file_tools {

using ordered_json = nlohmann::ordered_json;

inline constexpr std::size_t READ_LIMIT_CHARS = 20000;
inline constexpr char TRUNCATION_MARKER[] = "\n... (truncated)";
inline constexpr std::size_t SEARCH_MATCH_LIMIT = 50;

// The absolute form of `path` (relative paths joined to the application folder) with every
// symbolic link and "."/".." part resolved in order, as the system would follow them (parts
// that do not exist yet are taken as written); nothing when the result is neither the
// application folder nor beneath it, and when it is a store's file or lies in a per-user data
// folder (store/store_files.h): settings, keys and memory are no files the model may touch.
std::optional<std::filesystem::path> resolve_project_path(std::string_view path);

ToolResult open_url(const ordered_json& args);      // url
ToolResult read_file(const ordered_json& args);     // path
ToolResult edit_file(const ordered_json& args);     // path, content, mode, anchor
ToolResult search_files(const ordered_json& args);  // query, extension

}  // namespace ostrel::file_tools
