// The conversation as a user lives it, against the fake Live server with the ALSA file route:
// the assistant never hears itself, interruptions stop it, transcripts join as sent, damaged
// parts and long tools do not cost the connection, closes are told apart, typed lines survive
// a reconnection and a retired connection resumes without the user noticing.
#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "session/session_fixture.h"
#include "store/app_config.h"
#include "store/credentials.h"
#include "store/history_db.h"
#include "store/memory_manager.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two bytes per sample at 24000 samples a second, so 48000 bytes of speaker file stand for one
// second heard. The tests turn file sizes into playing time with this.
constexpr std::size_t SPEAKER_BYTES_PER_SECOND = 24000 * 2;

// Polls every 10 ms and looks once more after the deadline, so a condition that comes true during
// the last sleep still counts. The timeout is only checked between polls: a condition that itself
// blocks can overrun it.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Goes through the frames recorded so far and keeps their order, so callers can compare sizes over
// time and take front() and back() as the earliest and latest chunk.
std::vector<RecordedFrame> microphone_frames(const FakeLiveConnection& c) {
  std::vector<RecordedFrame> out;
  for (auto& f : c.frames()) {
    if (f.is_audio_chunk()) out.push_back(std::move(f));
  }
  return out;
}

// Frames count by the time they were received, and both ends are excluded. The sum is of audio
// bytes, not of the JSON around them.
std::size_t microphone_bytes_between(const FakeLiveConnection& c, Clock::time_point from, Clock::time_point to) {
  std::size_t bytes = 0;
  for (const auto& f : microphone_frames(c)) {
    if (f.received > from && f.received < to) bytes += f.audio_bytes().size();
  }
  return bytes;
}

// The answer audio the speaker played: the bytes other than the idle device's silence (every
// answer these tests send is made of non-zero bytes).
std::uintmax_t speaker_size(const std::filesystem::path& speaker) {
  const std::string played = read_file(speaker);
  return static_cast<std::uintmax_t>(std::count_if(played.begin(), played.end(), [](char b) { return b != 0; }));
}

// The answer audio of a whole turn, sent as fast as the network allows, in pieces of 0.25 s.
void send_answer_audio(FakeLiveConnection& c, std::chrono::milliseconds length) {
  // 5000 ms gives 240000 bytes, sent as 20 pieces of 12000. 300 ms gives 14400 bytes, sent as one
  // piece of 12000 and a last one of 2400.
  std::size_t bytes = SPEAKER_BYTES_PER_SECOND * static_cast<std::size_t>(length.count()) / 1000;
  const std::size_t piece = SPEAKER_BYTES_PER_SECOND / 4;
  for (std::size_t sent = 0; sent < bytes; sent += piece)
    c.send_audio(std::string(std::min(piece, bytes - sent), '\x11'));
}

void send_handle(FakeLiveConnection& c, const std::string& handle) {
  c.send_json({{"sessionResumptionUpdate", {{"newHandle", handle}, {"resumable", true}}}});
}

// The server retires the connection, the time it keeps it given as the service writes it ("5s").
void send_go_away(FakeLiveConnection& c, const std::string& time_left) {
  c.send_json({{"goAway", {{"timeLeft", time_left}}}});
}

// What the connection's setup asked to resume: its sessionResumption member as JSON text.
std::string resumption_asked(FakeLiveConnection& c) {
  auto setup = c.wait_for_member("setup");
  if (!setup) return "<no setup>";
  return (*c.frames()[*setup].json)["setup"]["sessionResumption"].dump();
}

// How the server starts each connection of a resumable session: setupComplete, and on the first
// one, the one a test scripts further, the handle "h-1". True on that first one.
bool set_up_first_with_handle(FakeLiveConnection& c) {
  c.wait_for_member("setup");
  c.send_setup_complete();
  if (c.index() != 0) return false;
  send_handle(c, "h-1");
  return true;
}

void save_api_key(const std::string& key) {
  ordered_json config = ordered_json::object();
  config["gemini_api_key"] = key;
  save_app_config(config);
}

// With no conversation stored the result is a null value, for which is_object() is false. Tests
// poll on that first, because the store may be written later than the window's log line.
ordered_json newest_conversation() {
  auto memory = load_memory();
  if (!memory.contains("conversations") || memory["conversations"].empty()) return ordered_json();
  return memory["conversations"].back()["value"];
}

class ConversationTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // Written before a test calls start(). The tags number the chunks, which lets the rotation
    // tests prove that none was lost or sent twice.
    write_file(mic, tagged_microphone(900));  // about a minute of microphone
  }

  // The server sets up only the connections that carry `key` and closes the others as the
  // service closes one with a key it does not take.
  void accept_only_key(const std::string& key) {
    server.set_script([key](FakeLiveConnection& c) {
      c.wait_for_member("setup");
      if (c.target().find("key=" + key) == std::string::npos) {
        c.close(1008, "API key not valid. Please pass a valid API key.");
        return;
      }
      c.send_setup_complete();
    });
  }

  // The controller with one setup for every connection and no tools declared (on `tools` when
  // given), its connections held to `limits`; start() runs it.
  void make_controller(const LiveTimeLimits& limits = {}, const ToolTable* tools = nullptr) {
    OstrelLive::ConfigBuilder setup = [] { return SessionSetup{"Charon", "x", ordered_json::array()}; };
    live = tools ? std::make_unique<OstrelLive>(window, setup, *tools) : std::make_unique<OstrelLive>(window, setup);
    live->set_time_limits(limits);
  }
};

// Compares three clocks: when the answer was sent, when the window said LISTENING and when
// microphone chunks reached the server. The turn is declared complete at once, so only playback
// can explain a late LISTENING.
TEST_F(ConversationTest, MicrophoneStaysClosedWhileTheAnswerPlaysAndReopensAfter) {
  start();
  auto c = connect();
  // The microphone must be seen streaming first; otherwise the silence checked below would prove
  // nothing.
  ASSERT_TRUE(wait_until([&] { return microphone_frames(c).size() > 5; }));
  send_answer_audio(c, 5000ms);
  auto answer_sent = Clock::now();
  c.send_output_transcription("Beş saniyelik bir cevap.");
  c.send_turn_complete();  // the service says the turn is over long before it was heard

  // The wait returns the index of the event, negative if it never came. Passing that index on
  // makes the next wait ignore a LISTENING from before the answer.
  long speaking = window.wait_for_state("SPEAKING", 5s);
  ASSERT_GE(speaking, 0);
  long listening = window.wait_for_state("LISTENING", 15s, speaking);
  ASSERT_GE(listening, 0);
  auto listening_seen = Clock::now();
  // Five seconds of audio cannot be heard out much sooner than 5 s after sending; 200 ms are left
  // for playback that began while the pieces were still being sent.
  EXPECT_GE(listening_seen - answer_sent, 4800ms) << "LISTENING came before the answer was played";

  // Chunks read before the answer began may still be on their way for a moment.
  EXPECT_EQ(microphone_bytes_between(c, answer_sent + 150ms, listening_seen - 20ms), 0u)
      << "microphone audio went up while the answer played";
  // Counted only after LISTENING, so the frames awaited next are new ones and not those from
  // before the answer.
  std::size_t before = microphone_frames(c).size();
  EXPECT_TRUE(wait_until([&] { return microphone_frames(c).size() > before + 5; }, 3s))
      << "the microphone did not reopen";
  // 49/10 of a second's bytes is 235200 of the 240000 sent, so at most the last 100 ms may be
  // missing from the file.
  EXPECT_GE(speaker_size(speaker), SPEAKER_BYTES_PER_SECOND * 49 / 10);
}

// A late transcript looks like part of an answer but brings no audio. If it alone switched the
// session to speaking, no end of playback would follow to open the microphone again.
TEST_F(ConversationTest, ATranscriptAfterTheTurnNeverClosesTheMicrophone) {
  start();
  auto c = connect();
  send_answer_audio(c, 300ms);
  c.send_output_transcription("Tamam.");
  c.send_turn_complete();
  long speaking = window.wait_for_state("SPEAKING");
  ASSERT_GE(speaking, 0);
  ASSERT_GE(window.wait_for_state("LISTENING", 5s, speaking), 0);
  ASSERT_GE(window.wait_for_log("OSTREL: Tamam."), 0);
  // Marks the end of the events so far, so the SPEAKING of the real answer is not mistaken for a
  // new one below.
  std::size_t from = window.event_count();
  c.send_output_transcription(" Başka bir şey?");  // arrives after turnComplete
  std::size_t before = microphone_frames(c).size();
  // Fifteen further chunks show a steady stream and give a wrong change to SPEAKING time to show
  // itself before the two checks that follow.
  EXPECT_TRUE(wait_until([&] { return microphone_frames(c).size() > before + 15; }, 3s));
  EXPECT_FALSE(live->is_speaking());
  // A negative index means the state was not seen; the search also covers what happened since the
  // mark, not just the next 200 ms.
  EXPECT_LT(window.wait_for_state("SPEAKING", 200ms, from), 0);
}

