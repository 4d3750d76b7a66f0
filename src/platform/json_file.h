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

// The parsed document, or nothing when the file is missing, unreadable or not valid JSON
// (strict UTF-8, nothing after the value). Members keep the file's order. A name repeated in
// one object keeps its first place and takes its last value, as most JSON readers do:
// {"a": 1, "b": 2, "a": 3} reads as {"a": 3, "b": 2}.
std::optional<ordered_json> read_json_file(const std::filesystem::path& path);

// The document as written: UTF-8, `indent` spaces, ": " between key and value, non-ASCII
// characters as they are, no line break at the end.
std::string dump_json(const ordered_json& document, int indent);

// Creates the parent folders, writes dump_json(document, indent) through a temporary file and
// renames it into place. Throws std::runtime_error (message names the path) on any failure.
void write_json_file(const std::filesystem::path& path, const ordered_json& document, int indent);

// The same atomic replacement for any text. A file that exists keeps its permission bits;
// `owner_only` makes the new file readable and writable by its owner alone (POSIX 0600).
// A path that is a symbolic link to a file replaces the file it points to, not the link.
// Throws std::runtime_error (message names the path) on any failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           bool owner_only = false);

// For a store about to replace a file whose content it cannot use (a hand edit gone wrong):
// copies the file to "<name>.unreadable-<local time>" beside it and returns the copy's path.
// Nothing is copied (and nothing returned) when the file is missing or holds only white space.
// Throws std::runtime_error when the copy cannot be made; the caller then must not write.
std::optional<std::filesystem::path> keep_unreadable_copy(const std::filesystem::path& path);

}  // namespace ostrel
