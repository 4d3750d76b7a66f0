// The conversation log, the UI state and its sounds, user activity, focus and the debug log.
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>
#include <stdexcept>

#include "ui/hud_test_support.h"

namespace ostrel::testing {
namespace {

// Reads the typed log back from the widget's document, so the tests see the text and colours the
// user would see. Sounds recorded while the window was being set up are cleared, and each test
// counts from zero.
class LogTest : public HudWindowTest {
 protected:
  // Every typed line of the log with the colour of its first character.
  std::vector<std::pair<std::string, std::string>> typed_lines() {
    std::vector<std::pair<std::string, std::string>> lines;
    for (QTextBlock block = find_part<QTextEdit>(ui.get(), "log_text")->document()->begin(); block.isValid();
         block = block.next()) {
      // A typed line ends with a newline, which leaves an empty block after the last one. Such a
      // block has no fragment to take a colour from.
      if (block.text().isEmpty()) continue;
      const QTextFragment first = block.begin().fragment();
      lines.emplace_back(block.text().toStdString(), first.charFormat().foreground().color().name().toStdString());
    }
    return lines;
  }
  void SetUp() override {
    HudWindowTest::SetUp();
    sound->clear();
  }
};

// The order of the style rules matters: the speaker prefix is looked at before the word "error",
// and that word is looked at before the default system colour.
TEST_F(LogTest, LinesAreTypedInTheStyleOfTheirClass) {
  struct Case {
    const char* line;
    const char* colour;
  };
  const Case cases[] = {
      {"Siz: merhaba", "#d0f0ee"},
      {"you: hello", "#d0f0ee"},
      {"OSTREL: Buyurun", "#00d4c0"},
      {"AI: tamam", "#00d4c0"},
      {"OSTREL: an error happened", "#00d4c0"},  // the assistant style wins over "error"
      {"ERR: baglanti yok", "#ff3344"},
      {"SYS: Some Error here", "#ff3344"},  // a system line with error in any case
      {"SYS: OSTREL hazır. Dinliyorum...", "#ffcc00"},
      {"plain text", "#ffcc00"},
  };
  for (const auto& c : cases) ui->write_log(c.line);
  ASSERT_TRUE(wait_typed(20000));
  const auto lines = typed_lines();
  // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
  // number.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].first, cases[i].line);
    EXPECT_EQ(lines[i].second, cases[i].colour) << cases[i].line;
  }
}

// A typed question that makes the model run a tool: THINKING from the session's echo of the
// line until the answer plays, through the end of the typing and the tool's end, with the tool
// named in the state line while it runs. The calls come from other threads, as the session's do.
TEST_F(LogTest, ATypedQuestionThinksUntilItsAnswerPlaysWhateverTheTyping) {
  WindowCallbacks callbacks;
  callbacks.on_text_command = [this](const std::string& text) { ui->write_log("Siz: " + text); };
  ui->install_callbacks(callbacks);
  ui->set_state("LISTENING");
  const std::string question(92, 'q');
  ui->input_bar()->entry()->setText(QString::fromStdString(question));
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return ui->state() == "THINKING"; }));
  EXPECT_EQ(sound->count("start_thinking"), 1);
  std::thread([this] {
    ui->show_tool_activity("shell_run");
    ui->set_state(SessionState::thinking);
  }).join();
  ASSERT_TRUE(wait_typed());
  QCoreApplication::sendPostedEvents(ui.get());
  EXPECT_EQ(ui->state(), "THINKING");
  EXPECT_EQ(canvas().status().state_line(wall_now()).toStdString(), "⚙ Komut çalışıyor…");
  // The tool ends: the session says LISTENING, but the question still waits for its answer.
  std::thread([this] {
    ui->show_tool_activity("");
    ui->set_state(SessionState::listening);
  }).join();
  QCoreApplication::sendPostedEvents(ui.get());
  EXPECT_EQ(ui->state(), "THINKING");
  EXPECT_EQ(canvas().status().state_line(wall_now()).toStdString(), "● Thinking");
  EXPECT_EQ(sound->count("stop_thinking"), 0);
  ui->set_state("SPEAKING");
  EXPECT_EQ(sound->count("stop_thinking"), 1);
  ui->set_state("LISTENING");
  EXPECT_EQ(ui->state(), "LISTENING");
  EXPECT_EQ(sound->count("start_thinking"), 2);  // the session's THINKING asked the loop again
}