TEST_F(ConversationTest, InterruptionSilencesTheAnswerAndRecordsWhatWasSaidAsCut) {
  start();
  auto c = connect();
  c.send_output_transcription("Uzun bir");
  c.send_output_transcription(" cevap");
  send_answer_audio(c, 5000ms);
  ASSERT_GE(window.wait_for_state("SPEAKING", 5s), 0);
  ASSERT_TRUE(wait_until([&] { return speaker_size(speaker) >= SPEAKER_BYTES_PER_SECOND; }, 5s));
  std::size_t from = window.event_count();
  auto at_interrupt = speaker_size(speaker);
  c.send_json({{"serverContent", {{"interrupted", true}}}});
  c.send_output_transcription(" ve devamı");  // a later turn's words are no part of the cut one

  ASSERT_GE(window.wait_for_log("OSTREL: Uzun bir cevap [kesildi]", 5s, from), 0);
  ASSERT_GE(window.wait_for_state("LISTENING", 5s, from), 0);
  ASSERT_TRUE(wait_until([] { return newest_conversation().is_object(); }));
  stop();  // whatever the player still had written is in the file now
  auto after = speaker_size(speaker);
  EXPECT_LE(after - at_interrupt, SPEAKER_BYTES_PER_SECOND / 10) << "more than 100 ms played after the interruption";
  EXPECT_LT(after, SPEAKER_BYTES_PER_SECOND * 3) << "the discarded answer was played";
  EXPECT_EQ(newest_conversation()["assistant"], "Uzun bir cevap [kesildi]");
}

// The pieces break inside words ("yardım" + "cı", "olabilir" + "im?"), so a joiner that adds
// spaces of its own fails. The expected text also has the leading space and final newline removed
// and the double space before "yardım" reduced to one.
TEST_F(ConversationTest, TranscriptPiecesJoinAsTheServerSplitThem) {
  start();
  auto c = connect();
  for (const char* piece : {" saat", " kaç", "?"}) c.send_input_transcription(piece);
  for (const char* piece : {"Merhaba", "!", " Size", " nasıl", "  yardım", "cı", " olabilir", "im?\n"})
    c.send_output_transcription(piece);
  c.send_turn_complete();
  ASSERT_GE(window.wait_for_log("OSTREL: Merhaba! Size nasıl yardımcı olabilirim?"), 0);
  EXPECT_GE(window.wait_for_log("Siz: saat kaç?", 1s), 0);
  ASSERT_TRUE(wait_until([] { return newest_conversation().is_object(); }));
  EXPECT_EQ(newest_conversation()["user"], "saat kaç?");
  EXPECT_EQ(newest_conversation()["assistant"], "Merhaba! Size nasıl yardımcı olabilirim?");
}

// Live captions: the window sees both sides as they arrive, before the turn completes; at the
// turn's end the captions are cleared before the exchange's lines are logged.
TEST_F(ConversationTest, CaptionsComeBeforeTheTurnCompletes) {
  start();
  auto c = connect();
  c.send_input_transcription(" yarın");
  c.send_input_transcription(" hava?");
  ASSERT_GE(window.wait_for([](const RecordingWindow::Event& e) {
    return e.kind == "caption" && e.text == "yarın hava?" && e.detail.empty();
  }),
            0);
  c.send_output_transcription("Yarın");
  c.send_output_transcription(" güneşli.");
  const long answer = window.wait_for([](const RecordingWindow::Event& e) {
    return e.kind == "caption" && e.text == "yarın hava?" && e.detail == "Yarın güneşli.";
  });
  ASSERT_GE(answer, 0);
  EXPECT_LT(window.wait_for_log_prefix("OSTREL:", 200ms), 0);  // nothing logged before the turn ends
  c.send_turn_complete();
  const long cleared = window.wait_for(
      [](const RecordingWindow::Event& e) { return e.kind == "caption" && e.text.empty() && e.detail.empty(); });
  ASSERT_GT(cleared, answer);
  EXPECT_GT(window.wait_for_log("Siz: yarın hava?"), cleared);
  EXPECT_GT(window.wait_for_log("OSTREL: Yarın güneşli."), cleared);
}

// Five pieces of 30000 letters make 150000 characters or 300000 bytes. The expected text repeats
// the letter EXCHANGE_SIDE_LIMIT times, so the limit counts characters, not bytes, and the marker
// comes on top of it.
TEST_F(ConversationTest, OneSideOfAnExchangeIsBoundedAtACharacterBoundary) {
  start();
  auto c = connect();
  std::string long_piece;
  for (int i = 0; i < 30000; ++i) long_piece += "ğ";  // two bytes each
  for (int i = 0; i < 5; ++i) c.send_output_transcription(long_piece);
  c.send_turn_complete();
  ASSERT_TRUE(wait_until([] { return newest_conversation().is_object(); }));
  std::string stored = newest_conversation()["assistant"];
  std::string expected;
  for (std::size_t i = 0; i < EXCHANGE_SIDE_LIMIT; ++i) expected += "ğ";
  EXPECT_EQ(stored, expected + SHORTENED_MARKER);
}

// One message carries an undecodable part and a good part of 4800 bytes. The turn that follows has
// to complete normally, which shows that the reader went on after the bad part.
TEST_F(ConversationTest, ADamagedAudioPartIsDroppedAndTheConnectionStays) {
  start();
  auto c = connect();
  std::size_t from = window.event_count();
  std::string good = base64_encode(std::string(4800, '\x07'));
  c.send_text(
      R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"@@not base64@@"}},)"
      R"({"inlineData":{"mimeType":"audio/pcm;rate=24000","data":")" +
      good + R"("}}]}}})");
  c.send_output_transcription("Sesin yarısı geldi.");
  c.send_turn_complete();
  ASSERT_GE(window.wait_for_log("OSTREL: Sesin yarısı geldi.", 5s, from), 0);
  // The drop leaves a trace as a debug event, while the next check makes sure no error line
  // reaches the user.
  EXPECT_GE(window.wait_for([](const auto& e) { return e.kind == "debug" && e.detail == "DEBUG"; }, 1s, from), 0);
  EXPECT_LT(window.wait_for_log_prefix("ERR:", 300ms, from), 0);
  EXPECT_FALSE(c.closed());
  // Still one connection in all, so the session did not quietly reconnect to get past the bad
  // part.
  EXPECT_EQ(server.connection_count(), 1u);
}

// How many runs of slow_tool have ended, for a test to wait on.
struct ToolEnds {
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  int count = 0;
};
ToolEnds& slow_tool_ends() {
  static ToolEnds ends;
  return ends;
}
bool wait_for_slow_tool_ends(int count, std::chrono::milliseconds timeout) {
  ToolEnds& ends = slow_tool_ends();
  std::unique_lock guard(ends.lock);
  return ends.changed.wait_for(guard, timeout, [&] { return ends.count >= count; });
}
bool wait_for_slow_tool_starts(int count, std::chrono::milliseconds timeout) {
  ToolEnds& ends = slow_tool_ends();
  std::unique_lock guard(ends.lock);
  return ends.changed.wait_for(guard, timeout, [&] { return ends.started >= count; });
}

// A tool table with one slow tool: "ms" milliseconds on a worker.
const ToolTable& slow_tools() {
  static const ToolTable table = [] {
    ToolTable t;
    t["slow_tool"] = ToolEntry{ToolPlace::worker,
                               [](const ordered_json& args) {
                                 {
                                   ToolEnds& ends = slow_tool_ends();
                                   std::lock_guard guard(ends.lock);
                                   ++ends.started;
                                   ends.changed.notify_all();
                                 }
                                 std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
                                 ToolEnds& ends = slow_tool_ends();
                                 std::lock_guard guard(ends.lock);
                                 ++ends.count;
                                 ends.changed.notify_all();
                                 return ToolResult::done("bitti");
                               },
                               {}};
    return t;
  }();
  return table;
}

