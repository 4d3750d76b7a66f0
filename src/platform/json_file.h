#pragma once
// JSON files of the stores. Reads never fail outward; writes replace the file atomically
// (temporary file in the same folder, then rename), so a crash or a full disk leaves the
// previous content intact. Safe on any thread; callers serialise read-modify-write cycles.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

// The parsed document, or nothing when the file is missing, unreadable or not valid JSON.
std::optional<ordered_json> read_json_file(const std::filesystem::path& path);

// The document as written: UTF-8, `indent` spaces, ": " between key and value, non-ASCII
// characters as they are, no line break at the end.
std::string dump_json(const ordered_json& document, int indent);

// Creates the parent folders, writes dump_json(document, indent) through a temporary file and
// renames it into place. Throws std::runtime_error (message names the path) on any failure.
void write_json_file(const std::filesystem::path& path, const ordered_json& document, int indent);

// The same atomic replacement for any text. A file that exists keeps its permission bits;
// `owner_only` makes the new file readable and writable by its owner alone (POSIX 0600).
// Throws std::runtime_error (message names the path) on any failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           bool owner_only = false);

}  // namespace ostrel