// A tool that runs while the previous answer's audio ends: the end of playback (LISTENING) and
// the end of the log's typing leave the tool's THINKING in place.
TEST_F(LogTest, AToolAtWorkShowsThinkingUntilItEnds) {
  ui->set_state("SPEAKING");
  ui->show_tool_activity("get_calendar_events");
  QCoreApplication::sendPostedEvents(ui.get());
  EXPECT_EQ(ui->state(), "SPEAKING");  // the answer still plays
  ui->set_state("LISTENING");
  ui->write_log("SYS: bilgi");
  ASSERT_TRUE(wait_typed());
  EXPECT_EQ(ui->state(), "THINKING");
  EXPECT_EQ(canvas().status().state_line(wall_now()).toStdString(), "⚙ Takvim okunuyor…");
  ui->show_tool_activity("");
  QCoreApplication::sendPostedEvents(ui.get());
  EXPECT_EQ(ui->state(), "LISTENING");
  EXPECT_EQ(sound->count("start_thinking"), 1);
  EXPECT_EQ(sound->count("stop_thinking"), 1);
}

// The record of a spoken turn, logged when the turn completes, is no new question: no THINKING
// and no thinking sound, whether the answer is still playing or has played.
TEST_F(LogTest, TheRecordOfASpokenTurnDoesNotThink) {
  for (const char* state : {"SPEAKING", "LISTENING"}) {
    SCOPED_TRACE(state);
    ui->set_state(state);
    sound->clear();
    ui->write_log("Siz: yarın hava nasıl olacak");
    ui->write_log("OSTREL: Yarın İstanbul'da hava güneşli.");
    EXPECT_EQ(ui->state(), state);
    ASSERT_TRUE(wait_typed());
    EXPECT_EQ(ui->state(), state);
    EXPECT_EQ(sound->count("start_thinking"), 0);
  }
}

// A typed question nobody answers stops waiting after 30 s.
TEST_F(LogTest, AnUnansweredQuestionStopsWaiting) {
  WindowCallbacks callbacks;
  callbacks.on_text_command = [this](const std::string& text) { ui->write_log("Siz: " + text); };
  ui->install_callbacks(callbacks);
  ui->set_state("LISTENING");
  ui->input_bar()->entry()->setText(QStringLiteral("saat kaç"));
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return ui->state() == "THINKING"; }));
  later(27.0);
  pump(1200);
  EXPECT_EQ(ui->state(), "THINKING");
  later(3.0);
  EXPECT_TRUE(wait_until([&] { return ui->state() == "LISTENING"; }, 3000));
}

// Live captions show under the log as the transcription arrives, the user's words then the
// answer's, and give way to the typed exchange when the turn ends.
TEST_F(LogTest, LiveCaptionsShowUntilTheTurnEnds) {
  std::thread([this] { ui->show_transcription("yarın hava nasıl", ""); }).join();
  QCoreApplication::sendPostedEvents(ui.get());
  EXPECT_EQ(ui->conversation_log()->caption_text().toStdString(), "Siz: yarın hava nasıl");
  std::thread([this] { ui->show_transcription("yarın hava nasıl", "Yarın <güneşli>"); }).join();
  QCoreApplication::sendPostedEvents(ui.get());
  EXPECT_EQ(ui->conversation_log()->caption_text().toStdString(), "Siz: yarın hava nasıl\nOSTREL: Yarın <güneşli>");
  EXPECT_TRUE(ui->conversation_log()->pending_lines().isEmpty());  // nothing typed yet
  std::thread([this] {
    ui->show_transcription("", "");
    ui->write_log("Siz: yarın hava nasıl");
  }).join();
  QCoreApplication::sendPostedEvents(ui.get());
  EXPECT_TRUE(ui->conversation_log()->caption_text().isEmpty());
  // A long answer shows its end.
  const std::string long_answer = std::string(300, 'a') + " son kelime";
  ui->show_transcription("", long_answer);
  QCoreApplication::sendPostedEvents(ui.get());
  const std::string shown = ui->conversation_log()->caption_text().toStdString();
  EXPECT_NE(shown.find("son kelime"), std::string::npos);
  EXPECT_LT(shown.size(), 260u);
}