TEST_F(ConversationTest, ACloseDuringALongToolIsSeenAtOnceAndItsResultDropped) {
  make_controller({}, &slow_tools());
  start();
  auto first = connect(0);
  const int started = [] {
    std::lock_guard guard(slow_tool_ends().lock);
    return slow_tool_ends().started;
  }();
  const int ended = [] {
    std::lock_guard guard(slow_tool_ends().lock);
    return slow_tool_ends().count;
  }();
  first.send_tool_call(ordered_json::parse(R"([{"id":"t1","name":"slow_tool","args":{"ms":2500}}])"));
  ASSERT_TRUE(wait_for_slow_tool_starts(started + 1, 5s));
  auto closed_at = Clock::now();
  first.close(1011, "Internal error encountered.");
  auto second = server.wait_for_connection(1, 10s);
  ASSERT_TRUE(second);
  EXPECT_LT(second->accepted_at() - closed_at, 2000ms) << "the close waited for the tool";
  second->wait_for_member("setup");
  // The tool ends 2.5 s after it began; its answer has nowhere to go.
  ASSERT_TRUE(wait_for_slow_tool_ends(ended + 1, 10s));
  EXPECT_FALSE(second->wait_for_member("toolResponse", 300ms));
  EXPECT_FALSE(first.wait_for_member("toolResponse", 0ms));
}

TEST_F(ConversationTest, CancelledToolCallsGetNoResponse) {
  make_controller({}, &slow_tools());
  start();
  auto c = connect();
  c.send_tool_call(
      ordered_json::parse(R"([{"id":"a","name":"slow_tool","args":{"ms":600}},{"id":"b","name":"slow_tool"}])"));
  c.send_tool_call(ordered_json::parse(R"([{"id":"c","name":"slow_tool"}])"));
  c.send_json({{"toolCallCancellation", {{"ids", {"a", "c"}}}}});
  auto answer = c.wait_for_member("toolResponse");
  ASSERT_TRUE(answer);
  const auto responses = (*c.frames()[*answer].json)["toolResponse"]["functionResponses"];
  ASSERT_EQ(responses.size(), 1u) << responses.dump();
  EXPECT_EQ(responses[0]["id"], "b");
  EXPECT_FALSE(c.wait_for_member("toolResponse", 500ms, *answer + 1)) << "the cancelled batch was answered";
}

TEST_F(ConversationTest, AnAnswerThatStallsEndsTheConnectionWithinTheGapAndTheSessionGoesOn) {
  server.set_script([](FakeLiveConnection& c) {
    if (!set_up_first_with_handle(c)) return;
    c.send_output_transcription("Yarım kalan");
    c.wait_closed(5s);  // then nothing: the answer never ends
  });
  LiveTimeLimits limits;
  limits.answer_gap = 500ms;
  make_controller(limits);
  start();
  auto first = server.wait_for_connection(0, 5s);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->wait_for_member("setup"));
  auto stalled_at = Clock::now();
  auto second = server.wait_for_connection(1, 5s);
  ASSERT_TRUE(second);
  EXPECT_LT(second->accepted_at() - stalled_at, 2000ms);
  EXPECT_EQ(resumption_asked(*second), R"({"handle":"h-1"})");
}

TEST_F(ConversationTest, ARejectedKeyIsSaidOnceAndNotRetriedUntilTheKeyChanges) {
#ifdef _WIN32
  GTEST_SKIP() << "the key lives in the Credential Manager, which every test of this Wine prefix shares at once "
                  "(its Windows road is tested alone in credentials_windows_test)";
#endif
  save_api_key("eski-anahtar");
  accept_only_key("yeni-anahtar");
  start();
  long rejected = window.wait_for_log_prefix("ERR: OSTREL API anahtarı reddedildi.", 10s);
  ASSERT_GE(rejected, 0);
  EXPECT_GE(window.wait_for_state("ERROR", 1s, rejected), 0);
  EXPECT_FALSE(server.wait_for_connection(1, timing.delay * 5)) << "the refused key was tried again";
  int key_lines = 0, retry_lines = 0;
  for (const auto& line : window.logs()) {
    key_lines += line.rfind("ERR: OSTREL API anahtarı reddedildi.", 0) == 0;
    retry_lines += line.rfind("ERR: OSTREL baglantisi kesildi", 0) == 0;
  }
  EXPECT_EQ(key_lines, 1);
  EXPECT_EQ(retry_lines, 0);

  save_api_key("yeni-anahtar");
  auto next = server.wait_for_connection(1, 5s);
  ASSERT_TRUE(next);
  EXPECT_NE(next->target().find("key=yeni-anahtar"), std::string::npos);
}

TEST_F(ConversationTest, RepeatedFailuresBackOffAndAPolicyCloseIsNamed) {
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    if (c.index() < 2) {
      c.close(1008, "Policy violation.");
      return;
    }
    c.send_setup_complete();
  });
  timing.delay = 500ms;
  start();
  ASSERT_GE(window.wait_for_log_prefix("ERR: OSTREL bağlantısı sunucu tarafından politika gereği kapatıldı", 10s), 0);
  auto c0 = server.wait_for_connection(0, 1s);
  auto c1 = server.wait_for_connection(1, 10s);
  auto c2 = server.wait_for_connection(2, 15s);
  ASSERT_TRUE(c0 && c1 && c2);
  EXPECT_GE(c1->accepted_at() - c0->accepted_at(), 500ms);
  EXPECT_LT(c1->accepted_at() - c0->accepted_at(), 1900ms);
  EXPECT_GE(c2->accepted_at() - c1->accepted_at(), 1000ms) << "the second failure in a row waits twice as long";
  EXPECT_LT(c2->accepted_at() - c1->accepted_at(), 2400ms);
}

TEST_F(ConversationTest, AServiceThatComesBackIsReconnectedAtOnceNotAfterTheBackOff) {
  unsigned short port = 0;
  {
    FakeLiveServer probe;  // a port that is free, and refuses once this one is gone
    port = probe.port();
  }
  setenv("OSTREL_LIVE_URL", ("ws://127.0.0.1:" + std::to_string(port) + "/ws/live").c_str(), 1);
  timing.delay = 1500ms;
  start();
  // Two refused attempts: the wait after the second one is 3 s, counted down from 3.
  ASSERT_GE(window.wait_for_log_prefix("ERR: OSTREL baglantisi kesildi: internete ulasilamiyor", 5s), 0);
  ASSERT_GE(window.wait_for([](const auto& e) { return e.kind == "countdown" && e.text == "3"; }, 5s), 0);
  FakeLiveServer back({}, port);
  auto back_at = Clock::now();
  auto connection = back.wait_for_connection(0, 8s);
  ASSERT_TRUE(connection);
  EXPECT_LT(connection->accepted_at() - back_at, 2000ms) << "the back-off ran its full time";
}

TEST_F(ConversationTest, ALineTypedDuringTheReconnectWaitIsSentOnTheNextConnection) {
  start();
  auto first = connect(0);
  std::size_t from = window.event_count();
  first.drop();
  // The line must be typed after the loss has been noticed; earlier it could still go to the dying
  // connection.
  ASSERT_GE(window.wait_for_log_prefix("ERR: OSTREL baglantisi kesildi", 10s, from), 0);
  window.submit("bunu unutma");
  ASSERT_GE(window.wait_for_log("SYS: Bağlantı bekleniyor; yazdığınız bağlanınca gönderilecek.", 2s, from), 0);
  auto second = connect(1);
  // The typed text has to arrive as clientContent on the second connection without being submitted
  // again.
  auto turn = second.wait_for_member("clientContent");
  ASSERT_TRUE(turn);
  EXPECT_EQ((*second.frames()[*turn].json)["clientContent"]["turns"][0]["parts"][0]["text"], "bunu unutma");

  second.send_output_transcription("Unutmadım.");
  second.send_turn_complete();
  ASSERT_TRUE(wait_until([] { return newest_conversation().is_object(); }));
  EXPECT_EQ(newest_conversation()["user"], "bunu unutma") << "a typed turn keeps its user side";
  EXPECT_EQ(newest_conversation()["assistant"], "Unutmadım.");
}

