// SoundManager on real child processes: a fake player on PATH records its command line, plays
// (sleeps) for as long as FILE.seconds says, and records how it ended.
#include <algorithm>
#include <clocale>
#include <locale>

#include "ui/hud_test_support.h"
#include "ui/sound_length.h"

namespace ostrel::testing {
namespace {

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "SFX");
    for (const char* name : {"HUD.mp3", "Think.mp3", "Done.mp3", "Error.mp3"}) write_text(dir / "SFX" / name, "mp3");
    log = dir / "player.log";
    write_text(log, "");
    write_fake_player(dir / "bin", "mpg123", log);
    write_fake_player(dir / "bin", "afplay", log);
    env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    env.unset("OSTREL_PLATFORM");
  }

  void play_for(const std::string& file, double seconds) {
    write_text(dir / "SFX" / (file + ".seconds"), std::to_string(seconds));
  }

  std::vector<PlayerEvent> events() { return read_player_log(log); }

  // START events for a file, in order.
  std::vector<PlayerEvent> starts(const std::string& file) {
    std::vector<PlayerEvent> out;
    for (const auto& e : events())
      if (e.kind == "START" && e.file() == file) out.push_back(e);
    return out;
  }

  bool ended(const PlayerEvent& start, const std::string& how) {
    for (const auto& e : events())
      if (e.kind == how && e.pid == start.pid) return true;
    return false;
  }

  // The player was stopped before the end of its file. It records the SIGTERM itself; one that
  // could not run its trap within the manager's 0.6 s grace (a loaded machine) was killed
  // instead: it is gone without having recorded its end.
  bool stopped(const PlayerEvent& start) {
    if (ended(start, "TERM")) return true;
    return !ended(start, "END") && ::kill(static_cast<pid_t>(std::stol(start.pid)), 0) != 0;
  }

  // The waits are generous: they end as soon as the condition holds.
  bool wait_starts(const std::string& file, size_t n) {
    return wait_until([&] { return starts(file).size() >= n; }, WAIT_MS);
  }

  // The player has started and its watcher has taken it over (it is then the one a stop ends).
  static bool wait_held_ambient(SoundManager& sound) {
    return wait_until([&] { return sound.has_ambient_player(); }, WAIT_MS);
  }
  static bool wait_held_foreground(SoundManager& sound) {
    return wait_until([&] { return sound.has_foreground_player(); }, WAIT_MS);
  }
  // The ambient loop started and playing its first file.
  bool ambient_playing(SoundManager& sound) {
    sound.start_ambient();
    return wait_starts("HUD.mp3", 1) && wait_held_ambient(sound);
  }

  static constexpr int WAIT_MS = 15000;

  TempDir dir;
  ScopedEnv env;
  std::filesystem::path log;
};

TEST(SoundVolume, TwoDecimalsWhateverTheLocale) {
  EXPECT_EQ(format_volume(0.2), "0.20");
  EXPECT_EQ(format_volume(0.2 * 0.82), "0.16");
  EXPECT_EQ(format_volume(0.2 * 0.68), "0.14");
  EXPECT_EQ(format_volume(0.2 * 0.95), "0.19");
  EXPECT_EQ(format_volume(0.0), "0.00");
  EXPECT_EQ(format_volume(1.0), "1.00");
  {
    // A decimal comma in the program's locale (Turkish writes 0,20) changes nothing: through the
    // C++ locale, and through the C locale where the machine has a Turkish one.
    struct Comma : std::numpunct<char> {
      char do_decimal_point() const override { return ','; }
    };
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const std::string c_previous = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "tr_TR.UTF-8");
    EXPECT_EQ(format_volume(0.2 * 0.82), "0.16");
    std::setlocale(LC_NUMERIC, c_previous.c_str());
    std::locale::global(previous);
  }
  ScopedEnv env;
  env.set("OSTREL_PLATFORM", "Darwin");
  EXPECT_EQ(player_command("/a/HUD.mp3", 0.2), (std::vector<std::string>{"afplay", "-v", "0.20", "/a/HUD.mp3"}));
  env.set("OSTREL_PLATFORM", "Linux");
  EXPECT_EQ(player_command("/a/HUD.mp3", 0.2), (std::vector<std::string>{"mpg123", "-q", "-f", "6553", "/a/HUD.mp3"}));
  EXPECT_EQ(player_command("/a/HUD.mp3", 1.0)[3], "32768");
  // The scale follows the level as written with two decimals: 0.136 plays at 0.14.
  EXPECT_EQ(player_command("/a/Done.mp3", 0.2 * 0.68)[3], std::to_string(static_cast<long>(0.14 * 32768)));
  env.set("OSTREL_PLATFORM", "Windows");
  EXPECT_TRUE(player_command("/a/HUD.mp3", 0.2).empty());
}