TEST_F(LogTest, MuteShowsMutedInPlaceOfListening) {
  ui->set_state("LISTENING");
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_F4);
  EXPECT_EQ(canvas().status().visible_state(), "MUTED");
  EXPECT_EQ(canvas().status().orb_rgb(), (Rgb{200, 30, 80}));
  EXPECT_EQ(state_badge_text("MUTED").toStdString(), "MUTED");
  EXPECT_EQ(canvas().status().state_line(wall_now()).toStdString(), "● Muted");
  // What the assistant does still shows while muted.
  ui->set_state("SPEAKING");
  EXPECT_EQ(canvas().status().visible_state(), "SPEAKING");
  ui->set_state("LISTENING");
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_F4);
  EXPECT_EQ(canvas().status().visible_state(), "LISTENING");
}

// The return to LISTENING at the end of typing must not cut off speech: a system line that
// finishes while the assistant speaks leaves SPEAKING alone.
TEST_F(LogTest, TypingEndWhileSpeakingKeepsTheState) {
  ui->set_state("SPEAKING");
  ui->write_log("SYS: bilgi");
  ASSERT_TRUE(wait_typed());
  EXPECT_EQ(ui->state(), "SPEAKING");
  EXPECT_TRUE(canvas().status().speaking());
}

TEST_F(LogTest, ErrorLineHoldsTheErrorStateAndAddsADebugEntry) {
  ui->set_state("LISTENING");
  sound->clear();
  ui->write_log("ERR: OSTREL baglantisi kesildi");
  EXPECT_EQ(ui->state(), "ERROR");
  EXPECT_EQ(sound->count("play_error"), 1);
  ASSERT_TRUE(wait_typed());
  EXPECT_EQ(ui->state(), "ERROR");  // within the hold
  const std::vector<std::string> debug = debug_log_lines(ui.get());
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find("] ERROR: ERR: OSTREL baglantisi kesildi"), std::string::npos);
  EXPECT_EQ(debug_line_colour(ui.get(), 0), qcolor(C_RED));

  // A second error line: still one error sound (the state did not change).
  ui->write_log("OSTREL: bir error oldu");
  EXPECT_EQ(sound->count("play_error"), 1);
  ASSERT_TRUE(wait_typed());

  // The hold lasts 8 s from the last error line; then the state before it comes back by
  // itself (no typing needed).
  later(6.0);
  pump(1200);
  EXPECT_EQ(ui->state(), "ERROR");
  later(2.0);
  EXPECT_TRUE(wait_until([&] { return ui->state() == "LISTENING"; }, 3000));

  // An error the session reports itself stays until the session says otherwise.
  ui->write_log("ERR: OSTREL baglantisi kesildi");
  ui->set_state("ERROR");
  later(9.0);
  pump(1200);
  EXPECT_EQ(ui->state(), "ERROR");
}

// THINKING is passed to the sound manager each time it is set, while the error sound depends on a
// change of state and plays once for two calls.
TEST_F(LogTest, StateChangesDriveTheSounds) {
  ui->set_state("THINKING");
  ui->set_state("THINKING");
  EXPECT_EQ(sound->count("start_thinking"), 2);  // the manager ignores the second start
  ui->set_state("SPEAKING");
  EXPECT_TRUE(canvas().status().speaking());
  EXPECT_EQ(sound->count("stop_thinking"), 1);
  ui->set_state("ERROR");
  ui->set_state("ERROR");
  EXPECT_EQ(sound->count("play_error"), 1);
  EXPECT_FALSE(canvas().status().speaking());
  ui->set_state("NO_SUCH_STATE");  // accepted as it is
  EXPECT_EQ(ui->state(), "NO_SUCH_STATE");
  EXPECT_EQ(canvas().status().state, "NO_SUCH_STATE");
  // An unknown name falls back to the default orb green and the primary colour instead of failing.
  EXPECT_EQ(canvas().status().orb_rgb(), (Rgb{0, 255, 136}));
  EXPECT_EQ(state_color(canvas().status().visible_state()).toStdString(), C_PRI);
  // Still 1: neither the move to ERROR nor the one to the unknown state asked for another stop.
  EXPECT_EQ(sound->count("stop_thinking"), 1);
}