TEST_F(ConversationTest, ARetiredConnectionResumesWithTheHandleAndNoErrorIsShown) {
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    c.send_setup_complete();
    if (c.index() == 0) {
      c.send_json(ordered_json::parse(R"({"sessionResumptionUpdate":{"newHandle":"eski","resumable":true}})"));
      c.send_json(ordered_json::parse(R"({"sessionResumptionUpdate":{"newHandle":"h-2","resumable":true}})"));
      c.wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); });
      send_go_away(c, "1s");
      c.wait_closed(3s);
    }
  });
  start();
  auto first = connect(0);
  std::size_t from = window.event_count();
  auto second = server.wait_for_connection(1, 5s);
  ASSERT_TRUE(second);
  EXPECT_EQ(resumption_asked(*second), R"({"handle":"h-2"})");
  ASSERT_TRUE(second->wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 5s));
  auto last_old = microphone_frames(first).back().received;
  auto first_new = microphone_frames(*second).front().received;
  EXPECT_LT(first_new - last_old, 500ms) << "the uplink paused during the switch";
  // The first connection's end was handled before the second one began.
  settle_loop();
  for (std::size_t i = from; i < window.events().size(); ++i) {
    const auto& e = window.events()[i];
    EXPECT_FALSE(e.kind == "state" && e.text == "ERROR") << "ERROR state during a planned switch";
    EXPECT_FALSE(e.kind == "log" && e.text.rfind("ERR:", 0) == 0) << e.text;
  }
}

// The chunk tags of every microphone chunk the connections received, in the order sent.
std::vector<int> microphone_tags(const std::vector<FakeLiveConnection>& connections) {
  std::vector<int> tags;
  for (const auto& c : connections) {
    // The order is by connection first and by arrival within it, not by time across connections.
    // Callers must pass the connections in the order they were opened.
    for (const auto& f : microphone_frames(c)) tags.push_back(chunk_tag(f.audio_bytes()));
  }
  return tags;
}

// What the user would notice of a switch: an ERROR state or a line that plays the error sound.
std::vector<std::string> noticeable_failures(const RecordingWindow& window, std::size_t from) {
  std::vector<std::string> seen;
  auto events = window.events();
  for (std::size_t i = from; i < events.size(); ++i) {
    const auto& e = events[i];
    std::string lower = e.text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
#ifdef _WIN32
    // Wine has no sound device: its absence is told whenever the first look at the devices ends.
    if (e.kind == "log" &&
        (e.text.rfind("ERR: Mikrofon bulunamadı", 0) == 0 || e.text.rfind("ERR: Hoparlör bulunamadı", 0) == 0))
      continue;
#endif
    if ((e.kind == "state" && e.text == "ERROR") ||
        (e.kind == "log" && (lower.rfind("err:", 0) == 0 || lower.find("error") != std::string::npos)))
      seen.push_back(e.kind + ": " + e.text);
  }
  return seen;
}

TEST_F(ConversationTest, AGoAwayWhoseConnectionClosesBeforeTheNextIsUpLosesNoMicrophoneAudio) {
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    if (c.index() == 1) std::this_thread::sleep_for(400ms);  // the next connection takes its time
    c.send_setup_complete();
    if (c.index() != 0) return;
    send_handle(c, "h-1");
    std::size_t from = c.frames().size();
    c.wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 5s, from + 8);
    send_go_away(c, "0.2s");
    std::this_thread::sleep_for(200ms);
    c.close(1000, "");  // before the next one is set up
  });
  start();
  auto first = connect(0);
  std::size_t from = window.event_count();
  auto second = server.wait_for_connection(1, 5s);
  ASSERT_TRUE(second);
  EXPECT_EQ(resumption_asked(*second), R"({"handle":"h-1"})");
  ASSERT_TRUE(wait_until([&] { return microphone_frames(*second).size() > 20; }, 5s));
  EXPECT_EQ(server.connection_count(), 2u);

  std::vector<int> tags = microphone_tags({first, *second});
  ASSERT_FALSE(tags.empty());
  for (std::size_t i = 1; i < tags.size(); ++i)
    ASSERT_EQ(tags[i], tags[i - 1] + 1) << "chunk " << tags[i - 1] + 1 << " was read but not sent (or sent twice)";
  EXPECT_EQ(tags.front(), 1);
  EXPECT_EQ(noticeable_failures(window, from), std::vector<std::string>{});
}

// The answer of one turn as the service streams it: `parts` pieces of transcript (" k1", " k2",
// ...) each with 10 ms of audio, `gap` apart. Returns the transcript as the log shows it.
std::string stream_answer(FakeLiveConnection& c, int parts, std::chrono::milliseconds gap) {
  std::string said;
  for (int k = 1; k <= parts; ++k) {
    std::string piece = "k" + std::to_string(k);
    c.send_output_transcription(" " + piece);
    c.send_audio(std::string(SPEAKER_BYTES_PER_SECOND / 100, '\x21'));
    said += (said.empty() ? "" : " ") + piece;
    if (gap.count() > 0) std::this_thread::sleep_for(gap);  // the service's own pace
  }
  return said;
}

TEST_F(ConversationTest, AGoAwayDuringAnAnswerLetsTheOldConnectionFinishIt) {
  server.set_script([](FakeLiveConnection& c) {
    if (!set_up_first_with_handle(c)) return;
    c.send_output_transcription("Cevabın");
    send_answer_audio(c, 500ms);
    send_go_away(c, "5s");
    send_answer_audio(c, 500ms);
    c.send_output_transcription(" tamamı.");
    c.send_turn_complete();
    send_handle(c, "h-2");
    c.wait_closed(5s);
  });
  start();
  auto first = connect(0);
  const std::size_t from = 0;  // the script runs on its own: the turn may be over already
  ASSERT_GE(window.wait_for_log("OSTREL: Cevabın tamamı.", 5s, from), 0);
  EXPECT_TRUE(first.wait_closed(3s)) << "the retired connection was not closed after its answer";
  auto second = server.wait_for_connection(1, 1s);
  ASSERT_TRUE(second);
  // All of the second half too; the device keeps up to two buffers of the end to itself.
  ASSERT_TRUE(wait_until([&] { return speaker_size(speaker) >= SPEAKER_BYTES_PER_SECOND - 3 * 2048; }, 5s))
      << "answer audio was cut: " << speaker_size(speaker) << " bytes played";
  ASSERT_TRUE(wait_until([&] { return microphone_frames(*second).size() > 5; }, 5s))
      << "the microphone did not come back";
  ASSERT_TRUE(wait_until([] { return newest_conversation().is_object(); }));
  EXPECT_EQ(newest_conversation()["assistant"], "Cevabın tamamı.");
  EXPECT_EQ(noticeable_failures(window, from), std::vector<std::string>{});
}

TEST_F(ConversationTest, ALineTypedJustBeforeAGoAwayIsAnsweredByTheOldConnection) {
  server.set_script([](FakeLiveConnection& c) {
    if (!set_up_first_with_handle(c)) return;
    c.wait_for_member("clientContent");
    send_go_away(c, "5s");
    std::this_thread::sleep_for(100ms);  // the service takes its time to answer
    c.send_output_transcription("Yazılana cevap.");
    c.send_turn_complete();
    send_handle(c, "h-2");
    c.wait_closed(5s);
  });
  start();
  auto first = connect(0);
  std::size_t from = window.event_count();
  window.submit("merhaba");
  ASSERT_GE(window.wait_for_log("OSTREL: Yazılana cevap.", 5s, from), 0);
  ASSERT_TRUE(wait_until([] { return newest_conversation().is_object(); }));
  EXPECT_EQ(newest_conversation()["user"], "merhaba");
  EXPECT_TRUE(first.wait_closed(3s));
  auto second = server.wait_for_connection(1, 5s);
  ASSERT_TRUE(second);
  EXPECT_EQ(resumption_asked(*second), R"({"handle":"h-2"})") << "the next session must hold the typed turn";
  EXPECT_EQ(noticeable_failures(window, from), std::vector<std::string>{});
}