TEST_F(SoundTest, MacPlayerGetsTheVolumeOfEachEffect) {
  env.set("OSTREL_PLATFORM", "Darwin");
  play_for("Done.mp3", 0.2);
  SoundManager sound(dir / "SFX");
  sound.start_thinking();
  ASSERT_TRUE(wait_starts("Think.mp3", 1));
  sound.play_success();
  ASSERT_TRUE(wait_starts("Done.mp3", 1));
  sound.play_error();
  ASSERT_TRUE(wait_starts("Error.mp3", 1));
  const auto sfx = (dir / "SFX").string();
  EXPECT_EQ(starts("Think.mp3")[0].args, (std::vector<std::string>{"-v", "0.16", sfx + "/Think.mp3"}));
  EXPECT_EQ(starts("Done.mp3")[0].args, (std::vector<std::string>{"-v", "0.14", sfx + "/Done.mp3"}));
  EXPECT_EQ(starts("Error.mp3")[0].args, (std::vector<std::string>{"-v", "0.19", sfx + "/Error.mp3"}));
  // The level is clamped: 1.5 stores 1.0, -0.2 stores 0.0 and the next player gets 0.00.
  sound.set_volume(1.5);
  EXPECT_DOUBLE_EQ(sound.get_volume(), 1.0);
  sound.set_volume(-0.2);
  EXPECT_DOUBLE_EQ(sound.get_volume(), 0.0);
  sound.start_thinking();
  ASSERT_TRUE(wait_starts("Think.mp3", 2));
  EXPECT_EQ(starts("Think.mp3")[1].args[1], "0.00");
}

TEST_F(SoundTest, AmbientLoopRepeatsUntilStopped) {
  play_for("HUD.mp3", 0.1);
  SoundManager sound(dir / "SFX");
  sound.start_ambient();
  sound.start_ambient();  // the loop is alive: no second loop
  ASSERT_TRUE(wait_starts("HUD.mp3", 3));
  // One loop: each play ends before the next starts (0.2 s pause between plays).
  const auto plays = starts("HUD.mp3");
  EXPECT_TRUE(ended(plays[0], "END"));
  EXPECT_TRUE(ended(plays[1], "END"));
  EXPECT_EQ(plays[0].args, (std::vector<std::string>{"-q", "-f", "6553", (dir / "SFX" / "HUD.mp3").string()}));
  sound.set_enabled(false);
  // A player the loop was starting at that moment is terminated by the loop itself; once the
  // loop has ended, nothing new starts.
  ASSERT_TRUE(wait_until([&] { return sound.watcher_thread_count() == 0; }, WAIT_MS));
  EXPECT_EQ(sound.known_process_count(), 0u);
  const size_t count = starts("HUD.mp3").size();
  pump(600);
  EXPECT_EQ(starts("HUD.mp3").size(), count);
}