TEST_F(LogTest, StateColoursAndBadges) {
  // No key configured: the session waits for the setup screen, which is said as such, not as
  // a connection being made (nor in the red of a failure).
  ASSERT_FALSE(ui->api_key_ready());
  EXPECT_EQ(state_badge_text(canvas().status().visible_state()).toStdString(), "KEY NEEDED");
  EXPECT_EQ(state_color(canvas().status().visible_state()).toStdString(), C_PRI);
  EXPECT_EQ(canvas().status().state_line(wall_now()).toStdString(), "● API anahtarı gerekli");
  const std::pair<const char*, const char*> badges[] = {
      {"LISTENING", "ONLINE"}, {"SPEAKING", "ONLINE"},         {"THINKING", "ONLINE"}, {"ERROR", "ERROR"},
      {"PAUSED", "ONLINE"},    {"INITIALISING", "CONNECTING"}, {"MUTED", "MUTED"},     {"SETUP", "KEY NEEDED"}};
  for (const auto& [state, badge] : badges) EXPECT_EQ(state_badge_text(state).toStdString(), badge);
  ui->set_state("LISTENING");
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_F5);
  EXPECT_EQ(canvas().status().visible_state(), "PAUSED");
  EXPECT_EQ(state_color(canvas().status().visible_state()).toStdString(), C_HINT);
  EXPECT_EQ(canvas().status().orb_rgb(), (Rgb{30, 60, 55}));
}

// The clock starts before write_log(), so it covers the first character too. 60 characters have 59
// gaps, which gives at least 413 ms.
TEST_F(LogTest, TypingTakesSevenMillisecondsPerCharacter) {
  const std::string line = "SYS: " + std::string(55, 'x');  // 60 characters
  QElapsedTimer timer;
  timer.start();
  ui->write_log(line);
  // The first character is typed at once, the rest by the timer.
  EXPECT_EQ(ui->conversation_log()->text().toStdString(), "S");
  ASSERT_TRUE(wait_typed());
  // Timers never fire early: 59 gaps of 7 ms at the least (the upper end is not checked).
  EXPECT_GE(timer.elapsed(), 59 * 7);
  EXPECT_EQ(ui->conversation_log()->text().toStdString(), line + "\n");
}

TEST_F(LogTest, LinesNeverInterleaveAndKeepTheirOrder) {
  ui->write_log("SYS: birinci");
  ui->write_log("SYS: ikinci");
  // The microphone sign takes two UTF-16 units in a QString, so this line would come out damaged
  // if the typing lost one half of it.
  ui->write_log("SYS: üçüncü İ ə 🎙");
  ASSERT_TRUE(wait_typed());
  EXPECT_EQ(ui->conversation_log()->text().toStdString(), "SYS: birinci\nSYS: ikinci\nSYS: üçüncü İ ə 🎙\n");
}

// Order is promised within a thread and not between threads, so each thread numbers its own lines
// and the check follows six separate counters.
TEST_F(LogTest, LinesPostedFromManyThreadsArriveInPostingOrder) {
  constexpr int threads = 6;
  constexpr int per_thread = 25;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([this, t] {
      for (int n = 0; n < per_thread; ++n) ui->write_log("SYS: t" + std::to_string(t) + " n" + std::to_string(n));
    });
  }
  // After the joins every call has been posted, so the 150 lines can be counted without a race.
  for (auto& w : workers) w.join();
  // Nothing has reached the window yet: the calls were posted.
  EXPECT_TRUE(ui->conversation_log()->pending_lines().empty());
  // Delivers the window's posted events and runs no timers, so the lines are still waiting in the
  // log when they are read.
  QCoreApplication::sendPostedEvents(ui.get());
  std::vector<std::string> order;
  for (const QString& queued : ui->conversation_log()->pending_lines()) order.push_back(queued.toStdString());
  ASSERT_EQ(order.size(), static_cast<size_t>(threads * per_thread));
  // Each thread's lines in the order it wrote them.
  std::vector<int> next(threads, 0);
  for (const std::string& line : order) {
    // In "SYS: t3 n12" the character at index 6 is the thread's digit. This works for up to ten
    // threads.
    const int t = line[6] - '0';
    EXPECT_EQ(line, "SYS: t" + std::to_string(t) + " n" + std::to_string(next[t])) << line;
    ++next[t];
  }
}