// The user spoke, the server retires the connection before the answer begins: the old
// connection stays until the answer is whole, and the next session resumes from the handle
// issued after it.
TEST_F(ConversationTest, AGoAwayBetweenTheUsersWordsAndTheAnswerLosesNoAnswerPart) {
  constexpr int PARTS = 50;
  std::string said;
  std::mutex said_lock;
  server.set_script([&](FakeLiveConnection& c) {
    if (!set_up_first_with_handle(c)) return;
    c.send_input_transcription(" saat kaç");
    send_go_away(c, "4s");
    std::string answer = stream_answer(c, PARTS, 10ms);
    {
      std::lock_guard guard(said_lock);
      said = answer;
    }
    c.send_turn_complete();
    send_handle(c, "h-2");
    c.wait_closed(5s);
  });
  start();
  connect(0);
  const std::size_t from = 0;  // the script runs on its own: the turn may be over already
  auto second = server.wait_for_connection(1, 8s);
  ASSERT_TRUE(second);
  std::string expected;
  {
    std::lock_guard guard(said_lock);
    expected = said;
  }
  ASSERT_FALSE(expected.empty()) << "the next connection opened before the answer was whole";
  EXPECT_GE(window.wait_for_log("Siz: saat kaç", 5s, from), 0);
  EXPECT_GE(window.wait_for_log("OSTREL: " + expected, 5s, from), 0) << "answer parts were lost";
  EXPECT_EQ(resumption_asked(*second), R"({"handle":"h-2"})");
  ASSERT_TRUE(wait_until([] { return newest_conversation().is_object(); }));
  EXPECT_EQ(newest_conversation()["user"], "saat kaç");
  EXPECT_EQ(newest_conversation()["assistant"], expected);
  ASSERT_TRUE(second->wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 5s));
  EXPECT_FALSE(second->wait_for_member("clientContent", 0ms)) << "a session that holds the turn needs no context";
  EXPECT_EQ(noticeable_failures(window, from), std::vector<std::string>{});
}

// Time runs short before the turn ends: the next connection opens with the older handle, and
// the exchange that ended on the old one follows as context the model does not answer.
TEST_F(ConversationTest, AGoAwayWhoseTurnOutlastsTheMarginSendsTheMissedExchangeAsContext) {
  std::string said;
  std::mutex said_lock;
  server.set_script([&](FakeLiveConnection& c) {
    if (!set_up_first_with_handle(c)) return;
    c.send_input_transcription("hava nasıl");
    send_go_away(c, "1.5s");  // opens by 1 s
    std::string answer = stream_answer(c, 40, 30ms);
    {
      std::lock_guard guard(said_lock);
      said = answer;
    }
    c.send_turn_complete();
    c.wait_closed(5s);
  });
  start();
  connect(0);
  const std::size_t from = 0;  // the script runs on its own: the turn may be over already
  auto second = server.wait_for_connection(1, 5s);
  ASSERT_TRUE(second);
  EXPECT_EQ(resumption_asked(*second), R"({"handle":"h-1"})");
  auto context = second->wait_for_member("clientContent", 5s);
  ASSERT_TRUE(context);
  std::string expected;
  {
    std::lock_guard guard(said_lock);
    expected = said;
  }
  ordered_json turns = ordered_json::array();
  turns.push_back({{"role", "user"}, {"parts", ordered_json::array({{{"text", "hava nasıl"}}})}});
  turns.push_back({{"role", "model"}, {"parts", ordered_json::array({{{"text", expected}}})}});
  EXPECT_EQ(second->frames()[*context].payload,
            ordered_json({{"clientContent", {{"turns", turns}, {"turnComplete", false}}}}).dump());
  EXPECT_GE(window.wait_for_log("OSTREL: " + expected, 1s, from), 0);
  EXPECT_EQ(noticeable_failures(window, from), std::vector<std::string>{});
}

// A long conversation compressed: answers streamed faster than they play, and the server
// retiring the connection three times, twice in the middle of an answer.
TEST_F(ConversationTest, ThreeRotationsLoseNoTurnAndNoAudio) {
  constexpr int CONNECTIONS = 4, TURNS = 3;
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    c.send_setup_complete();
    const int n = c.index();
    c.send_json({{"sessionResumptionUpdate", {{"newHandle", "h-" + std::to_string(n)}, {"resumable", true}}}});
    for (int t = 0; t < TURNS; ++t) {
      c.wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 5s, c.frames().size());
      std::string tag = std::to_string(n) + "." + std::to_string(t);
      c.send_input_transcription("soru " + tag);
      c.send_output_transcription("cevap");
      send_answer_audio(c, 250ms);
      if (n < CONNECTIONS - 1 && t == TURNS - 1 && n % 2 == 0) send_go_away(c, "2s");  // mid-answer
      send_answer_audio(c, 250ms);
      c.send_output_transcription(" " + tag);
      c.send_turn_complete();
      send_handle(c, "h-" + tag);
    }
    if (n < CONNECTIONS - 1 && n % 2 == 1) send_go_away(c, "2s");
    if (n < CONNECTIONS - 1 && !c.wait_closed(2s)) c.close(1000, "");
  });
  start();
  connect(0);
  std::size_t from = window.event_count();
  for (int n = 0; n < CONNECTIONS; ++n) {
    for (int t = 0; t < TURNS; ++t) {
      std::string tag = std::to_string(n) + "." + std::to_string(t);
      ASSERT_GE(window.wait_for_log("OSTREL: cevap " + tag, 10s, from), 0) << "turn " << tag << " was lost";
    }
  }
  ASSERT_EQ(server.connection_count(), static_cast<std::size_t>(CONNECTIONS));
  const std::size_t answer_bytes = CONNECTIONS * TURNS * SPEAKER_BYTES_PER_SECOND / 2;
  EXPECT_TRUE(wait_until([&] { return speaker_size(speaker) >= answer_bytes - 3 * 2048; }, 10s))
      << speaker_size(speaker) << " of " << answer_bytes << " bytes played";
  ASSERT_TRUE(wait_until([] { return load_memory()["conversations"].size() == CONNECTIONS * TURNS; }, 5s))
      << load_memory()["conversations"].size();
  // Each record names the connection it was said on.
  std::map<std::string, std::set<std::string>> ids_by_connection;
  std::set<std::string> ids;
  history_newest_first([&](const HistoryRecord& record) {
    const std::size_t tag = record.assistant.find("cevap ");
    if (tag != std::string::npos)
      ids_by_connection[record.assistant.substr(tag + 6, record.assistant.find('.', tag) - tag - 6)].insert(
          record.connection);
    ids.insert(record.connection);
    return true;
  });
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(CONNECTIONS));
  EXPECT_FALSE(ids.count(""));
  for (const auto& [n, of_connection] : ids_by_connection) EXPECT_EQ(of_connection.size(), 1u) << "connection " << n;

  std::vector<FakeLiveConnection> connections;
  for (int n = 0; n < CONNECTIONS; ++n) connections.push_back(*server.wait_for_connection(n, 1s));
  std::vector<int> tags = microphone_tags(connections);
  for (std::size_t i = 1; i < tags.size(); ++i)
    ASSERT_GT(tags[i], tags[i - 1]) << "the microphone started over or repeated";
  for (int n = 1; n < CONNECTIONS; ++n) {
    auto setup = connections[n].wait_for_member("setup", 1s);
    ASSERT_TRUE(setup);
    EXPECT_EQ((*connections[n].frames()[*setup].json)["setup"]["sessionResumption"]["handle"],
              "h-" + std::to_string(n - 1) + "." + std::to_string(TURNS - 1))
        << "the next session must hold every turn of the last";
    EXPECT_FALSE(connections[n].wait_for_member("clientContent", 0ms));
  }
  EXPECT_EQ(noticeable_failures(window, from), std::vector<std::string>{});
}

TEST_F(ConversationTest, ARefusedHandleFallsBackToAFreshSetup) {
  server.set_script([](FakeLiveConnection& c) {
    auto setup = c.wait_for_member("setup");
    if (!setup) return;
    const ordered_json body = (*c.frames()[*setup].json)["setup"];
    if (body["sessionResumption"].contains("handle")) {
      c.close(1008, "Session resumption handle is invalid.");
      return;
    }
    c.send_setup_complete();
    if (c.index() == 0) {
      c.send_json(ordered_json::parse(R"({"sessionResumptionUpdate":{"newHandle":"h-1","resumable":true}})"));
      send_go_away(c, "1s");
    }
  });
  start();
  connect(0);
  auto fresh = server.wait_for_connection(2, 8s);
  ASSERT_TRUE(fresh);
  auto setup = fresh->wait_for_member("setup");
  ASSERT_TRUE(setup);
  EXPECT_EQ((*fresh->frames()[*setup].json)["setup"]["sessionResumption"], ordered_json::object());
  EXPECT_EQ(setups_built.load(), 3);
}

