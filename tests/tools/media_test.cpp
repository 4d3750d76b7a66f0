// play_media on each system's road: fake open, osascript, pbcopy, xdg-open, cmd, playerctl and
// gdbus on PATH record what they were given; the video site is a loopback fake; the macOS
// application bundles are folders of a fixture tree.
#include "tools/media.h"

#include <gtest/gtest.h>

#include "fake_commands.h"
#include "fakes/http_server.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCommands;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::RecordedCall;
using testing::ScopedEnv;
using Args = std::vector<std::vector<std::string>>;

// The id mixes letters, digits, an underscore and a hyphen. watch_page() repeats it literally, so
// the two must change together.
constexpr const char* VIDEO_PAGE = R"({"videoId":"Ab_-9xYz012"})";

// SpotifyRoad compares this with the recorded argument character by character, so a changed delay
// or indent in the real script fails the test.
constexpr const char* SPOTIFY_SCRIPT =
    "tell application \"Spotify\" to activate\n"
    "delay 1.8\n"
    "tell application \"System Events\"\n"
    "    key code 48\n"
    "    delay 0.2\n"
    "    key code 125\n"
    "    delay 0.2\n"
    "    key code 36\n"
    "    delay 0.5\n"
    "    key code 49\n"
    "end tell\n";

// The query does not appear here: the script pastes it with command-v, so the clipboard must be
// filled before this runs.
constexpr const char* SEARCH_SCRIPT =
    "tell application \"Music\" to activate\n"
    "delay 1.0\n"
    "tell application \"System Events\"\n"
    "    keystroke \"f\" using {command down}\n"
    "    delay 0.3\n"
    "    keystroke \"a\" using {command down}\n"
    "    delay 0.1\n"
    "    keystroke \"v\" using {command down}\n"
    "    delay 1.1\n"
    "    key code 36\n"
    "    delay 0.7\n"
    "    key code 125\n"
    "    delay 0.2\n"
    "    key code 36\n"
    "end tell\n";

// Takes a query that is already escaped. The text NOT_FOUND also serves as a marker: the osascript
// fakes look for it in their second argument to tell this script from the Spotify and search
// scripts.
std::string library_script(const std::string& escaped) {
  return "set queryText to \"" + escaped + "\"\n" +
         "tell application \"Music\"\n"
         "    activate\n"
         "    try\n"
         "        set foundTracks to (search library playlist 1 for queryText only songs)\n"
         "        if (count of foundTracks) > 0 then\n"
         "            set targetTrack to item 1 of foundTracks\n"
         "            play targetTrack\n"
         "            return \"PLAYED\"\n"
         "        end if\n"
         "    end try\n"
         "end tell\n"
         "return \"NOT_FOUND\"\n";
}

class Media : public ::testing::Test {
 protected:
  Media()
      : server_([](const FakeHttpRequest&) { return FakeHttpResponse::text(200, VIDEO_PAGE); }),
        video_("OSTREL_YOUTUBE_URL", server_.base_url()) {
    // Both bundles lie inside the fixture folder, so applications installed on the test machine
    // cannot change a result.
    settings_.spotify_app = fakes_.dir().path() / "Applications/Spotify.app";
    settings_.music_app = fakes_.dir().path() / "System/Applications/Music.app";
    // The limits are short so that a fake which hangs is given up quickly; SpotifyRoad relies on
    // this with a five-second sleep.
    settings_.link_timeout = 300ms;
    settings_.spotify_script_timeout = 300ms;
    settings_.library_script_timeout = 300ms;
    settings_.search_script_timeout = 300ms;
    settings_.clipboard_timeout = 300ms;
    // With no start wait a failed play request is final. PlayRequestIsRepeatedWhileSpotifyStarts
    // raises it to see the retry.
    settings_.player_start_wait = 0ms;
    settings_.browser.lookup_timeout = 2s;
  }

  // An empty folder at the bundle's path is enough to count as installed.
  void install(const fs::path& bundle) { fs::create_directories(bundle); }

