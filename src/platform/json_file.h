#pragma once
// JSON files of the stores. Reads never fail outward; writes replace the file atomically
// (temporary file in the same folder, then rename), so a crash or a full disk leaves the
// previous content intact. Safe on any thread; callers serialise read-modify-write cycles.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

// Nesting deeper than this many objects and arrays makes a document unreadable: it is refused
// while parsing, before anything is built (deep documents would overflow the stack of every
// recursive walk later on).
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// A stored file larger than this counts as unreadable.
inline constexpr std::uintmax_t MAX_JSON_FILE_BYTES = 64ull * 1024 * 1024;

// The parsed document, or nothing when the text is not valid JSON (strict UTF-8, nothing after
// the value) or nests deeper than MAX_JSON_DEPTH. Members keep the text's order. A name
// repeated in one object keeps its first place and takes its last value, as most JSON readers
// do: {"a": 1, "b": 2, "a": 3} reads as {"a": 3, "b": 2}.
// A number that neither a 64-bit integer nor a double holds exactly (a 30-digit integer, a
// decimal with more than 17 significant digits) is kept as written: it reads as a raw number
// (see raw_number_text) and dump_json writes it back unchanged. A number beyond any double
// (1e400) makes the text unreadable. Every other number reads as an ordinary JSON number.
std::optional<ordered_json> parse_json_text(std::string_view text);

// parse_json_text of the file's content, or nothing when the file is missing, is not a regular
// file (a folder, a FIFO, a device, also behind a symbolic link), is larger than
// MAX_JSON_FILE_BYTES or cannot be read. Never blocks on a FIFO.
std::optional<ordered_json> read_json_file(const std::filesystem::path& path);

// For a file of any size (MAX_JSON_FILE_BYTES does not apply to what is streamed): parses it as
// read_json_file would, except that when the top-level value is an object whose member
// `streamed` is an object, each member of that one is handed to `on_member` (key, value) as
// soon as it is complete, in file order, and not kept; the document comes back with `streamed`
// as an empty object in its place. A name repeated there is handed over each time. Nothing is
// returned when the text is not valid JSON, the file is not a regular file, `on_member`
// returns false, or what is kept besides the streamed members would be larger than
// MAX_JSON_FILE_BYTES. Memory use follows what is kept, not the file. Never blocks on a FIFO.
std::optional<ordered_json> stream_json_file(
    const std::filesystem::path& path, const std::string& streamed,
    const std::function<bool(std::string&& key, ordered_json&& value)>& on_member);

// Removes the temporaries ".<name>.tmp.<pid>.<n>" that write_file_atomically left beside
// `path` in earlier runs whose process is gone (killed while writing). Temporaries of a
// process still running are left alone. Returns how many were removed; never throws.
std::size_t remove_abandoned_temporaries(const std::filesystem::path& path);

// The text of a raw number as it stood in the file; nothing for any other value. A raw number
// is no JSON number for nlohmann (is_number() is false): code that uses a stored number must
// treat one as "not a usable number".
std::optional<std::string> raw_number_text(const ordered_json& value);

// The document as written: UTF-8, `indent` spaces (compact when negative), ": " between key
// and value, non-ASCII characters as they are, no line break at the end. Raw numbers are
// written as they were read.
std::string dump_json(const ordered_json& document, int indent);

// Creates the parent folders, writes dump_json(document, indent) through a temporary file and
// renames it into place. Throws std::runtime_error (message names the path) on any failure.
void write_json_file(const std::filesystem::path& path, const ordered_json& document, int indent);

// The same atomic replacement for any text. A file that exists keeps its permission bits;
// `owner_only` makes the new file readable and writable by its owner alone (POSIX 0600).
// A path that is a symbolic link to a file replaces the file it points to, not the link.
// Throws std::runtime_error (message names the path) on any failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view content, bool owner_only = false);

// For a store about to replace a file whose content it cannot use (a hand edit gone wrong):
// copies the file to "<name>.unreadable-<local time>" beside it (same permission bits) and
// returns the copy's path. Nothing is copied (and nothing returned) when the file is missing,
// is not a regular file (a FIFO or a device holds nothing to keep) or holds only white space.
// Throws std::runtime_error when the copy cannot be made, saying so when the disk is full; a
// partial copy is removed. The caller then must not write.
std::optional<std::filesystem::path> keep_unreadable_copy(const std::filesystem::path& path);

}  // namespace ostrel