// Every setup's resumption handle ("" for a fresh session), connection by connection.
std::vector<std::string> setup_handles(FakeLiveServer& server, std::size_t connections) {
  std::vector<std::string> handles;
  for (std::size_t n = 0; n < connections; ++n) {
    auto c = server.wait_for_connection(n, 1s);
    auto setup = c ? c->wait_for_member("setup", 1s) : std::nullopt;
    if (!setup) {
      handles.push_back("<no setup>");
      continue;
    }
    handles.push_back((*c->frames()[*setup].json)["setup"]["sessionResumption"].value("handle", ""));
  }
  return handles;
}

long count_events(const RecordingWindow& window, const std::string& kind, const std::string& text_prefix,
                  std::size_t from = 0) {
  long n = 0;
  auto events = window.events();
  for (std::size_t i = from; i < events.size(); ++i)
    n += events[i].kind == kind && events[i].text.rfind(text_prefix, 0) == 0;
  return n;
}

// The service's own end of a long connection is a 1011: the session resumes with its handle at
// once, and the user notices nothing.
TEST_F(ConversationTest, ACloseWith1011ResumesWithTheHandleAndShowsNoError) {
  server.set_script([](FakeLiveConnection& c) {
    if (!set_up_first_with_handle(c)) return;
    c.send_input_transcription("merhaba");
    c.send_output_transcription("Merhaba.");
    c.send_turn_complete();
    send_handle(c, "h-2");
    c.close(1011, "Deadline expired before operation could complete.");
  });
  start();
  connect(0);
  std::size_t from = window.event_count();
  auto second = server.wait_for_connection(1, 15s);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 15s));
  EXPECT_EQ(setup_handles(server, 2), (std::vector<std::string>{"", "h-2"}));
  EXPECT_EQ(noticeable_failures(window, from), std::vector<std::string>{});
  EXPECT_EQ(count_events(window, "countdown", "", from), 0);
}

// A reset, and the server is not back for the first resumes: the handle is kept, the resumes
// back off, and coming back within the quiet time goes unmentioned.
TEST_F(ConversationTest, AResumeThatFailsKeepsTheHandleAndBacksOffSilently) {
  server.set_script([](FakeLiveConnection& c) {
    if (c.index() == 0) {
      c.wait_for_member("setup");
      c.send_setup_complete();
      send_handle(c, "h-1");
      c.wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 15s);
      c.drop();
      return;
    }
    if (c.index() < 4) {
      c.drop();  // not back yet
      return;
    }
    c.wait_for_member("setup");
    c.send_setup_complete();
  });
  timing.resume_first = 100ms;
  start();
  connect(0);
  std::size_t from = window.event_count();
  auto back = server.wait_for_connection(4, 15s);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 15s));
  EXPECT_EQ(setup_handles(server, 5)[4], "h-1");
  std::vector<Clock::time_point> at;
  for (std::size_t n = 1; n <= 4; ++n) at.push_back(server.wait_for_connection(n, 1s)->accepted_at());
  EXPECT_GE(at[1] - at[0], 100ms);
  EXPECT_GE(at[2] - at[1], 200ms);
  EXPECT_GE(at[3] - at[2], 400ms) << "the resumes do not back off";
  EXPECT_EQ(noticeable_failures(window, from), std::vector<std::string>{});
}

// The program's way out closes the connection with a close frame: that close is ours, so it is
// neither told as an outage nor resumed, though a handle would resume it at once otherwise.
TEST_F(ConversationTest, TheCloseForExitIsNeitherToldNorResumed) {
  server.set_script([](FakeLiveConnection& c) {
    if (!set_up_first_with_handle(c)) return;
    c.send_output_transcription("Buradayım.");
    c.send_turn_complete();
  });
  start();
  FakeLiveConnection first = connect(0);
  ASSERT_GE(window.wait_for_log("OSTREL: Buradayım."), 0);  // the handle came before it
  const std::size_t from = window.event_count();
  EXPECT_EQ(live->close_for_exit().wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(first.wait_closed(5s));
  EXPECT_EQ(first.client_close_code(), std::optional<int>(1000));
  EXPECT_FALSE(server.wait_for_connection(1, 1500ms)) << "the session reconnected after closing for the exit";
  EXPECT_EQ(noticeable_failures(window, from), std::vector<std::string>{});
  EXPECT_EQ(count_events(window, "countdown", "", from), 0);
}

// An outage longer than the quiet time is told once, by its cause, with one ERROR state (one
// error sound), a countdown, and no LISTENING until a connection is set up again.
// A question that the dropped connection never answered is marked in the log; one that was
// answered is not.
TEST_F(ConversationTest, AQuestionLeftUnansweredByADropIsMarkedInTheLog) {
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    c.send_setup_complete();
    if (c.index() == 0) {
      c.send_input_transcription(" saat kaç?");
      c.drop();
    }
  });
  start();
  ASSERT_GE(window.wait_for_log("SYS: Bağlantı koptu; son sorunuz yanıtsız kaldı, lütfen tekrar sorun."), 0);
  EXPECT_LT(window.wait_for_log("Siz: saat kaç?", 300ms), 0);
}

TEST_F(ConversationTest, AnOutageIsToldOnceByItsCauseWithACountdown) {
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    if (c.index() >= 1 && c.index() <= 4) {
      c.close(1011, "Internal error encountered.");  // the service is failing
      return;
    }
    c.send_setup_complete();
    if (c.index() == 0) {
      send_handle(c, "h-1");
      c.drop();
    }
  });
  timing.resume_first = 100ms;
  timing.resume_quiet = 250ms;
  start();
  connect(0);
  std::size_t from = window.event_count();
  auto back = server.wait_for_connection(5, 15s);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 15s));
  settle_loop();
  EXPECT_EQ(setup_handles(server, 6)[5], "h-1") << "the handle was given up during the outage";
  EXPECT_EQ(count_events(window, "log", "ERR:", from), 1);
  EXPECT_EQ(count_events(window, "log", "ERR: OSTREL baglantisi kesildi: hizmet hatasi — ", from), 1);
  EXPECT_EQ(count_events(window, "state", "ERROR", from), 1);
  EXPECT_GE(count_events(window, "countdown", "", from), 1);
  // From the ERROR on, the only state is the LISTENING of the connection set up again.
  std::vector<std::string> states;
  auto events = window.events();
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].kind == "state") states.push_back(events[i].text);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"ERROR", "LISTENING"}));
}

// A server that closes cleanly right after every setup is resumed at once only twice; then
// the resumes back off.
TEST_F(ConversationTest, RepeatedCleanClosesWithoutATurnBackOff) {
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    c.send_setup_complete();
    send_handle(c, "h-" + std::to_string(c.index()));
    if (c.index() < 6) c.close(1000, "");
  });
  timing.resume_first = 200ms;
  start();
  auto last = server.wait_for_connection(6, 10s);
  ASSERT_TRUE(last);
  std::vector<Clock::time_point> at;
  for (std::size_t n = 0; n <= 6; ++n) at.push_back(server.wait_for_connection(n, 1s)->accepted_at());
  EXPECT_LT(at[2] - at[1], 150ms) << "a single clean close is resumed at once";
  EXPECT_GE(at[3] - at[2], 200ms) << "the third close within a minute must back off";
  EXPECT_GE(at[4] - at[3], 400ms);
  EXPECT_LT(at[6] - at[0], 8s);
}

// The key read at start is the key of the whole run: a credential store that loses it later
// (a keyring whose D-Bus session went away) does not make the next connection go without it.
TEST_F(ConversationTest, TheKeyReadAtStartIsKeptWhenTheStoreLosesIt) {
#ifdef _WIN32
  GTEST_SKIP() << "the key lives in the Credential Manager, which every test of this Wine prefix shares at once "
                  "(its Windows road is tested alone in credentials_windows_test)";
#endif
  save_api_key("dogru-anahtar");
  accept_only_key("dogru-anahtar");
  start();
  auto first = connect(0);
  std::filesystem::remove(config_dir() / ".secrets.json");  // behind the program's back
  ASSERT_EQ(get_config_text("gemini_api_key"), "") << "the store still holds the key";
  first.drop();
  auto second = connect(1);
  EXPECT_NE(second.target().find("key=dogru-anahtar"), std::string::npos);
  EXPECT_LT(window.wait_for_log_prefix("ERR: OSTREL API anahtarı reddedildi.", 0ms), 0);

  // A key the user saves is the one the next connection uses.
  save_api_key("yeni-anahtar");
  second.drop();
  auto third = server.wait_for_connection(2, 5s);
  ASSERT_TRUE(third);
  EXPECT_NE(third->target().find("key=yeni-anahtar"), std::string::npos);
}