TEST_F(SoundTest, SecondStartThinkingDoesNotRestartTheLoop) {
  SoundManager sound(dir / "SFX");
  sound.start_thinking();
  ASSERT_TRUE(wait_starts("Think.mp3", 1));
  sound.start_thinking();
  pump(400);
  EXPECT_EQ(starts("Think.mp3").size(), 1u);
  EXPECT_EQ(sound.foreground_tag(), "think");
  sound.stop_thinking();
  EXPECT_TRUE(wait_until([&] { return stopped(starts("Think.mp3")[0]); }, WAIT_MS));
  EXPECT_EQ(sound.foreground_tag(), "");
}

TEST_F(SoundTest, SuccessReplacesThinkingAndLeavesTheAmbientAlone) {
  play_for("Done.mp3", 0.6);
  SoundManager sound(dir / "SFX");
  ASSERT_TRUE(ambient_playing(sound));
  sound.start_thinking();
  ASSERT_TRUE(wait_starts("Think.mp3", 1));
  ASSERT_TRUE(wait_held_foreground(sound));
  sound.play_success();
  ASSERT_TRUE(wait_starts("Done.mp3", 1));
  EXPECT_TRUE(stopped(starts("Think.mp3")[0]));
  // stop_thinking while the success sound plays stops nothing.
  sound.stop_thinking();
  EXPECT_EQ(sound.foreground_tag(), "done");
  ASSERT_TRUE(wait_until([&] { return ended(starts("Done.mp3")[0], "END"); }, WAIT_MS));
  pump(300);
  EXPECT_EQ(starts("Done.mp3").size(), 1u);  // once
  const auto hud = starts("HUD.mp3");
  EXPECT_EQ(hud.size(), 1u);  // the ambient never paused
  EXPECT_FALSE(stopped(hud[0]));
}

TEST_F(SoundTest, ErrorPausesTheAmbientAndResumesItAfterwards) {
  play_for("Error.mp3", 0.3);
  SoundManager sound(dir / "SFX");
  ASSERT_TRUE(ambient_playing(sound));
  sound.play_error();
  // The ambient player was terminated before the error sound started.
  EXPECT_TRUE(stopped(starts("HUD.mp3")[0]));
  ASSERT_TRUE(wait_starts("Error.mp3", 1));
  ASSERT_TRUE(wait_until([&] { return ended(starts("Error.mp3")[0], "END"); }, WAIT_MS));
  // Once the error sound has ended, the background starts again from the beginning.
  ASSERT_TRUE(wait_starts("HUD.mp3", 2));
  const auto log_events = events();
  const auto pos = [&](const std::string& kind, const std::string& pid) {
    return std::find_if(log_events.begin(), log_events.end(),
                        [&](const PlayerEvent& e) { return e.kind == kind && e.pid == pid; }) -
           log_events.begin();
  };
  EXPECT_LT(pos("END", starts("Error.mp3")[0].pid), pos("START", starts("HUD.mp3")[1].pid));
}

TEST_F(SoundTest, DisablingDuringTheErrorKillsItAndTheAmbientStaysOff) {
  play_for("Error.mp3", 5);
  SoundManager sound(dir / "SFX");
  ASSERT_TRUE(ambient_playing(sound));
  sound.play_error();
  ASSERT_TRUE(wait_starts("Error.mp3", 1));
  sound.set_enabled(false);
  EXPECT_TRUE(wait_until([&] { return stopped(starts("Error.mp3")[0]); }, WAIT_MS));
  pump(600);
  EXPECT_EQ(starts("HUD.mp3").size(), 1u);
  EXPECT_FALSE(sound.enabled());
  // Nothing new starts while off.
  sound.start_thinking();
  sound.play_success();
  sound.start_ambient();
  pump(300);
  EXPECT_TRUE(starts("Think.mp3").empty());
  EXPECT_TRUE(starts("Done.mp3").empty());
  // On again: the ambient restarts; the stopped effect is not replayed.
  sound.set_enabled(true);
  ASSERT_TRUE(wait_starts("HUD.mp3", 2));
  EXPECT_EQ(starts("Error.mp3").size(), 1u);
}