// set_state() and mark_user_activity() take effect before they return when called on the UI
// thread. The debug, focus and success sound calls wait for the event loop even there, so a caller
// cannot read their result straight away.
TEST_F(LogTest, EntryPointsOnTheUiThreadRunAtOnceExceptThePostedOnes) {
  ui->set_state("LISTENING");
  EXPECT_EQ(ui->state(), "LISTENING");
  ui->mark_user_activity(true);
  EXPECT_TRUE(canvas().status().user_speaking);
  ui->mark_user_activity(false);
  EXPECT_FALSE(canvas().status().user_speaking);

  ui->write_debug("bir not");
  ui->focus_panel("time", 5200);
  ui->play_success_sfx();
  EXPECT_TRUE(debug_log_lines(ui.get()).empty());
  EXPECT_EQ(canvas().panels().focus().section, "");
  EXPECT_EQ(sound->count("play_success"), 0);
  QCoreApplication::sendPostedEvents(ui.get());
  EXPECT_EQ(debug_log_lines(ui.get()).size(), 1u);
  EXPECT_EQ(canvas().panels().focus().section, "time");
  // The duration is given in milliseconds and kept as a wall clock deadline: 5200 becomes now +
  // 5.2 s. The tolerance covers the time the test itself takes.
  EXPECT_NEAR(canvas().panels().focus().until, wall_now() + 5.2, 0.3);
  EXPECT_EQ(sound->count("play_success"), 1);
}

// The same two calls that act at once on the UI thread are queued when they come from another one.
// The join proves they have returned, and the state is still the initial one.
TEST_F(LogTest, CallsFromOtherThreadsArePosted) {
  std::thread([this] {
    ui->set_state("SPEAKING");
    ui->mark_user_activity(true);
  }).join();
  EXPECT_EQ(ui->state(), "INITIALISING");
  QCoreApplication::sendPostedEvents(ui.get());
  EXPECT_EQ(ui->state(), "SPEAKING");
  EXPECT_TRUE(canvas().status().user_speaking);
}

TEST_F(LogTest, FocusPanelTrimsLowersAndHasAFloor) {
  ui->focus_panel("  Weather ", 300);
  QCoreApplication::sendPostedEvents(ui.get());
  EXPECT_EQ(canvas().panels().focus().section, "weather");
  // The requested 300 ms is raised to the floor of 0.8 s. The tolerance of 0.3 is smaller than the
  // 0.5 between them, so an unraised value would fail.
  EXPECT_NEAR(canvas().panels().focus().until, wall_now() + 0.8, 0.3);
  // A name that is blank after trimming is ignored and does not clear the focus already set.
  ui->focus_panel("   ", 3000);
  ui->focus_panel("", 3000);
  QCoreApplication::sendPostedEvents(ui.get());
  EXPECT_EQ(canvas().panels().focus().section, "weather");
}

// With the frame timer stopped, frames advance just where the test asks. The deadline is looked at
// in advance_frame(): 0.85 s is within the hold and 0.95 s is past it.
TEST_F(LogTest, UserActivityEndsAtItsDeadline) {
  ui->canvas()->stop_frames();
  ui->mark_user_activity(true);
  canvas().advance_frame();
  EXPECT_TRUE(canvas().status().user_speaking);
  later(0.85);  // the hold is 0.9 s
  canvas().advance_frame();
  EXPECT_TRUE(canvas().status().user_speaking);
  later(0.1);
  canvas().advance_frame();
  EXPECT_FALSE(canvas().status().user_speaking);
}