#ifndef _WIN32  // a Secret Service keyring; Windows has the Credential Manager (store tests)
// The same through a real keyring: the key is stored in a gnome-keyring on a D-Bus session of
// the test's own, the session connects, then the D-Bus session and its keyring end. The next
// connection still carries the key and nothing says it was refused.
TEST_F(ConversationTest, TheKeyOfAKeyringThatGoesAwayIsKeptForTheNextConnection) {
  // A process that found no keyring keeps to the file: ctest runs each test in a process of its own.
  if (credential_backend_in_use() == "file") GTEST_SKIP() << "this process already settled on the fallback file";
  // The variables are the process's: they are given back at the end for the tests after it.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  struct Restore {
    std::vector<std::pair<std::string, std::optional<std::string>>>& saved;
    ~Restore() {
      for (const auto& [name, value] : saved) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
  } restore{saved};
  const std::filesystem::path home = dir / "home";
  for (const char* sub : {"home", "runtime"}) std::filesystem::create_directories(dir / sub);
  std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  const std::string bus = "unix:path=" + (dir / "bus").string();
  const std::string started = (dir / "daemons").string();
  const std::string start_bus = "dbus-daemon --session --fork --print-pid --address=" + bus + " > '" + started + "'";
  if (std::system(start_bus.c_str()) != 0) GTEST_SKIP() << "needs dbus-daemon";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  const std::string start_keyring =
      "(printf %s ostrel-test | gnome-keyring-daemon --foreground --unlock "
      "--components=secrets >/dev/null 2>&1 & echo $! >> '" +
      started + "')";
  ASSERT_EQ(std::system(start_keyring.c_str()), 0);
  bool ended = false;
  auto end_daemons = [&] {
    std::ifstream pids(started);
    for (long pid = 0; pids >> pid;) kill(static_cast<pid_t>(pid), SIGTERM);
    ended = true;
  };
  struct EndDaemons {
    std::function<void()> end;
    bool& ended;
    ~EndDaemons() {
      if (!ended) end();
    }
  } end_on_failure{end_daemons, ended};
  ASSERT_TRUE(wait_until([] { return std::system("secret-tool search --all service none >/dev/null 2>&1") == 0; }, 5s))
      << "the keyring did not come up";
  save_api_key("anahtarlik-anahtari");
  EXPECT_EQ(credential_backend_in_use(), "keyring");
  accept_only_key("anahtarlik-anahtari");
  start();
  auto first = connect(0);
  end_daemons();
  EXPECT_TRUE(wait_until([] { return std::system("secret-tool search --all service none >/dev/null 2>&1") != 0; }))
      << "the D-Bus session did not end";
  ASSERT_EQ(get_config_text("gemini_api_key"), "") << "the store still gives the key";
  first.drop();
  auto second = server.wait_for_connection(1, 10s);
  ASSERT_TRUE(second);
  EXPECT_NE(second->target().find("key=anahtarlik-anahtari"), std::string::npos);
  EXPECT_TRUE(second->wait_for_member("setup", 5s));
  EXPECT_LT(window.wait_for_log_prefix("ERR: OSTREL API anahtarı reddedildi.", 500ms), 0);
  stop();
}
#endif

// A frame far larger than any the service sends ends the connection before it is taken in;
// the session connects again.
TEST_F(ConversationTest, AHugeFrameEndsTheConnectionAndTheSessionGoesOn) {
  start();
  auto c = connect(0);
  std::size_t from = window.event_count();
  c.send_text(R"({"serverContent":{"outputTranscription":{"text":")" + std::string(LIVE_MESSAGE_MAX, 'a') + R"("}}})");
  long error_line = window.wait_for_log_prefix("ERR: OSTREL baglantisi kesildi", 10s, from);
  ASSERT_GE(error_line, 0);
  EXPECT_NE(window.events()[error_line].text.find("larger than 4 MiB"), std::string::npos)
      << window.events()[error_line].text;
  connect(1);
}

// Answer audio that comes far faster than it plays is held up to a minute; beyond it the
// oldest goes, with a debug line, so the microphone is not gated for the length of a flood.
TEST_F(ConversationTest, ThePlaybackQueueHoldsAtMostAMinuteOfAudio) {
  start();
  auto c = connect(0);
  std::size_t from = window.event_count();
  for (int second = 0; second < 70; ++second) c.send_audio(std::string(SPEAKER_BYTES_PER_SECOND, '\x31'));
  c.send_output_transcription("Sel.");
  c.send_turn_complete();
  // The receiver takes the frames in order: once the turn is logged, every audio frame was queued.
  ASSERT_GE(window.wait_for_log("OSTREL: Sel.", 10s, from), 0);
  long total_ms = 0;
  for (const auto& e : window.events()) {
    if (e.kind == "debug" && e.text.rfind("Çalma kuyruğu dolu: en eski ", 0) == 0)
      total_ms += std::stol(e.text.substr(std::string("Çalma kuyruğu dolu: en eski ").size()));
  }
  EXPECT_GE(total_ms, 5000) << "about 10 s of the 70 must have been dropped";
  EXPECT_LE(total_ms, 10000);
  EXPECT_FALSE(c.closed());
}

// A server that stops reading and sending is found out by its unanswered pings within the
// silence limit (10 s by default, 1 s here), and the session resumes with its handle.
TEST_F(ConversationTest, AStalledServerIsNoticedWithinTheSilenceLimitAndTheSessionResumes) {
  std::atomic<Clock::time_point::rep> stalled_at{0};
  server.set_script([&](FakeLiveConnection& c) {
    if (!set_up_first_with_handle(c)) return;
    c.wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 5s);
    c.stop_reading();
    stalled_at = Clock::now().time_since_epoch().count();
    c.wait_closed(10s);
  });
  LiveTimeLimits limits;
  limits.silence = 1000ms;
  make_controller(limits);
  start();
  auto second = server.wait_for_connection(1, 6s);
  ASSERT_TRUE(second);
  const auto waited = second->accepted_at() - Clock::time_point(Clock::duration(stalled_at.load()));
  EXPECT_LT(waited, 2000ms) << "the stall went unnoticed";
  EXPECT_EQ(setup_handles(server, 2)[1], "h-1");
  EXPECT_EQ(noticeable_failures(window, 0), std::vector<std::string>{});
}

// What the user says while a server has stopped reading reaches the resumed connection: every
// chunk after the last one the stalled server read arrives there first, in order, none that it
// read twice, whether the server still sends (parameter true) or went quiet altogether.
class StallTest : public ConversationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StallTest, TheMicrophoneAudioOfAStallGoesOnTheResumedConnection) {
  const bool keeps_sending = GetParam();
  server.set_script([keeps_sending](FakeLiveConnection& c) {
    if (!set_up_first_with_handle(c)) return;
    std::size_t from = 0;
    for (int chunks = 0; chunks < 40; ++chunks) {  // pings answered on the way
      auto at = c.wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 5s, from);
      if (!at) return;
      from = *at + 1;
    }
    c.stop_reading();
    // A server that still sends keeps the connection's silence limit from ever passing.
    const ordered_json handle = {{"sessionResumptionUpdate", {{"newHandle", "h-1"}, {"resumable", true}}}};
    while (keeps_sending && !c.closed() && c.send_json(handle)) std::this_thread::sleep_for(100ms);
    c.wait_closed(10s);
  });
  LiveTimeLimits limits;
  limits.silence = 1000ms;
  make_controller(limits);
  start();
  auto dead = server.wait_for_connection(0, 6s);
  auto resumed = server.wait_for_connection(1, 8s);
  ASSERT_TRUE(dead && resumed) << "the stall went unnoticed";
  ASSERT_TRUE(wait_until([&] { return microphone_frames(*resumed).size() > 40; }, 10s));
  EXPECT_EQ(setup_handles(server, 2)[1], "h-1");
  const std::vector<int> read = microphone_tags({*dead});
  ASSERT_FALSE(read.empty());
  // The resumed connection gets the held chunks first, then the microphone anew (the file route
  // reads its file from the start at each open).
  const std::vector<int> after = microphone_tags({*resumed});
  ASSERT_FALSE(after.empty());
  std::size_t held = 1;
  while (held < after.size() && after[held] == after[held - 1] + 1) ++held;
  EXPECT_LE(after.front(), read.back() + 1) << "chunks the stalled server never read were lost";
  // Sent twice: what the server read after the last ping it answered (a ping follows the
  // microphone every 250 ms here), never more than the held window.
  EXPECT_LE(read.back() + 1 - after.front(), 24) << "the answered pings did not trim what is held";
  EXPECT_GE(after[held - 1], read.back() + 5) << "what was said during the stall did not reach the resumed connection";
  EXPECT_LE(static_cast<std::size_t>(after[held - 1] - after.front() + 1) * 2048, LIVE_HELD_AUDIO_BYTES);
  EXPECT_EQ(noticeable_failures(window, 0), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Servers, StallTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("StillSending") : std::string("Silent");
                         });