TEST_F(SoundTest, VolumeChangeRestartsThinkingButNotTheSuccessSound) {
  env.set("OSTREL_PLATFORM", "Darwin");
  play_for("Done.mp3", 1.5);
  SoundManager sound(dir / "SFX");
  sound.start_thinking();
  ASSERT_TRUE(wait_starts("Think.mp3", 1));
  ASSERT_TRUE(wait_held_foreground(sound));
  sound.set_volume(0.5);
  ASSERT_TRUE(wait_starts("Think.mp3", 2));
  EXPECT_TRUE(stopped(starts("Think.mp3")[0]));
  EXPECT_EQ(starts("Think.mp3")[1].args[1], "0.41");  // 0.5 x 0.82
  sound.play_success();
  ASSERT_TRUE(wait_starts("Done.mp3", 1));
  sound.set_volume(0.3);
  pump(300);
  EXPECT_EQ(starts("Done.mp3").size(), 1u);
  EXPECT_FALSE(stopped(starts("Done.mp3")[0]));
  EXPECT_DOUBLE_EQ(sound.get_volume(), 0.3);
}

TEST_F(SoundTest, VolumeChangeRestartsTheAmbientFromTheBeginning) {
  SoundManager sound(dir / "SFX");
  ASSERT_TRUE(ambient_playing(sound));
  sound.set_volume(0.5);
  ASSERT_TRUE(wait_starts("HUD.mp3", 2));
  EXPECT_TRUE(stopped(starts("HUD.mp3")[0]));
  EXPECT_EQ(starts("HUD.mp3")[1].args[2], "16384");
}

TEST_F(SoundTest, StopAllKillsEveryPlayerAndSilencesTheManager) {
  SoundManager sound(dir / "SFX");
  sound.start_ambient();
  sound.start_thinking();
  ASSERT_TRUE(wait_starts("HUD.mp3", 1));
  ASSERT_TRUE(wait_starts("Think.mp3", 1));
  ASSERT_TRUE(wait_held_ambient(sound));
  ASSERT_TRUE(wait_held_foreground(sound));
  EXPECT_EQ(sound.known_process_count(), 2u);
  sound.stop_all();
  EXPECT_TRUE(stopped(starts("HUD.mp3")[0]));
  EXPECT_TRUE(stopped(starts("Think.mp3")[0]));
  EXPECT_EQ(sound.known_process_count(), 0u);
  EXPECT_FALSE(sound.enabled());
  EXPECT_EQ(sound.foreground_tag(), "");
  pump(500);
  EXPECT_EQ(starts("HUD.mp3").size(), 1u);
  EXPECT_EQ(starts("Think.mp3").size(), 1u);
}

// A player that does not act on SIGTERM (stuck on a failing output), writing START as the fake
// player does and then spinning.
void write_stubborn_player(const std::filesystem::path& path, const std::filesystem::path& log) {
  write_text(path,
             "#!/bin/sh\necho \"START $$ $*\" >> '" + log.string() + "'\ntrap '' TERM\nwhile :; do sleep 0.05; done\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST_F(SoundTest, PlayerThatIgnoresTermIsKilledAtOnce) {
  write_stubborn_player(dir / "bin" / "mpg123", log);
  SoundManager sound(dir / "SFX");
  sound.start_thinking();
  ASSERT_TRUE(wait_starts("Think.mp3", 1));
  ASSERT_TRUE(wait_held_foreground(sound));
  const pid_t pid = std::stoi(starts("Think.mp3")[0].pid);
  sound.stop_thinking();
  // SIGKILL, no grace period: the player is gone (reaped) when the call returns.
  EXPECT_NE(::kill(pid, 0), 0);
}

// Each play is bounded by the file's length and a margin: a player that hangs on a real sound
// is ended a little after the sound's end, never before it.
TEST_F(SoundTest, AHungPlayerIsEndedAfterTheSoundsLength) {
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::filesystem::copy_file(std::filesystem::path(source) / "SFX" / "Error.mp3", dir / "SFX" / "Error.mp3",
                             std::filesystem::copy_options::overwrite_existing);
  const std::optional<double> length = sound_file_seconds(dir / "SFX" / "Error.mp3");
  ASSERT_TRUE(length.has_value());
  write_stubborn_player(dir / "bin" / "mpg123", log);
  SoundManager sound(dir / "SFX");
  QElapsedTimer timer;
  timer.start();
  sound.play_error();
  ASSERT_TRUE(wait_starts("Error.mp3", 1));
  const pid_t pid = std::stoi(starts("Error.mp3")[0].pid);
  EXPECT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0; }, 10000));
  EXPECT_GE(timer.elapsed(), static_cast<qint64>(*length * 1000));
  // The background comes back after the error sound, as after one that ended by itself.
  EXPECT_TRUE(wait_starts("HUD.mp3", 1));
}