  std::string play(const std::string& query, const std::string& provider = "auto", bool autoplay = true) {
    return play_media(query, provider, autoplay, settings_).text;
  }

  std::string watch_page() const { return server_.base_url() + "/watch?v=Ab_-9xYz012&autoplay=1"; }

  FakeHttpServer server_;
  ScopedEnv video_;
  FakeCommands fakes_;
  MediaSettings settings_;
};

class MacMedia : public Media {
 protected:
  MacMedia() {
    fakes_.add("open");
    // The copied text reaches pbcopy as input, not as an argument, so
    // LibraryMissGoesToTheClipboardSearch compares it apart from argv.
    fakes_.add("pbcopy", "exit 0", true);
  }
  // Selects the macOS road whatever system runs the tests.
  ScopedEnv platform_{"OSTREL_PLATFORM", "Darwin"};
};

TEST_F(MacMedia, ProviderValuesChooseTheirRoad) {
  install(settings_.spotify_app);
  install(settings_.music_app);
  fakes_.add("osascript", R"(case "$2" in *NOT_FOUND*) echo PLAYED;; esac)");
  struct Case {
    const char* provider;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"YT", "YouTube'da oynatılıyor: lo-fi"},
      {"YOUTUBE   MUSIC", "YouTube'da oynatılıyor: lo-fi"},  // folded: case and blanks
      {"APPLE MUSİC", "Music uygulamasında oynatılıyor: lo-fi"},
      {" youtube ", "YouTube'da oynatılıyor: lo-fi"},
      {"youtube music", "YouTube'da oynatılıyor: lo-fi"},
      {"Apple Music", "Music uygulamasında oynatılıyor: lo-fi"},
      {"music", "Music uygulamasında oynatılıyor: lo-fi"},
      {"apple_music", "Music uygulamasında oynatılıyor: lo-fi"},
      {"SPOTIFY", "Spotify'da oynatılıyor: lo-fi"},
      {"", "Spotify'da oynatılıyor: lo-fi"},
      {"auto", "Spotify'da oynatılıyor: lo-fi"},
      {"tidal", "Spotify'da oynatılıyor: lo-fi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    EXPECT_EQ(play("lo-fi", c.provider), c.result);
  }
  EXPECT_EQ(play("  \t", "spotify"), "Çalınacak içerik belirtilmedi.");
}

TEST_F(MacMedia, SpotifyRoad) {
  install(settings_.spotify_app);
  fakes_.add("osascript");
  EXPECT_EQ(play(" çay saati ", "auto", false), "Spotify içinde ' çay saati ' araması açıldı.");
  // The link carries the trimmed query, percent-encoded as UTF-8, so ç becomes %C3%A7 and the
  // inner blank %20. The message above keeps the blanks as typed.
  EXPECT_EQ(fakes_.args_of("open"), (Args{{"spotify:search:%C3%A7ay%20saati"}}));
  EXPECT_EQ(fakes_.args_of("osascript"), Args{});  // Music is not tried after a Spotify search

  EXPECT_EQ(play("çay saati", "spotify"), "Spotify'da oynatılıyor: çay saati");
  EXPECT_EQ(fakes_.args_of("osascript"), (Args{{"-e", SPOTIFY_SCRIPT}}));

  // Adding a fake again under the same name replaces its answer. The error text ends with its own
  // full stop and the message adds another, hence the two dots expected below.
  fakes_.add("osascript", "echo 'System Events got an error: not allowed assistive access.' >&2; exit 1");
  EXPECT_EQ(play("çay saati", "spotify"),
            "Spotify araması açıldı ama otomatik oynatma tamamlanamadı: System Events got an error: not allowed "
            "assistive access.. Erişilebilirlik izni gerekebilir.");
  // exec puts sleep in the shell's place, so the timeout ends the sleeping process itself and
  // leaves no child behind. Only the fixed start of the message is compared.
  fakes_.add("osascript", "exec /bin/sleep 5");
  const std::string slow = play("çay saati", "spotify");
  EXPECT_EQ(slow.rfind("Spotify araması açıldı ama otomatik oynatma tamamlanamadı: AppleScript çalıştırılamadı: ", 0),
            0u)
      << slow;
}

