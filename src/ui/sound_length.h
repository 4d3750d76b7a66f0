#pragma once
// How long a sound file plays, read from the file itself: the sound manager bounds each play by
// it, so a player that hangs (a failing audio output) is ended instead of running on.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel {

// The playing time of MPEG audio data (layers I to III, MPEG 1, 2 and 2.5), summed over its
// frames; a leading ID3v2 tag is skipped and the scan stops at the first bytes that are not a
// frame (a trailing ID3v1 tag). Nothing when no frame is found. Pure; any thread.
std::optional<double> mpeg_audio_seconds(std::string_view bytes);

// The same for a file of at most `max_bytes`; nothing when it cannot be read or is larger.
std::optional<double> sound_file_seconds(const std::filesystem::path& file, std::size_t max_bytes = 16u << 20);

}  // namespace ostrel
