#pragma once
// The play_media tool: a song, artist, album or video played through Spotify, the macOS Music
// application or YouTube in the browser, as the model asks or, automatically, in the order
// Spotify -> Music -> YouTube. On macOS the applications are driven by AppleScript through
// `osascript` (every query inside a script is an escaped AppleScript string); on Linux Spotify
// is reached through its `spotify:` link and the desktop media-player interface (MPRIS, by
// `playerctl` or `gdbus`). Link hosts come from OSTREL_SPOTIFY_WEB_URL and OSTREL_APPLE_MUSIC_URL.
// Blocks while the scripts run; any thread.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/browser_control.h"
#include "tools/tool_result.h"

namespace ostrel {

inline constexpr const char* SPOTIFY_APP = "/Applications/Spotify.app";
inline constexpr const char* MUSIC_APP = "/System/Applications/Music.app";

struct MediaSettings {
  std::filesystem::path spotify_app = SPOTIFY_APP;  // macOS: Spotify counts as installed when this exists
  std::filesystem::path music_app = MUSIC_APP;      // macOS: the same for Music
  std::chrono::milliseconds link_timeout{10000};    // `open` / `xdg-open` of a link
  std::chrono::milliseconds spotify_script_timeout{14000};
  std::chrono::milliseconds library_script_timeout{18000};
  std::chrono::milliseconds search_script_timeout{16000};
  std::chrono::milliseconds clipboard_timeout{5000};
  // Linux: how long the play request is repeated while Spotify, just started by its link,
  // has not yet joined the session bus.
  std::chrono::milliseconds player_start_wait{6000};
  BrowserSettings browser;
};

// Done once something plays or a search for it is open; failed when nothing could be opened;
// not supported for the Music road off macOS. `provider` is folded and normalised first ("yt",
// "YouTube Music" -> youtube; "music", "apple music" -> apple_music; anything else automatic,
// which tries Spotify, then Music, then YouTube).
ToolResult play_media(const std::string& query, const std::string& provider = "auto", bool autoplay = true,
                      const MediaSettings& settings = {});

// The query as the inside of an AppleScript string: backslashes doubled, then quotes escaped.
std::string applescript_string_body(std::string_view text);

// The scripts sent to osascript, one line feed after every line.
std::string spotify_autoplay_script();
std::string music_library_script(std::string_view query);
std::string music_search_script();

}  // namespace ostrel