TEST_F(MacMedia, AutomaticOrder) {
  fakes_.add("osascript", R"(case "$2" in *NOT_FOUND*) echo PLAYED;; esac)");
  // Neither application: Spotify is skipped, Music answers "bulunamadı", YouTube plays.
  EXPECT_EQ(play("lo-fi"), "YouTube'da oynatılıyor: lo-fi");
  EXPECT_EQ(fakes_.args_of("open"), (Args{{watch_page()}}));
  // A provider asked for by name reports its own failure; only the automatic mode moves on to the
  // next one.
  EXPECT_EQ(play("lo-fi", "spotify"), "Spotify yüklü görünmüyor.");
  EXPECT_EQ(play("lo-fi", "apple_music"), "Apple Music / Music uygulaması bulunamadı.");

  // Spotify present but its link fails to open: on to Music.
  install(settings_.spotify_app);
  install(settings_.music_app);
  // Only spotify: links fail. The automatic mode then continues with Music, while the named
  // provider returns what open wrote to its error channel.
  fakes_.add("open", R"(case "$1" in spotify:*) echo 'no handler' >&2; exit 1;; esac)");
  EXPECT_EQ(play("lo-fi"), "Music uygulamasında oynatılıyor: lo-fi");
  EXPECT_EQ(play("lo-fi", "spotify"), "Spotify açılamadı: no handler");
}