// Runs of spaces, tabs and newlines become one space, the level is put in capitals, and an empty
// level counts as INFO.
TEST_F(LogTest, DebugLogCleansCapsAndRenders) {
  // Before any entry the debug area says there is none.
  EXPECT_EQ(debug_log_text(ui.get()), "Henüz not edilebilir hata yok.");
  ui->write_debug("  satır\n  ikinci\t\tparça  ", "warn");
  ui->write_debug(" \n\t ", "ERROR");  // nothing left after cleaning: dropped
  ui->write_debug("seviyesiz", "");
  QCoreApplication::sendPostedEvents(ui.get());
  std::vector<std::string> lines = debug_log_lines(ui.get());
  ASSERT_EQ(lines.size(), 2u);
  const std::string first = lines[0];
  // "[HH:MM:SS] WARN: satır ikinci parça"
  ASSERT_EQ(first.size(), std::string("[00:00:00] WARN: satır ikinci parça").size());
  EXPECT_EQ(first[0], '[');
  EXPECT_EQ(first[3], ':');
  EXPECT_EQ(first[6], ':');
  // The bracket and the eight characters of the time fill indexes 0 to 8, so the part that does
  // not depend on the clock starts at 9.
  EXPECT_EQ(first.substr(9), "] WARN: satır ikinci parça");
  EXPECT_EQ(debug_line_colour(ui.get(), 0), qcolor(C_GOLD));
  EXPECT_EQ(lines[1].substr(9), "] INFO: seviyesiz");
  EXPECT_EQ(debug_line_colour(ui.get(), 1), qcolor(C_TEXT));

  // The newest 160 entries are kept.
  for (int n = 1; n <= 161; ++n) ui->write_debug("not " + std::to_string(n), n == 161 ? "ERROR" : "INFO");
  QCoreApplication::sendPostedEvents(ui.get());
  lines = debug_log_lines(ui.get());
  ASSERT_EQ(lines.size(), 160u);
  EXPECT_EQ(lines.front().substr(9), "] INFO: not 2");  // the two above and "not 1" went
  EXPECT_EQ(lines.back().substr(9), "] ERROR: not 161");
  EXPECT_EQ(debug_line_colour(ui.get(), 159), qcolor(C_RED));
  EXPECT_EQ(debug_line_colour(ui.get(), 0), qcolor(C_TEXT));
}

// ---------------------------------------------------------------- input bar

class InputBarTest : public HudWindowTest {
 protected:
  // The callbacks just record what they are given, along with the thread they ran on. They run on
  // background threads, so the records are written and read under the lock.
  void SetUp() override {
    HudWindowTest::SetUp();
    WindowCallbacks callbacks;
    callbacks.on_text_command = [this](std::string text) {
      std::lock_guard<std::mutex> guard(lock);
      texts.push_back(text);
      callback_threads.insert(std::this_thread::get_id());
    };
    callbacks.on_stop_command = [this] {
      std::lock_guard<std::mutex> guard(lock);
      ++stops;
      callback_threads.insert(std::this_thread::get_id());
    };
    ui->install_callbacks(callbacks);
  }
  // The key press is handled before keyClick() returns, so a test can look at the entry directly
  // afterwards. What the callback receives arrives later and has to be waited for.
  void submit(const QString& text) {
    ui->input_bar()->entry()->setText(text);
    QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Return);
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> guard(lock);
    return texts;
  }
  int stop_count() {
    std::lock_guard<std::mutex> guard(lock);
    return stops;
  }
  std::vector<std::string> queued_lines() {
    std::vector<std::string> lines;
    for (const QString& q : ui->conversation_log()->pending_lines()) lines.push_back(q.toStdString());
    return lines;
  }

  std::mutex lock;
  std::vector<std::string> texts;
  int stops = 0;
  std::set<std::thread::id> callback_threads;
};

TEST_F(InputBarTest, StopWordsCutTheAudioAndNeverReachTheModel) {
  struct Case {
    const char* typed;
    bool stop;
  };
  const Case cases[] = {
      {"  Sus  ", true},     {"STOP", true}, {"SESSIZ", true},
      {"dur", true},         {"kes", true},  {"SESSİZ", true},  // folded: the dotted capital İ is an i
      {"sus lütfen", false},
  };
  int expected_stops = 0;
  std::vector<std::string> expected_texts;
  for (const auto& c : cases) {
    submit(QString::fromUtf8(c.typed));
    EXPECT_TRUE(ui->input_bar()->entry()->text().isEmpty()) << c.typed;
    if (c.stop) {
      ++expected_stops;
      EXPECT_EQ(queued_lines().back(), "SYS: ⏹ Ses kesildi.") << c.typed;
    } else {
      expected_texts.push_back(QString::fromUtf8(c.typed).trimmed().toStdString());
    }
  }
  ASSERT_TRUE(wait_until([&] { return stop_count() == expected_stops && sent().size() == expected_texts.size(); }));
  EXPECT_EQ(sent(), expected_texts);  // in the order typed
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(callback_threads.count(std::this_thread::get_id()), 0u);  // never on the UI thread
}

