#include <algorithm>
// The HUD window and the voice session together, as the program runs them: the real OstrelUI
// (offscreen) on the main thread, run_session(window) on a session thread of its own, the real
// Live client against the fake Live server, PortAudio on the ALSA file route, and a stored key.
//
// The session thread never ends (the supervisor loops until the process goes, as in the
// program), so this binary has a main of its own that ends the process with the tests' status
// without tearing the window down under the running session.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/text.h"
#include "session/runner.h"
#include "session/session_config.h"
#include "session/tool_catalogue.h"
#include "store/app_config.h"
#include "store/memory_manager.h"
#include "ui/card_contents.h"
#include "ui/hud_test_support.h"
#include "session/window_session_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::pump;
using ostrel::testing::RecordingSound;
using ostrel::testing::wait_until;

constexpr char API_KEY[] = "AIza-test+key/42";

std::size_t count_frames(const FakeLiveConnection& c, const char* member) {
  std::size_t n = 0;
  for (const auto& f : c.frames()) n += f.has(member);
  return n;
}

std::size_t count_audio_chunks(const FakeLiveConnection& c) {
  std::size_t n = 0;
  for (const auto& f : c.frames()) n += f.is_audio_chunk();
  return n;
}

// Types the text into the widget key by key; letters outside ASCII (ç, ı, ş) arrive as key
// events carrying their text, as an input method delivers them.
void type_text(QWidget* widget, const QString& text) {
  for (const QChar ch : text) {
    if (ch.unicode() < 0x80) {
      QTest::keyClick(widget, ch.toLatin1());
    } else {
      QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
  }
}

TEST(WindowAndSession, TheWindowDrivesTheSessionAndShowsWhatTheServerSays) {
  WindowSessionOptions options;
  options.prompt = "Sen OSTREL'sin. Kısa konuş.";
  options.api_key = API_KEY;
  const WindowSession session = open_window_session(options);
  FakeLiveServer* server = session.server;
  RecordingSound* sound = session.sound;
  OstrelUI* ui = session.ui;
  ASSERT_EQ(ui->setup_screen(), nullptr) << "a stored key opens the gate at once";
  std::thread([ui] { run_session(*ui); }).detach();

  const auto log_has = [ui](const std::string& line) {
    return ui->conversation_log()->text().contains(QString::fromStdString(line));
  };
  const auto typed_out = [ui] { return !ui->conversation_log()->busy(); };

  // The connection: the key travels percent-encoded in the query, the setup comes first.
  std::optional<FakeLiveConnection> found = wait_window_connection(*server, 0);
  ASSERT_TRUE(found);
  FakeLiveConnection c = *found;
  EXPECT_NE(c.target().find("?key=" + percent_encode(API_KEY)), std::string::npos) << c.target();
  ASSERT_TRUE(wait_frame(c, [](const RecordedFrame&) { return true; }));
  const RecordedFrame setup = c.frames().at(0);
  ASSERT_TRUE(setup.has("setup")) << setup.payload;
  const ordered_json& body = (*setup.json)["setup"];
  EXPECT_EQ(body["model"], LIVE_MODEL);
  EXPECT_EQ(
      body["generationConfig"].dump(),
      R"({"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Charon"}}}})");
  const std::string instruction = body["systemInstruction"]["parts"][0]["text"];
  EXPECT_EQ(instruction.rfind("[ŞU ANKİ ZAMAN]\n", 0), 0u) << instruction;
  EXPECT_TRUE(instruction.ends_with("\n\n\nSen OSTREL'sin. Kısa konuş.")) << instruction;
  EXPECT_EQ(body["tools"][0]["functionDeclarations"], TOOL_DECLARATIONS);

  ASSERT_TRUE(wait_until([&] { return log_has("SYS: OSTREL hazır. Dinliyorum...") && typed_out(); }, 15000));
  // No keyring answers in the tests, so the keys live in the fallback file: the debug log says so.
  const std::vector<std::string> debug = testing::debug_log_lines(ui);
  EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& line) {
    return line.find("] WARN: ") != std::string::npos && line.find(".secrets.json") != std::string::npos;
  }));
  EXPECT_EQ(ui->state(), "LISTENING");
  ASSERT_TRUE(wait_until([&] { return count_audio_chunks(c) > 0; })) << "the microphone streams";

  // A line typed into the input bar goes up as one client turn and is logged by the session.
  ui->input_bar()->entry()->setFocus();
  type_text(ui->input_bar()->entry(), QString::fromUtf8("saat kaç?"));
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Return);
  EXPECT_TRUE(ui->input_bar()->entry()->text().isEmpty());
  auto turn = wait_frame(c, [](const RecordedFrame& f) { return f.has("clientContent"); });
  ASSERT_TRUE(turn);
  EXPECT_EQ(c.frames()[*turn].payload,
            R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"saat kaç?"}]}],"turnComplete":true}})");
  EXPECT_TRUE(wait_until([&] { return log_has("Siz: saat kaç?"); }));

  // The server's transcripts end, at turn completion, as two log lines and one record.
  ASSERT_TRUE(c.send_input_transcription("bugün hava "));
  ASSERT_TRUE(c.send_input_transcription("nasıl"));
  ASSERT_TRUE(c.send_output_transcription("Hava<ctrl7> güneşli,"));
  ASSERT_TRUE(c.send_output_transcription(" yirmi derece."));
  ASSERT_TRUE(c.send_turn_complete());
  ASSERT_TRUE(wait_until([&] { return log_has("OSTREL: Hava güneşli, yirmi derece.") && typed_out(); }, 15000))
      << ui->conversation_log()->text().toStdString();
  EXPECT_TRUE(log_has("Siz: bugün hava nasıl\nOSTREL: Hava güneşli, yirmi derece."));
  // The record is written right after the log line was posted.
  EXPECT_TRUE(wait_until([] { return load_memory().contains("conversations"); }));
  const ordered_json conversations = load_memory()["conversations"];
  ASSERT_EQ(conversations.size(), 1u) << conversations.dump();
  // The typed line had no answer of its own yet: it is part of this exchange's user side.
  EXPECT_EQ(conversations.begin().value()["value"]["user"], "saat kaç? bugün hava nasıl");
  EXPECT_EQ(conversations.begin().value()["value"]["assistant"], "Hava güneşli, yirmi derece.");
  ASSERT_TRUE(wait_until([&] { return ui->state() == "LISTENING"; }));

  // A tool call is answered; the window goes THINKING (thinking sound) and back to LISTENING.
  sound->clear();
  const std::size_t before_tool = c.frames().size();
  ASSERT_TRUE(c.send_tool_call(ordered_json::parse(
      R"([{"id":"t-1","name":"save_memory","args":{"category":"identity","key":"name","value":"Deniz"}}])")));
  auto answer = wait_frame(
      c, [](const RecordedFrame& f) { return f.has("toolResponse"); }, before_tool);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*c.frames()[*answer].json)["toolResponse"].dump(),
            R"({"functionResponses":[{"id":"t-1","name":"save_memory","response":{"result":"ok"}}]})");
  EXPECT_EQ(load_memory()["identity"]["name"]["value"], "Deniz");
  EXPECT_TRUE(wait_until([&] { return sound->count("stop_thinking") > 0 && ui->state() == "LISTENING"; }));
  EXPECT_EQ(sound->calls(), (std::vector<std::string>{"start_thinking", "stop_thinking"}));

  // The health card says how the session is doing, one line each: the connection, the
  // microphone and the speaker with their level bars, the last tool with its outcome, the round
  // trip to the service and the memory's size; every line is drawn in the card.
  const auto health = [ui] { return ui->canvas()->panels().health_lines(); };
  ASSERT_TRUE(wait_until(
      [&] {
        const auto lines = health();
        return lines.size() == 5 && lines[3].text == "Son araç: save_memory · tamam" &&
               lines[4].text.rfind("Gecikme — ", 0) != 0;
      },
      15000))
      << (health().empty() ? "" : health().back().text);
  {
    const auto lines = health();
    EXPECT_TRUE(lines[0].text.starts_with("Bağlantı ") && lines[0].text.ends_with(" açık · 0 devir")) << lines[0].text;
    for (const auto& [line, label] : {std::pair{lines[1], "Mikrofon: "}, std::pair{lines[2], "Hoparlör: "}}) {
      EXPECT_TRUE(line.text.starts_with(label) && line.text != std::string(label) + "yok") << line.text;
      EXPECT_TRUE(line.level) << line.text;
    }
    EXPECT_FALSE(lines[3].level);
    EXPECT_TRUE(lines[4].text.find(" ms · Hafıza ") != std::string::npos && !lines[4].text.ends_with("—"))
        << lines[4].text;
    // On a laptop's screen (this test's own is smaller) the lines are drawn whole.
    ui->lay_out_for(1280, 720);
    const HudScene scene = ui->canvas()->scene(1.0);
    const auto places = SidePanels::card_places(scene.left, ui->layout().LEFT_W);
    const CardContents card = ui->canvas()->panels().card_contents(3, places[3], scene.left);
    ASSERT_EQ(card.rows.size(), 5u);
    EXPECT_EQ(card.bars.size(), 2u) << "the two devices' level bars";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(std::any_of(card.texts.begin(), card.texts.end(), [&](const CardText& t) {
        return t.row == static_cast<int>(i) && t.text == QString::fromStdString("• " + lines[i].text);
      })) << lines[i].text;
    }
    EXPECT_TRUE(card_contents_fit(card, places[3]));
  }

  // A stop word never reaches the model: it ends the audio stream and sends no turn.
  const std::size_t before_stop = c.frames().size();
  type_text(ui->input_bar()->entry(), QStringLiteral("Sus"));
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Return);
  auto end = wait_frame(
      c, [](const RecordedFrame& f) { return f.is_audio_stream_end(); }, before_stop);
  ASSERT_TRUE(end);
  EXPECT_EQ(c.frames()[*end].payload, R"({"realtimeInput":{"audioStreamEnd":true}})");
  EXPECT_TRUE(wait_until([&] { return log_has("SYS: ⏹ Ses kesildi."); }));
  pump(500);
  EXPECT_EQ(count_frames(c, "clientContent"), 1u);
  EXPECT_FALSE(log_has("Siz: Sus"));

  // Muting in the window stops the microphone frames; unmuting starts them again.
  QTest::keyClick(ui, Qt::Key_F4);
  ASSERT_TRUE(ui->muted());
  pump(400);  // chunks already queued may still go out
  const std::size_t muted_chunks = count_audio_chunks(c);
  pump(800);
  EXPECT_EQ(count_audio_chunks(c), muted_chunks);
  QTest::keyClick(ui, Qt::Key_F4);
  EXPECT_TRUE(wait_until([&] { return count_audio_chunks(c) > muted_chunks; }));

  // Pausing in the window reaches the session's own copy of the flag: the microphone stops
  // while the connection stays; the window itself refuses typed lines meanwhile.
  QTest::keyClick(ui, Qt::Key_F5);
  ASSERT_TRUE(ui->canvas()->status().paused);
  pump(400);
  const std::size_t paused_chunks = count_audio_chunks(c);
  type_text(ui->input_bar()->entry(), QStringLiteral("merhaba"));
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Return);
  pump(800);
  EXPECT_EQ(count_audio_chunks(c), paused_chunks);
  EXPECT_EQ(count_frames(c, "clientContent"), 1u);
  EXPECT_FALSE(c.closed());
  EXPECT_TRUE(log_has("SYS: OSTREL duraklatılmış durumda. Devam etmek için pause'u kapat."));
  QTest::keyClick(ui, Qt::Key_F5);
  EXPECT_TRUE(wait_until([&] { return count_audio_chunks(c) > paused_chunks; }));
  ui->input_bar()->entry()->clear();

  // A lost connection shows the error line without the key and reconnects with a new setup.
  c.drop();
  EXPECT_TRUE(wait_until(
      [&] {
        return log_has("ERR: OSTREL baglantisi kesildi veya internete ulasilamiyor — ") &&
               sound->count("play_error") > 0;
      },
      10000));
  std::optional<FakeLiveConnection> again = wait_window_connection(*server, 1);
  ASSERT_TRUE(again);
  ASSERT_TRUE(wait_frame(*again, [](const RecordedFrame& f) { return f.has("setup"); }));
  const std::string next = (*again->frames().at(0).json)["setup"]["systemInstruction"]["parts"][0]["text"];
  EXPECT_NE(next.find("Deniz"), std::string::npos) << "the fact saved by the tool reaches the next setup";
  EXPECT_TRUE(wait_until([&] { return typed_out() && ui->state() == "LISTENING"; }, 15000));
  EXPECT_FALSE(ui->conversation_log()->text().contains(QString::fromLatin1(API_KEY)));
}

}  // namespace
}  // namespace ostrel::test

int main(int argc, char** argv) { return ostrel::test::run_window_session_tests(argc, argv); }
