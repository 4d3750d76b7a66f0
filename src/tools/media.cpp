/*
 * Plays a piece of music or opens a search for it in Spotify, the macOS Music application or
 * YouTube. play_media settles the provider and calls that service's function; without a known
 * provider it tries them in turn, and the outcome of each decides whether the next is tried. The
 * service functions start links and AppleScript as child processes with a time-out, or hand a page
 * to browser_control. The script builders only produce text, which run_osascript executes. The
 * steps share no state here except the system clipboard, which must hold the query before the
 * Music search script pastes it.
 */
#include "tools/media.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clipboard.h"
#include "platform/http.h"
#include "platform/platform_name.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tools/app_launcher.h"

namespace fs = std::filesystem;

namespace ostrel {
namespace {

constexpr const char* DEFAULT_SPOTIFY_WEB_BASE = "https://open.spotify.com";
constexpr const char* DEFAULT_APPLE_MUSIC_BASE = "music://music.apple.com";
constexpr std::chrono::milliseconds PLAYER_RETRY_PAUSE{500};

// On success the text is the step's output, which may be empty; on failure it is the reason, ready
// to be put into a sentence for the user.
struct StepResult {
  bool ok = false;
  std::string text;
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string link_encode(std::string_view query) { return percent_encode(trim(query), "/"); }

// Works in whole tenths and cuts off the rest: 2500 ms gives "2.5", 3000 ms gives "3" and 2590 ms
// gives "2.5".
std::string seconds_text(std::chrono::milliseconds duration) {
  const auto tenths = duration.count() / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text;
}

// Why a finished run failed, for the sentences that carry a detail.
std::string failure_detail(const ProcessResult& run, std::chrono::milliseconds timeout) {
  // The order matters: output and exit code mean something only for a run that started and ended
  // by itself. Standard error is preferred to standard output, and the bare exit code is left for
  // a silent failure.
  if (!run.started) return run.error;
  if (run.timed_out) return seconds_text(timeout) + " saniyede zaman aşımı";
  if (std::string err = trim(run.err); !err.empty()) return err;
  if (std::string out = trim(run.out); !out.empty()) return out;
  return "çıkış kodu " + std::to_string(run.exit_code);
}

ProcessResult run_with_timeout(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProcessOptions options;
  options.timeout = timeout;
  return run_process(argv, options);
}

// The time-out has to cover the delays written in the script as well as its work. A run that never
// started or timed out gets a prefix saying so, while an error from the script itself is handed
// back in its own words.
StepResult run_osascript(const std::string& script, std::chrono::milliseconds timeout) {
  const ProcessResult run = run_with_timeout({"osascript", "-e", script}, timeout);
  if (!run.started || run.timed_out) return {false, "AppleScript çalıştırılamadı: " + failure_detail(run, timeout)};
  if (run.exit_code != 0) {
    std::string detail = trim(run.err);
    if (detail.empty()) detail = trim(run.out);
    if (detail.empty()) detail = "Bilinmeyen AppleScript hatası";
    return {false, detail};
  }
  return {true, trim(run.out)};
}

StepResult copy_query_to_clipboard(const std::string& text, std::chrono::milliseconds timeout) {
  std::string error;
  if (copy_to_clipboard(text, error, timeout)) return {true, "ok"};
  return {false, "Panoya kopyalanamadı: " + error};
}

// The error_code form makes a path that cannot be examined count as absent instead of throwing.
bool app_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

ToolResult play_youtube(const std::string& query, const MediaSettings& settings) {
  return browser_control(std::string("play_youtube"), std::nullopt, query, settings.browser);
}

// Linux: asks the running Spotify to play through the media-player interface; retried while
// Spotify, just started by its link, is not yet on the bus. Nothing when neither tool exists.
std::optional<StepResult> start_spotify_playback(const MediaSettings& settings) {
  std::vector<std::string> argv;
  // playerctl is preferred; gdbus sends the same Play request straight to Spotify's name on the
  // session bus.
  if (find_executable("playerctl")) {
    argv = {"playerctl", "--player=spotify", "play"};
  } else if (find_executable("gdbus")) {
    argv = {"gdbus",
            "call",
            "--session",
            "--dest",
            "org.mpris.MediaPlayer2.spotify",
            "--object-path",
            "/org/mpris/MediaPlayer2",
            "--method",
            "org.mpris.MediaPlayer2.Player.Play"};
  } else {
    return std::nullopt;
  }
  // The wait limits when a new attempt may start, not the total: at least one attempt is made even
  // with a wait of zero, and the last may still run for the whole link_timeout.
  const auto deadline = std::chrono::steady_clock::now() + settings.player_start_wait;
  for (;;) {
    const ProcessResult run = run_with_timeout(argv, settings.link_timeout);
    if (run.ok()) return StepResult{true, {}};
    const auto now = std::chrono::steady_clock::now();
    // Only a run that ended with an error is worth repeating, as Spotify may not have registered
    // yet. A tool that hangs or cannot start ends the loop at once.
    if (run.timed_out || !run.started || now >= deadline)
      return StepResult{false, failure_detail(run, settings.link_timeout)};
    // The pause is cut to the time left, so with 200 ms remaining it sleeps 200 ms instead of 500
    // and then makes one last attempt.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(PLAYER_RETRY_PAUSE, deadline - now));
  }
}

bool spotify_installed(const MediaSettings& settings) {
  if (is_macos()) return app_exists(settings.spotify_app);
  if (is_windows()) return false;  // the desktop application is not looked for there; the web player serves
  return linux_spotify_installed();
}

// Once the search is open the result is done, even when playback did not follow, and that keeps
// play_media from opening a second service. Only a failure before that point lets it move on.
ToolResult play_spotify(const std::string& query, bool autoplay, const MediaSettings& settings) {
  const std::string encoded = link_encode(query);
  if (is_windows()) {
    const std::string link =
        checked_service_base_url("OSTREL_SPOTIFY_WEB_URL", DEFAULT_SPOTIFY_WEB_BASE) + "/search/" + encoded;
    ToolResult opened = browser_control(std::string("open_url"), link, std::nullopt, settings.browser);
    // The page shows search results and nothing is started there, so the text speaks of an opened
    // search and not of playback.
    if (autoplay && opened.is(ToolOutcome::done)) return ToolResult::done("Spotify araması açıldı: " + query);
    return opened;
  }
  if (!spotify_installed(settings)) return ToolResult::failed("Spotify yüklü görünmüyor.");
  const std::string link = "spotify:search:" + encoded;
  const ProcessResult opened = run_with_timeout({is_macos() ? "open" : "xdg-open", link}, settings.link_timeout);
  if (!opened.ok()) return ToolResult::failed("Spotify açılamadı: " + failure_detail(opened, settings.link_timeout));
  if (!autoplay) return ToolResult::done("Spotify içinde '" + query + "' araması açıldı.");

  StepResult played;
  if (is_macos()) {
    played = run_osascript(spotify_autoplay_script(), settings.spotify_script_timeout);
  } else {
    const std::optional<StepResult> started = start_spotify_playback(settings);
    // With neither playback tool present the opened search is all that can be offered, and it is
    // reported as done.
    if (!started) return ToolResult::done("Spotify araması açıldı: " + query);
    played = *started;
  }
  if (played.ok) return ToolResult::done("Spotify'da oynatılıyor: " + query);
  // The search is open, so the request is served in part; the permission hint is macOS's own
  // (its automation runs through the accessibility permission).
  std::string text = "Spotify araması açıldı ama otomatik oynatma tamamlanamadı: " + played.text + ".";
  if (is_macos()) text += " Erişilebilirlik izni gerekebilir.";
  return ToolResult::done(std::move(text));
}

// The outcome steers play_media: unsupported means there is no Music application to use and lets
// it go on to YouTube, while done or failed ends the search for a service.
ToolResult play_music_app(const std::string& query, bool autoplay, const MediaSettings& settings) {
  if (is_windows()) return play_youtube(query, settings);
  if (!is_macos()) return ToolResult::unsupported("Apple Music / Music uygulaması bulunamadı.");
  // Without the application there is no Music road on this machine at all.
  if (!app_exists(settings.music_app)) return ToolResult::unsupported("Apple Music / Music uygulaması bulunamadı.");
  if (autoplay) {
    const StepResult library = run_osascript(music_library_script(query), settings.library_script_timeout);
    // The script exits normally whether or not it found a song, so its text has to be looked at as
    // well. Any other result, including a script error or a time-out, falls through to the search
    // below.
    if (library.ok && contains(library.text, "PLAYED"))
      return ToolResult::done("Music uygulamasında oynatılıyor: " + query);
  }
  // Has to come before the search script, which pastes whatever the clipboard holds. The user's
  // previous clipboard content is replaced and not put back.
  const StepResult copied = copy_query_to_clipboard(trim(query), settings.clipboard_timeout);
  if (!copied.ok) return ToolResult::failed(copied.text);
  const StepResult searched = run_osascript(music_search_script(), settings.search_script_timeout);
  if (searched.ok) {
    if (autoplay)
      return ToolResult::done("Music uygulamasında '" + query + "' için arama yapıldı ve ilk sonuç açıldı.");
    return ToolResult::done("Music uygulamasında '" + query + "' araması açıldı.");
  }
  // Reached when the search script failed; a catalogue link needs no simulated keys, so it can
  // still bring up the search.
  const std::string catalogue =
      checked_service_base_url("OSTREL_APPLE_MUSIC_URL", DEFAULT_APPLE_MUSIC_BASE, "music://") +
      "/search?term=" + link_encode(query);
  run_with_timeout({"open", catalogue}, settings.link_timeout);  // best effort: its outcome is not reported
  return ToolResult::done("Music uygulamasında doğrudan oynatma tamamlanamadı: " + searched.text +
                          ". Arama açıldı: " + query);
}

// An empty provider becomes "auto". Neither that nor an unknown name is an error: play_media
// matches it to no service and chooses one itself. "spotify" and "youtube" pass through unchanged.
std::string normalise_provider(const std::string& provider) {
  std::string value = fold_for_lookup(provider.empty() ? std::string("auto") : provider);
  if (value == "yt" || value == "youtube music") return "youtube";
  if (value == "music" || value == "apple_music" || value == "apple music") return "apple_music";
  return value;
}

// Each pair is an indentation level and a line; level 2 gives 8 spaces, and every line ends with a
// newline.
std::string script_of(std::initializer_list<std::pair<int, const char*>> lines) {
  std::string script;
  for (const auto& [level, text] : lines) {
    script.append(static_cast<std::size_t>(level) * 4, ' ');
    script += text;
    script += '\n';
  }
  return script;
}

}  // namespace

// Returns the text without surrounding quotes, for use between a pair of them. Backslashes must be
// doubled before quotes are escaped; the other way round, the backslash added for a quote would
// itself be doubled and the quote would end the literal. From a"b\c the first pass makes a"b\\c
// and the second a\"b\\c.
std::string applescript_string_body(std::string_view text) {
  std::string doubled;
  for (const char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string escaped;
  for (const char c : doubled) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// System Events sends keys to the application in front, so Spotify is activated first and given
// time to show its results. The delays alone add up to 2.7 s, and spotify_script_timeout must be
// longer than that.
std::string spotify_autoplay_script() {
  return script_of({{0, "tell application \"Spotify\" to activate"},
                    {0, "delay 1.8"},
                    {0, "tell application \"System Events\""},
                    {1, "key code 48"},
                    {1, "delay 0.2"},
                    {1, "key code 125"},
                    {1, "delay 0.2"},
                    {1, "key code 36"},
                    {1, "delay 0.5"},
                    {1, "key code 49"},
                    {0, "end tell"}});
}

// The query appears only in the first line, escaped, and the rest refers to it by variable. The
// try block swallows errors from Music, so a failed search or a failed play ends in NOT_FOUND
// instead of a script error; PLAYED is returned only after the play command went through.
std::string music_library_script(std::string_view query) {
  return "set queryText to \"" + applescript_string_body(query) + "\"\n" +
         script_of({{0, "tell application \"Music\""},
                    {1, "activate"},
                    {1, "try"},
                    {2, "set foundTracks to (search library playlist 1 for queryText only songs)"},
                    {2, "if (count of foundTracks) > 0 then"},
                    {3, "set targetTrack to item 1 of foundTracks"},
                    {3, "play targetTrack"},
                    {3, "return \"PLAYED\""},
                    {2, "end if"},
                    {1, "end try"},
                    {0, "end tell"},
                    {0, "return \"NOT_FOUND\""}});
}

// Selecting everything in the search field before pasting replaces the text of an earlier search.
// The delays add up to 3.4 s, which search_script_timeout must exceed or the key sequence is cut
// off halfway.
std::string music_search_script() {
  return script_of({{0, "tell application \"Music\" to activate"},
                    {0, "delay 1.0"},
                    {0, "tell application \"System Events\""},
                    {1, "keystroke \"f\" using {command down}"},
                    {1, "delay 0.3"},
                    {1, "keystroke \"a\" using {command down}"},
                    {1, "delay 0.1"},
                    {1, "keystroke \"v\" using {command down}"},
                    {1, "delay 1.1"},
                    {1, "key code 36"},
                    {1, "delay 0.7"},
                    {1, "key code 125"},
                    {1, "delay 0.2"},
                    {1, "key code 36"},
                    {0, "end tell"}});
}

ToolResult play_media(const std::string& query, const std::string& provider, bool autoplay,
                      const MediaSettings& settings) {
  if (trim(query).empty()) return ToolResult::failed("Çalınacak içerik belirtilmedi.");
  const std::string chosen = normalise_provider(provider);
  if (chosen == "spotify") return play_spotify(query, autoplay, settings);
  if (chosen == "apple_music") return play_music_app(query, autoplay, settings);
  if (chosen == "youtube") return play_youtube(query, settings);

  // Without a named provider, Spotify is kept only when it reports done; any other outcome is
  // dropped and the next service is tried.
  if (spotify_installed(settings)) {
    ToolResult result = play_spotify(query, autoplay, settings);
    if (result.is(ToolOutcome::done)) return result;
  }
  // On Windows the Music road is the YouTube road itself; taking it here and then again below
  // would look the video up twice and open two pages.
  if (!is_windows()) {
    ToolResult result = play_music_app(query, autoplay, settings);
    // A Music failure, such as a clipboard that cannot be written, is returned as it is. On Linux
    // the result is unsupported, so the request goes on to YouTube.
    if (!result.is(ToolOutcome::unsupported)) return result;
  }
  return play_youtube(query, settings);
}

}  // namespace ostrel