// The stop button, F6 anywhere, and Space where it would type nothing cut the answer as a stop
// word does; Space in a bar with text in it, or on a button, keeps its own meaning.
TEST_F(InputBarTest, StopKeyAndButtonCutTheAnswerLikeAStopWord) {
  QLineEdit* entry = ui->input_bar()->entry();
  struct Case {
    const char* what;
    std::function<void()> act;
    bool stops;
  };
  const Case cases[] = {
      {"F6 in the bar with text",
       [&] {
         entry->setText("yarım");
         QTest::keyClick(entry, Qt::Key_F6);
       },
       true},
      {"Space in the bar with text", [&] { QTest::keyClick(entry, Qt::Key_Space); }, false},
      {"Space in the empty bar",
       [&] {
         entry->clear();
         QTest::keyClick(entry, Qt::Key_Space);
       },
       true},
      {"Shift+Space in the empty bar", [&] { QTest::keyClick(entry, Qt::Key_Space, Qt::ShiftModifier); }, false},
      {"a click on the stop button", [&] { QTest::mouseClick(find_part(ui.get(), "stop_btn"), Qt::LeftButton); }, true},
      {"Space on the mute button",
       [&] {
         auto* mute = find_part(ui.get(), "mute_btn");
         mute->setFocus();
         QTest::keyClick(mute, Qt::Key_Space);
       },
       false},
  };
  int expected = 0;
  for (const auto& c : cases) {
    const std::size_t queued_before = queued_lines().size();
    c.act();
    if (c.stops) {
      ++expected;
      ASSERT_GT(queued_lines().size(), queued_before) << c.what;
      EXPECT_EQ(queued_lines().back(), "SYS: ⏹ Ses kesildi.") << c.what;
    }
    ASSERT_TRUE(wait_until([&] { return stop_count() == expected; })) << c.what;
  }
  pump(50);
  EXPECT_EQ(stop_count(), expected);
  EXPECT_EQ(entry->text(), " ") << "Space typed into the bar where it does not stop";
  EXPECT_TRUE(ui->muted()) << "Space on the mute button pressed it";
  EXPECT_TRUE(sent().empty());
}

// Commands reach the session on background threads one after the other, in the order typed,
// while the window goes on: the first command holds its thread, the others are submitted behind
// it and wait for their turn instead of overtaking it.
TEST_F(InputBarTest, CommandsReachTheSessionInTheOrderTypedWithoutBlockingTheWindow) {
  std::mutex order_lock;
  std::condition_variable released_cv;
  bool released = false;
  std::vector<std::string> order;
  const auto record = [&](const std::string& event) {
    std::lock_guard<std::mutex> guard(order_lock);
    order.push_back(event);
  };
  const auto recorded = [&] {
    std::lock_guard<std::mutex> guard(order_lock);
    return order;
  };
  // Declared after the lock, the condition variable and the flag it refers to, so it is destroyed
  // before them.
  struct Release {  // a failed assertion must not leave the first command's thread waiting
    std::mutex& lock;
    std::condition_variable& cv;
    bool& flag;
    void operator()() {
      {
        // The flag is set under the lock the waiter uses, so the wake-up cannot slip in between
        // its check and its wait.
        std::lock_guard<std::mutex> guard(lock);
        flag = true;
      }
      cv.notify_all();
    }
    ~Release() { (*this)(); }
  } release{order_lock, released_cv, released};

  WindowCallbacks callbacks;
  callbacks.on_text_command = [&](std::string text) {
    // Recorded before the wait begins, which lets the test know that the first command is now
    // holding its thread. record() has released the lock by the time the next lines take it.
    record("text:" + text);
    if (text == "birinci") {
      std::unique_lock<std::mutex> guard(order_lock);
      // The condition is tested again at each wake-up, and a release that came earlier lets the
      // command straight through.
      released_cv.wait(guard, [&] { return released; });
    }
  };
  callbacks.on_stop_command = [&] { record("stop"); };
  // Replaces the callbacks the fixture installed, so nothing reaches its lists in this test.
  ui->install_callbacks(callbacks);

  std::vector<std::string> expected{"text:birinci"};
  submit("birinci");
  ASSERT_TRUE(wait_until([&] { return recorded().size() == 1; }));
  for (int n = 0; n < 20; ++n) {
    // Stops fall at n = 3, 10 and 17, in between ordinary lines, to show that a stop keeps its
    // place in the queue too.
    const bool stop = n % 7 == 3;
    const std::string typed = stop ? "sus" : "satır " + std::to_string(n);
    submit(QString::fromStdString(typed));
    EXPECT_TRUE(ui->input_bar()->entry()->text().isEmpty());
    expected.push_back(stop ? "stop" : "text:" + typed);
  }
  // Gives a command that wrongly ran ahead time to show itself; without the pause the next check
  // could pass too early.
  pump(150);
  EXPECT_EQ(recorded(), std::vector<std::string>{"text:birinci"});  // nothing overtook the first
  release();
  ASSERT_TRUE(wait_until([&] { return recorded().size() == expected.size(); }));
  EXPECT_EQ(recorded(), expected);
}