TEST(SoundLength, ReadFromTheFilesFrames) {
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path sfx = std::filesystem::path(source) / "SFX";
  // The shipped sounds, against their lengths as sox reports them.
  const std::pair<const char*, double> shipped[] = {
      {"HUD.mp3", 8.072}, {"Think.mp3", 2.063}, {"Done.mp3", 0.731}, {"Error.mp3", 0.548}};
  for (const auto& [name, seconds] : shipped) {
    const std::optional<double> length = sound_file_seconds(sfx / name);
    ASSERT_TRUE(length.has_value()) << name;
    EXPECT_NEAR(*length, seconds, 0.06) << name;
  }
  // A leading ID3v2 tag is skipped; a trailing ID3v1 tag ends the scan.
  const std::string frames = read_text(sfx / "Error.mp3");
  std::string tagged("ID3\x03\x00\x00\x00\x00\x00\x05", 10);
  tagged += std::string(5, 'x') + frames + "TAG" + std::string(125, ' ');
  EXPECT_NEAR(mpeg_audio_seconds(tagged).value_or(0), mpeg_audio_seconds(frames).value_or(-1), 1e-9);
  // Not audio at all, or nothing.
  EXPECT_FALSE(mpeg_audio_seconds("mp3").has_value());
  EXPECT_FALSE(mpeg_audio_seconds(std::string(5000, '\xff')).has_value());
  EXPECT_FALSE(mpeg_audio_seconds("").has_value());
  EXPECT_FALSE(sound_file_seconds(sfx / "no-such.mp3").has_value());
}

TEST_F(SoundTest, MissingFilesAndMissingPlayersPlayNothingQuietly) {
  std::filesystem::remove(dir / "SFX" / "HUD.mp3");
  {
    SoundManager sound(dir / "SFX");
    sound.start_ambient();  // no HUD.mp3: no background
    sound.play_success();   // the effects still play
    ASSERT_TRUE(wait_starts("Done.mp3", 1));
    EXPECT_TRUE(starts("HUD.mp3").empty());
  }
  // No player on the system: the workers end at once, effects stay on.
  env.set("PATH", (dir / "nothing").string());
  SoundManager sound(dir / "SFX");
  sound.start_thinking();
  // (The environment changes below only once no worker reads it any more.)
  ASSERT_TRUE(wait_until([&] { return sound.watcher_thread_count() == 0; }, WAIT_MS));
  EXPECT_TRUE(sound.enabled());
  EXPECT_EQ(sound.known_process_count(), 0u);
  EXPECT_EQ(sound.foreground_tag(), "");  // the worker left and cleared its tag
  // Windows: nothing plays.
  env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  env.set("OSTREL_PLATFORM", "Windows");
  sound.start_thinking();
  ASSERT_TRUE(wait_until([&] { return sound.watcher_thread_count() == 0; }, WAIT_MS));
  EXPECT_TRUE(starts("Think.mp3").empty());
  EXPECT_EQ(sound.foreground_tag(), "");
}

}  // namespace
}  // namespace ostrel::testing