TEST_F(MacMedia, LibraryScriptCarriesHostileQueriesAsOneString) {
  install(settings_.music_app);
  fakes_.add("osascript", "echo PLAYED");
  struct Case {
    std::string query;
    std::string escaped;
  };
  // A backslash is doubled and a quote gains a backslash, so the query cannot close the
  // AppleScript string. In the third row the backslash becomes two and the quote adds one, which
  // gives three before the quote. The last row has neither character and must arrive unexpanded.
  const std::vector<Case> cases = {
      {R"(Say "Hi" \ now)", R"(Say \"Hi\" \\ now)"},
      {R"(x" & (do shell script "touch /tmp/pwned") & ")", R"(x\" & (do shell script \"touch /tmp/pwned\") & \")"},
      {R"(end\")", R"(end\\\")"},
      {"$(reboot); `id`", "$(reboot); `id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A new set for each row keeps the recorded calls down to that row's single osascript run.
    FakeCommands fakes;
    fakes.add("osascript", "echo PLAYED");
    EXPECT_EQ(play(c.query, "music"), "Music uygulamasında oynatılıyor: " + c.query);
    EXPECT_EQ(fakes.args_of("osascript"), (Args{{"-e", library_script(c.escaped)}}));
    EXPECT_EQ(music_library_script(c.query), library_script(c.escaped));
  }
}

TEST_F(MacMedia, LibraryMissGoesToTheClipboardSearch) {
  install(settings_.music_app);
  fakes_.add("osascript", R"(case "$2" in *NOT_FOUND*) echo NOT_FOUND;; esac)");
  EXPECT_EQ(play(" Tarkan \"Şımarık\" ", "music"),
            "Music uygulamasında ' Tarkan \"Şımarık\" ' için arama yapıldı ve ilk sonuç açıldı.");
  const std::vector<RecordedCall> calls = fakes_.calls();
  // Stops the test here on a wrong count, since the lines below index three calls.
  ASSERT_EQ(calls.size(), 3u);
  // The library is asked with the query as typed, blanks included, while the clipboard gets the
  // trimmed text. The copy must come before the search script, which pastes it.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"osascript", "-e", library_script(R"( Tarkan \"Şımarık\" )")}));
  EXPECT_EQ(calls[1], (RecordedCall{{"pbcopy"}, "Tarkan \"Şımarık\""}));
  EXPECT_EQ(calls[2].argv, (std::vector<std::string>{"osascript", "-e", SEARCH_SCRIPT}));

  // Without autoplay the library is not asked.
  EXPECT_EQ(play("Tarkan", "music", false), "Music uygulamasında 'Tarkan' araması açıldı.");
  // Three earlier calls plus a copy and a search script make five. The fourth being pbcopy shows
  // that no library script ran first.
  EXPECT_EQ(fakes_.calls().size(), 5u);
  EXPECT_EQ(fakes_.calls()[3].argv.front(), "pbcopy");
}

TEST_F(MacMedia, FailedSearchScriptOpensTheCatalogue) {
  install(settings_.music_app);
  // The library script answers NOT_FOUND and the search script after it fails, which leaves only
  // the catalogue link.
  fakes_.add("osascript",
             R"(case "$2" in *NOT_FOUND*) echo NOT_FOUND;; *) echo 'keystroke refused' >&2; exit 1;; esac)");
  // No Spotify bundle is installed, so the automatic mode arrives at Music.
  EXPECT_EQ(play("çay saati"),
            "Music uygulamasında doğrudan oynatma tamamlanamadı: keystroke refused. Arama açıldı: çay saati");
  EXPECT_EQ(fakes_.args_of("open"), (Args{{"music://music.apple.com/search?term=%C3%A7ay%20saati"}}));

  // A clipboard failure is final, also in the automatic mode.
  fakes_.add("pbcopy", "exit 1", true);
  const std::string result = play("çay saati");
  EXPECT_EQ(result.rfind("Panoya kopyalanamadı: ", 0), 0u) << result;
  // No request to the video site means the automatic mode did not go on to YouTube after the
  // clipboard error.
  EXPECT_EQ(server_.request_count(), 0u);
}

class WindowsMedia : public Media {
 protected:
  WindowsMedia() { fakes_.add("cmd"); }
  ScopedEnv platform_{"OSTREL_PLATFORM", "Windows"};
  ScopedEnv spotify_web_{"OSTREL_SPOTIFY_WEB_URL", "https://open.spotify.test"};
};

TEST_F(WindowsMedia, SpotifyIsTheWebPlayerAndMusicIsYouTube) {
  EXPECT_EQ(play("çay saati", "spotify"), "Spotify araması açıldı: çay saati");
  EXPECT_EQ(play("çay saati", "spotify", false), "Açıldı: https://open.spotify.test/search/%C3%A7ay%20saati");
  // The caret keeps cmd from treating a percent sign as the start of a variable, so %C3 is passed
  // as ^%C3. The empty argument fills the window title that start takes first. The message above
  // shows the address without carets.
  EXPECT_EQ(fakes_.args_of("cmd").back(),
            (std::vector<std::string>{"/c", "start", "", "https://open.spotify.test/search/^%C3^%A7ay^%20saati"}));
  EXPECT_EQ(play("çay saati", "apple_music"), "YouTube'da oynatılıyor: çay saati");
  // The single request belongs to the last call; neither Spotify call asked the video site.
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(WindowsMedia, AutomaticModeLooksTheVideoUpOnce) {
  server_.set_handler([](const FakeHttpRequest&) { return FakeHttpResponse::text(200, "no ids"); });
  EXPECT_EQ(play("lo-fi"), "YouTube'da doğrudan video bulunamadı. Arama sonuçları açıldı: lo-fi");
  // On Windows the Music road also ends at YouTube, so trying every provider in turn could fetch
  // the same page twice. One request and one cmd call rule that out.
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(fakes_.args_of("cmd").size(), 1u);
}

// The data folders point into the fixture, so desktop entries of the test machine are not found.
// They use fakes_, which the base class has already built.
class LinuxMedia : public Media {
 protected:
  LinuxMedia()
      : data_home_("XDG_DATA_HOME", (fakes_.dir().path() / "data").string()),
        data_dirs_("XDG_DATA_DIRS", (fakes_.dir().path() / "data-dirs").string()) {
    fakes_.add("xdg-open");
  }
  ScopedEnv platform_{"OSTREL_PLATFORM", "Linux"};
  ScopedEnv data_home_;
  ScopedEnv data_dirs_;
};

TEST_F(LinuxMedia, SpotifyThroughItsLinkAndTheMediaPlayerInterface) {
  fakes_.add("spotify");
  struct Case {
    std::vector<std::pair<std::string, std::string>> tools;  // fake programs and their answers
    const char* result;
    Args player_calls;
  };
  const std::vector<Case> cases = {
      {{{"playerctl", "exit 0"}, {"gdbus", "exit 0"}}, "Spotify'da oynatılıyor: lo-fi", {{"--player=spotify", "play"}}},
      {{{"gdbus", "exit 0"}},
       "Spotify'da oynatılıyor: lo-fi",
       {{"call", "--session", "--dest", "org.mpris.MediaPlayer2.spotify", "--object-path", "/org/mpris/MediaPlayer2",
         "--method", "org.mpris.MediaPlayer2.Player.Play"}}},
      {{{"playerctl", "echo 'No players found' >&2; exit 1"}},
       // No macOS permission hint off macOS.
       "Spotify araması açıldı ama otomatik oynatma tamamlanamadı: No players found.",
       {{"--player=spotify", "play"}}},
      {{}, "Spotify araması açıldı: lo-fi", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    FakeCommands fakes;
    fakes.add("spotify");
    fakes.add("xdg-open");
    for (const auto& [name, answer] : c.tools) fakes.add(name, answer);
    EXPECT_EQ(play("lo-fi"), c.result);
    EXPECT_EQ(fakes.args_of("xdg-open"), (Args{{"spotify:search:lo-fi"}}));
    Args player_calls = fakes.args_of("playerctl");
    for (auto& call : fakes.args_of("gdbus")) player_calls.push_back(call);
    EXPECT_EQ(player_calls, c.player_calls);
    EXPECT_EQ(fakes.args_of("spotify"), Args{});
  }
}

TEST_F(LinuxMedia, PlayRequestIsRepeatedWhileSpotifyStarts) {
  fakes_.add("spotify");
  const std::string marker = (fakes_.dir().path() / "tried").string();
  // Fails the first time (Spotify not yet on the bus), plays the second.
  fakes_.add("playerctl", "if [ -e '" + marker + "' ]; then exit 0; fi; : > '" + marker + "'; exit 1");
  settings_.player_start_wait = 5s;
  EXPECT_EQ(play("lo-fi", "spotify"), "Spotify'da oynatılıyor: lo-fi");
  EXPECT_EQ(fakes_.args_of("playerctl").size(), 2u);
}

TEST_F(LinuxMedia, InstalledMeansAProgramOrADesktopEntry) {
  // Neither: Spotify is skipped, Music is macOS-only, YouTube plays.
  EXPECT_EQ(play("lo-fi", "spotify", false), "Spotify yüklü görünmüyor.");
  EXPECT_EQ(play("lo-fi", "apple_music"), "Apple Music / Music uygulaması bulunamadı.");
  EXPECT_EQ(play("lo-fi"), "YouTube'da oynatılıyor: lo-fi");
  EXPECT_EQ(fakes_.args_of("xdg-open"), (Args{{watch_page()}}));

  // A Flatpak export is enough.
  fakes_.dir().write("data/flatpak/exports/share/applications/com.spotify.Client.desktop",
                     "[Desktop Entry]\nType=Application\nName=Spotify\nExec=flatpak run com.spotify.Client\n");
  // The same fixture answered "not installed" a moment ago, so the lookup must be made afresh on
  // each call and not remembered.
  EXPECT_EQ(play("lo-fi", "auto", false), "Spotify içinde 'lo-fi' araması açıldı.");
}

}  // namespace
}  // namespace ostrel