// An exception thrown by the session's callback must stay within that one command. The second line
// shows that the queue is still being worked through.
TEST_F(InputBarTest, AFailingCallbackEndsNeitherTheProcessNorTheLaterCommands) {
  std::mutex got_lock;
  std::vector<std::string> got;
  WindowCallbacks callbacks;
  callbacks.on_text_command = [&](std::string text) {
    {
      std::lock_guard<std::mutex> guard(got_lock);
      got.push_back(text);
    }
    if (text == "patla") throw std::runtime_error("session refused the line");
  };
  ui->install_callbacks(callbacks);
  submit("patla");
  submit("sonraki");
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> guard(got_lock);
    return got.size() == 2;
  }));
  std::lock_guard<std::mutex> guard(got_lock);
  EXPECT_EQ(got, (std::vector<std::string>{"patla", "sonraki"}));
}

// A refused line stays in the entry, so the user need not type it again. After the second F5 the
// same text is sent by a key press alone, and it arrives once.
TEST_F(InputBarTest, PausedRefusesAndKeepsTheText) {
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_F5);
  submit("merhaba");
  EXPECT_EQ(ui->input_bar()->entry()->text().toStdString(), "merhaba");
  EXPECT_EQ(queued_lines().back(), "SYS: OSTREL duraklatılmış durumda. Devam etmek için pause'u kapat.");
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_F5);
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Enter);  // keypad Enter submits too
  EXPECT_TRUE(ui->input_bar()->entry()->text().isEmpty());
  ASSERT_TRUE(wait_until([&] { return sent().size() == 1; }));
  EXPECT_EQ(sent()[0], "merhaba");
}

// The spaces and the tab remain as typed: the entry is neither trimmed nor cleared. The short
// pause gives a command sent by mistake time to arrive.
TEST_F(InputBarTest, BlankInputDoesNothing) {
  submit("   \t ");
  EXPECT_EQ(ui->input_bar()->entry()->text().toStdString(), "   \t ");
  EXPECT_TRUE(queued_lines().empty());
  pump(50);
  EXPECT_TRUE(sent().empty());
}

// The window does not echo the user's line into the log, so whoever handles the command has to
// write it there if it is to be seen.
TEST_F(InputBarTest, SendButtonSubmitsAndTheWindowLogsNothingItself) {
  ui->input_bar()->entry()->setText("hava nasıl");
  QTest::mouseClick(ui->input_bar()->send_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return sent().size() == 1; }));
  EXPECT_EQ(sent()[0], "hava nasıl");
  EXPECT_TRUE(queued_lines().empty());
}

// Empty callbacks are allowed. The entry is cleared as if the line had been sent, and the stop
// word still writes its message, since the window adds that line itself.
TEST_F(InputBarTest, WithoutCallbacksTheTextIsDropped) {
  ui->install_callbacks({});
  submit("merhaba");
  submit("sus");
  EXPECT_TRUE(ui->input_bar()->entry()->text().isEmpty());
  EXPECT_EQ(queued_lines(), std::vector<std::string>{"SYS: ⏹ Ses kesildi."});
}

}  // namespace
}  // namespace ostrel::testing