// The next connection cannot be opened after a goAway: the old one, which still works, keeps
// hearing the microphone while the open is tried again, and the session moves over once it opens.
TEST_F(ConversationTest, WhileTheNextConnectionCannotOpenTheOldOneKeepsHearing) {
  server.set_script([](FakeLiveConnection& c) {
    if (c.index() == 1 || c.index() == 2) {
      c.drop();  // the service's front end refuses, twice
      return;
    }
    if (!set_up_first_with_handle(c)) return;
    c.wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 15s);
    send_go_away(c, "10s");
    c.wait_closed(15s);
  });
  start();
  auto first = connect(0);
  auto refused = server.wait_for_connection(2, 15s);
  ASSERT_TRUE(refused);
  auto opened = server.wait_for_connection(3, 15s);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 15s));
  // Chunks the old connection took between the first refusal and the open that worked.
  const auto from = server.wait_for_connection(1, 1s)->accepted_at();
  const auto to = opened->accepted_at();
  std::size_t heard = 0;
  for (const auto& f : microphone_frames(first)) heard += f.received > from + 100ms && f.received < to;
  EXPECT_GT(heard, 0u) << "the assistant went deaf while the next connection could not open";
  EXPECT_EQ(setup_handles(server, 4)[3], "h-1");
  EXPECT_TRUE(first.wait_closed(5s)) << "the old connection was not given up once the next one was up";
  std::vector<int> tags = microphone_tags({first, *opened});
  for (std::size_t i = 1; i < tags.size(); ++i) ASSERT_GT(tags[i], tags[i - 1]) << "chunks repeated or reordered";
  EXPECT_EQ(noticeable_failures(window, 0), std::vector<std::string>{});
}

// A soak faster than real time: the server retires every connection a few hundred ms after it
// opened, each time with a turn straddling the goAway (between the user's words and the answer,
// or in the middle of the answer). No answer part, turn or record is lost, and every next
// session holds the turn before it.
TEST_F(ConversationTest, ThirtyRotationsEachStraddledByATurnLoseNothing) {
  constexpr int ROTATIONS = 30, PARTS = 8;
  auto answer_of = [](int n) {
    std::string said;
    for (int k = 1; k <= PARTS; ++k) said += (k > 1 ? " p" : "p") + std::to_string(n) + "." + std::to_string(k);
    return said;
  };
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    c.send_setup_complete();
    const int n = c.index();
    send_handle(c, "h-" + std::to_string(n));
    if (n == ROTATIONS) return;
    c.wait_for_frame([](const RecordedFrame& f) { return f.is_audio_chunk(); }, 5s);
    const ordered_json go_away = ordered_json::parse(R"({"goAway":{"timeLeft":"3s"}})");
    c.send_input_transcription("soru " + std::to_string(n));
    if (n % 2 == 0) c.send_json(go_away);  // before the answer
    for (int k = 1; k <= PARTS; ++k) {
      if (n % 2 == 1 && k == PARTS / 2) c.send_json(go_away);  // in the middle of it
      c.send_output_transcription((k > 1 ? " p" : "p") + std::to_string(n) + "." + std::to_string(k));
      c.send_audio(std::string(SPEAKER_BYTES_PER_SECOND / 100, '\x21'));
      std::this_thread::sleep_for(5ms);
    }
    c.send_turn_complete();
    send_handle(c, "h-" + std::to_string(n) + ".end");
    c.wait_closed(5s);
  });
  start();
  connect(0);
  ASSERT_TRUE(server.wait_for_connection(ROTATIONS, 60s)) << server.connection_count() - 1 << " rotations";
  for (int n = 0; n < ROTATIONS; ++n) {
    EXPECT_GE(window.wait_for_log("Siz: soru " + std::to_string(n), 1s), 0) << "turn " << n;
    EXPECT_GE(window.wait_for_log("OSTREL: " + answer_of(n), 1s), 0) << "answer parts of turn " << n << " were lost";
  }
  std::map<std::string, std::string> records;
  ASSERT_TRUE(wait_until(
      [&] {
        records.clear();
        history_newest_first([&](const HistoryRecord& record) {
          records[record.user] = record.assistant;
          return true;
        });
        return records.size() >= ROTATIONS;
      },
      5s))
      << records.size() << " records";
  for (int n = 0; n < ROTATIONS; ++n) EXPECT_EQ(records["soru " + std::to_string(n)], answer_of(n)) << "record " << n;
  const std::vector<std::string> handles = setup_handles(server, ROTATIONS + 1);
  for (int n = 1; n <= ROTATIONS; ++n) {
    EXPECT_EQ(handles[n], "h-" + std::to_string(n - 1) + ".end")
        << "the session after rotation " << n << " does not hold its turn";
    EXPECT_FALSE(server.wait_for_connection(n, 1s)->wait_for_member("clientContent", 0ms));
  }
  const std::size_t answer_bytes = std::size_t{ROTATIONS} * PARTS * (SPEAKER_BYTES_PER_SECOND / 100);
  EXPECT_TRUE(wait_until([&] { return speaker_size(speaker) >= answer_bytes - 3 * 2048; }, 10s))
      << speaker_size(speaker) << " of " << answer_bytes << " bytes played";
  EXPECT_EQ(noticeable_failures(window, 0), std::vector<std::string>{});
}

// A data folder on a small file system of its own, which a test fills and empties.
class FullDiskTest : public ConversationTest {
 protected:
  void SetUp() override {
    ConversationTest::SetUp();
    disk = dir / "disk";
    std::filesystem::create_directories(disk);
    std::string mount = "mount -t tmpfs -o size=2m tmpfs '" + disk.string() + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "needs a tmpfs mount (root)";
    mounted = true;
    setenv("APPDATA", disk.c_str(), 1);
  }
  void TearDown() override {
    stop();
    // Lazily: the store may keep its database open for the process.
    if (mounted) std::system(("umount -l '" + disk.string() + "'").c_str());
    ConversationTest::TearDown();
  }
  // Writes a filler until the file system is full.
  void fill() {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  void empty() { std::filesystem::remove(disk / "filler"); }

  std::filesystem::path disk;
  bool mounted = false;
};

TEST_F(FullDiskTest, ExchangesSaidWhileTheDiskIsFullAreKeptToldOnceAndWrittenAfter) {
  start();
  auto c = connect(0);
  auto turn = [&](const std::string& tag) {
    c.send_input_transcription("soru " + tag);
    c.send_output_transcription("cevap " + tag);
    c.send_turn_complete();
  };
  turn("0");
  ASSERT_TRUE(wait_until([] { return newest_conversation().is_object(); }));
  // The store keeps files open and grows them in pages: more exchanges than fit in what is left.
  fill();
  for (int t = 1; t <= 5; ++t) turn(std::to_string(t));
  ASSERT_GE(window.wait_for_log_prefix("ERR: Hafıza kaydedilemiyor", 10s), 0);
  ASSERT_GE(window.wait_for_log("OSTREL: cevap 5", 10s), 0);
  empty();
  turn("6");
  ASSERT_GE(window.wait_for_log("SYS: Hafıza yeniden kaydediliyor; bekleyen konuşmalar yazıldı.", 10s), 0);
  EXPECT_TRUE(wait_until([] { return load_memory()["conversations"].size() >= 7; }, 5s));
  std::vector<std::string> stored;
  const ordered_json conversations = load_memory()["conversations"];
  for (const auto& [time, entry] : conversations.items()) stored.push_back(entry["value"]["user"].get<std::string>());
  EXPECT_EQ(stored, (std::vector<std::string>{"soru 0", "soru 1", "soru 2", "soru 3", "soru 4", "soru 5", "soru 6"}));
  long told = 0;
  for (const auto& line : window.logs()) told += line.rfind("ERR: Hafıza kaydedilemiyor", 0) == 0;
  EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace ostrel::test
