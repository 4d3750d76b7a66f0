// The session controller end to end: the real Live client against the fake server, real
// PortAudio on the ALSA file route, a recording window.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "session/session_fixture.h"
#include "session/tool_catalogue.h"
#include "store/app_config.h"
#include "store/memory_manager.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

using SessionTest = SessionFixture;

// Runs the session controller against a scripted server and a recording window, and checks what
// reaches the server, the speaker file, the memory store and the window. A typical test starts the
// session, takes the connection, lets the server or the user act, then waits for the effect in the
// recorded frames or window events. Those waits return a position, which the next wait uses as its
// starting point, so an older event cannot satisfy it. Many tests take event_count() before they
// act for the same reason. The helpers here collect microphone chunks and poll conditions that
// have no wait of their own.
std::vector<std::string> audio_chunks(const FakeLiveConnection& c) {
  std::vector<std::string> chunks;
  for (const auto& f : c.frames()) {
    if (f.is_audio_chunk()) chunks.push_back(f.audio_bytes());
  }
  return chunks;
}

std::size_t count_audio_chunks(const FakeLiveConnection& c) { return audio_chunks(c).size(); }

// Polls every 20 ms against the steady clock, so a change of the system time cannot stretch or cut
// the wait.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline: the condition may have come true during the final sleep, and
  // with a zero timeout this is the one check made.
  return condition();
}

TEST_F(SessionTest, ConnectsWithConsoleLinesStatesAndTheReadyLine) {
  ::testing::internal::CaptureStdout();
  // Capturing starts before the session does, because the first console line is printed as soon as
  // it tries to connect.
  start();
  auto c = connect();
  std::string console = ::testing::internal::GetCapturedStdout();
  auto at = [&](const char* line) { return console.find(line); };
  ASSERT_NE(at("[OSTREL] 🔌 Bağlanıyor..."), std::string::npos) << console;
  EXPECT_LT(at("[OSTREL] 🔌 Bağlanıyor..."), at("[OSTREL] ✅ Bağlandı.")) << console;
  auto states = window.states();
  // Stops the test before the two lookups below could read past the end of the list.
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], "THINKING");
  EXPECT_EQ(states[1], "LISTENING");
  // The setup must be the first frame of a connection. "talimat 1" marks the first setup built; a
  // reconnection carries the next number.
  EXPECT_EQ(c.frames().at(0).payload,
            build_setup_frame(LIVE_MODEL, SessionSetup{"Charon", "talimat 1", ordered_json::array()}));
  EXPECT_EQ(window.installs(), 1);
  auto callbacks = window.callbacks();
  EXPECT_TRUE(callbacks.on_text_command && callbacks.on_pause_toggle && callbacks.on_stop_command &&
              callbacks.on_effects_state_change);
  // The controller leaves this callback empty while it fills the four above.
  EXPECT_FALSE(callbacks.on_voice_change);
}

TEST_F(SessionTest, SpokenTurkishReachesTheServerUnchangedInChunksOf2048Bytes) {
  // espeak-ng speaks the sentence into a WAV file, and sox turns it into what the microphone route
  // reads: raw 16 kHz mono, signed 16-bit little-endian, with 0.3 s of silence before and 3 s
  // after.
  std::filesystem::path wav = dir / "tr.wav";
  std::string make = "espeak-ng -v tr -w '" + wav.string() + "' 'Merhaba, saat kaç?' && sox '" + wav.string() +
                     "' -t raw -r 16000 -c 1 -b 16 -e signed-integer -L '" + mic.string() + "' pad 0.3 3";
  ASSERT_EQ(std::system(make.c_str()), 0) << "espeak-ng and sox are needed (scripts/install-deps.sh)";
  std::string spoken = read_file(mic);
  // 32000 bytes are one second of this format; a shorter file would make the comparison below say
  // little.
  ASSERT_GT(spoken.size(), 16000u * 2);

  start();
  auto c = connect();
  // Rounded up, so that a partly filled last chunk is waited for too: 5000 bytes need 3 chunks.
  std::size_t needed = (spoken.size() + 2047) / 2048;
  ASSERT_TRUE(wait_until([&] { return count_audio_chunks(c) >= needed; }, 20s));
  std::string received;
  for (const auto& f : c.frames()) {
    if (!f.is_audio_chunk()) continue;
    const auto& chunk = (*f.json)["realtimeInput"]["audio"];
    ASSERT_TRUE(chunk.is_object());
    EXPECT_EQ(chunk["mimeType"], "audio/pcm;rate=16000");
    std::string bytes = f.audio_bytes();
    // 2048 bytes are 1024 samples, or 64 ms of sound.
    ASSERT_EQ(bytes.size(), 2048u);
    received += bytes;
  }
  ASSERT_GE(received.size(), spoken.size());
  // The microphone goes on sending after the file's sound, so only the leading part is compared.
  // The comparison sits inside EXPECT_TRUE, which keeps raw audio out of the failure message.
  EXPECT_TRUE(received.compare(0, spoken.size(), spoken) == 0) << "microphone audio changed on its way";
}

TEST_F(SessionTest, ServerAudioLandsInTheSpeakerFileUnchanged) {
  start();
  auto c = connect();
  std::string sent;
  for (int i = 0; i < 4; ++i) {
    // 11520 bytes are 0.24 s at 24 kHz, 16-bit mono.
    std::string pcm(11520, '\0');
    // The offset i * 7 makes the four chunks differ, so a swapped, lost or repeated chunk would
    // break the search below.
    for (std::size_t k = 0; k < pcm.size(); ++k) pcm[k] = static_cast<char>((k * 31 + i * 7) & 0xFF);
    // Odd chunks travel in binary frames and even ones in text frames; both kinds must be read
    // alike.
    ASSERT_TRUE(c.send_audio(pcm, /*binary_frame=*/i % 2 == 1));
    sent += pcm;
  }
  long speaking = window.wait_for_state("SPEAKING");
  ASSERT_GE(speaking, 0);
  ASSERT_GE(window.wait_for_state("LISTENING", 10s, speaking), 0);  // every chunk was written
  // The session ends before the file is read, so playback no longer adds to it.
  stop();
  std::string played = read_file(speaker);
  // The idle device played silence; the answer that found it so is preceded by the prebuffer's,
  // and plays whole, with silence after it.
  const std::size_t lead = static_cast<std::size_t>(PLAYBACK_PREBUFFER_FRAMES) * 2;
  // Searching for the four chunks as one run also proves that no silence or gap was put between
  // them.
  const std::size_t at = played.find(sent);
  ASSERT_NE(at, std::string::npos) << "the answer is not in the speaker's file whole";
  ASSERT_GE(at, lead);
  // The answer itself begins with a zero byte, so the first sound is compared with the first
  // non-zero byte from its start, not with the start itself.
  EXPECT_EQ(played.find_first_not_of('\0'), played.find_first_not_of('\0', at)) << "sound before the answer";
  EXPECT_EQ(played.find_first_not_of('\0', at + sent.size()), std::string::npos) << "sound after the answer";
}

TEST_F(SessionTest, PlaybackKeepsSpeakingAcrossShortGapsAndReturnsToListening) {
  start();
  auto c = connect();
  // Taken before the audio is sent, so a quick SPEAKING cannot slip in ahead of the starting
  // point.
  std::size_t from = window.event_count();
  c.send_audio(std::string(4800, '\x01'));
  c.send_audio(std::string(4800, '\x02'));
  long speaking = window.wait_for_state("SPEAKING", 10s, from);
  ASSERT_GE(speaking, 0);
  long listening = window.wait_for_state("LISTENING", 10s, speaking);
  ASSERT_GE(listening, 0);
  EXPECT_FALSE(live->is_speaking());
  // The second chunk came well within 50 ms of the first one's write: one speaking period. A
  // second period would begin on the loop at once, with the second chunk already queued.
  settle_loop();
  auto events = window.events();
  std::vector<std::string> states;
  // Collects the state changes since the chunks were sent; a gap treated as the end of speech
  // would show as a second SPEAKING and LISTENING pair.
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].kind == "state") states.push_back(events[i].text);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"SPEAKING", "LISTENING"}));
  // From here the variable is a starting point past the events seen so far, so the SPEAKING of the
  // first period cannot satisfy the last wait.
  listening = static_cast<long>(events.size());
  // Another chunk after the idle period starts a new speaking period.
  c.send_audio(std::string(4800, '\x03'));
  EXPECT_GE(window.wait_for_state("SPEAKING", 10s, listening), 0);
}

TEST_F(SessionTest, MutedWindowSendsNoMicrophoneUntilUnmuted) {
  // Muted before the session starts, so no chunk can leave during the connection and spoil the
  // count of zero.
  window.set_muted(true);
  start();
  auto c = connect();
  ASSERT_TRUE(c.send_input_transcription("ping"));  // a round trip through the receiver
  ASSERT_GE(window.wait_for([](const auto& e) { return e.kind == "activity"; }), 0);
  // Zero chunks would also be seen if the microphone loop had not run at all; the gate reads show
  // that it did and held the sound back.
  ASSERT_TRUE(window.wait_for_gate_reads(window.gate_reads(), 6)) << "the microphone is not read";
  EXPECT_EQ(count_audio_chunks(c), 0u);
  window.set_muted(false);
  // Unmuting must be enough on this same connection, with no restart of the session.
  EXPECT_TRUE(wait_until([&] { return count_audio_chunks(c) > 0; }));
}

TEST_F(SessionTest, PauseStopsMicrophoneAndTypedTurnsButKeepsTheConnection) {
  start();
  auto c = connect();
  // Sound has to flow first, or the silence after the pause would prove nothing.
  ASSERT_TRUE(wait_until([&] { return count_audio_chunks(c) > 0; }));
  window.toggle_pause(true);
  // The window runs its callbacks apart from the test, so the pause is certain to be in force only
  // after this join.
  window.join_callbacks();
  ASSERT_TRUE(live->paused());
  // Chunks queued before the pause may still go out while the gate is read a few times.
  ASSERT_TRUE(window.wait_for_gate_reads(window.gate_reads(), 3));
  // The count is taken once the queued chunks have had time to go out; from here it must stand
  // still.
  std::size_t after_pause = count_audio_chunks(c);
  std::size_t logs_before = window.logs().size();
  window.submit("merhaba");
  window.join_callbacks();  // the typed line was handled (and refused) by now
  settle_loop();
  ASSERT_TRUE(window.wait_for_gate_reads(window.gate_reads(), 6));
  EXPECT_EQ(count_audio_chunks(c), after_pause);
  EXPECT_EQ(window.logs().size(), logs_before) << "a typed command while paused gives no output";
  // This wait is expected to run out, so it is kept short.
  EXPECT_FALSE(c.wait_for_member("clientContent", 100ms));
  EXPECT_FALSE(c.closed());
  EXPECT_EQ(server.connection_count(), 1u);

  window.toggle_pause(false);
  window.join_callbacks();
  // Counting from after_pause shows that new chunks arrive, not that old ones exist.
  EXPECT_TRUE(wait_until([&] { return count_audio_chunks(c) > after_pause; }));
}

TEST_F(SessionTest, PausedBeforeTheFirstConnectionWaitsForTheResume) {
  // The controller is made here because it must exist to receive the pause, and the pause must
  // arrive before start() lets it try to connect.
  live = std::make_unique<OstrelLive>(window, [] { return SessionSetup{"Charon", "x", ordered_json::array()}; });
  window.toggle_pause(true);
  window.join_callbacks();
  start();
  // An attempt would show THINKING before the supervisor first waits; it waits paused instead.
  settle_loop();
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_TRUE(window.states().empty());
  window.toggle_pause(false);
  window.join_callbacks();
  EXPECT_TRUE(server.wait_for_connection(0, 5s));
}

TEST_F(SessionTest, SpeakingGatesTheMicrophone) {
  // Each chunk of this recording carries a rising number that chunk_tag reads back, which makes
  // dropped chunks visible at the server.
  write_file(mic, tagged_microphone(600));
  start();
  auto c = connect();
  // Gives a run of chunks from before the answer, so the gap has a left edge.
  ASSERT_TRUE(wait_until([&] { return count_audio_chunks(c) > 20; }));
  ASSERT_TRUE(c.send_output_transcription("Bir saniye"));
  // 24000 samples a second times 2 bytes times 1.5 gives 72000 bytes.
  ASSERT_TRUE(c.send_audio(std::string(24000 * 2 * 3 / 2, '\x05')));  // 1.5 s of answer
  ASSERT_GE(window.wait_for_state("SPEAKING"), 0);
  ASSERT_TRUE(c.send_turn_complete());
  ASSERT_GE(window.wait_for_log("OSTREL: Bir saniye"), 0);
  std::size_t before = count_audio_chunks(c);
  // Chunks arriving again show that the gate reopened, and they form the right edge of the gap.
  ASSERT_TRUE(wait_until([&] { return count_audio_chunks(c) > before + 5; }));

  // Chunks read while the assistant spoke were dropped: the tags jump.
  std::vector<int> tags;
  for (const auto& chunk : audio_chunks(c)) tags.push_back(chunk_tag(chunk));
  // While nothing is dropped, neighbouring tags differ by one. If chunk 40 were followed by chunk
  // 63, the gap would be 23.
  int widest_gap = 0;
  for (std::size_t i = 1; i < tags.size(); ++i) {
    EXPECT_GT(tags[i], tags[i - 1]) << "chunks out of order at " << i;
    widest_gap = std::max(widest_gap, tags[i] - tags[i - 1]);
  }
  // A chunk lasts 64 ms, so 1.5 s is about 23 chunks; asking for 8 leaves room for a loaded
  // machine.
  EXPECT_GE(widest_gap, 8) << "1.5 s of speaking (about 23 chunks) must be dropped";
}

TEST_F(SessionTest, TypedTurnsAndStopWords) {
  start();
  auto c = connect();
  // The outer spaces must be gone in both the frame and the log line, while the one between the
  // words stays.
  window.submit("  saat kaç?  ");
  auto turn = c.wait_for_member("clientContent");
  ASSERT_TRUE(turn);
  EXPECT_EQ(c.frames()[*turn].payload,
            R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"saat kaç?"}]}],"turnComplete":true}})");
  EXPECT_GE(window.wait_for_log("Siz: saat kaç?"), 0);

  std::size_t from = window.event_count();
  // A stop word is recognised despite its spaces and capital letter. It is not sent as a turn: the
  // server gets the end of the audio stream instead.
  window.submit(" Sus ");
  auto end = c.wait_for_frame([](const RecordedFrame& f) { return f.is_audio_stream_end(); });
  ASSERT_TRUE(end);
  EXPECT_EQ(c.frames()[*end].payload, R"({"realtimeInput":{"audioStreamEnd":true}})");
  EXPECT_GE(window.wait_for_log("SYS: ⏹ Ses kesildi.", 1s, from), 0);
  EXPECT_GE(window.wait_for_state("LISTENING", 5s, from), 0);

  window.submit("sus lütfen");  // two words: an ordinary command
  // The search starts behind the first turn. Finding "sus lütfen" as the next one also shows that
  // the stop word before it produced no turn.
  auto second = c.wait_for_member("clientContent", 10s, *turn + 1);
  ASSERT_TRUE(second);
  EXPECT_EQ((*c.frames()[*second].json)["clientContent"]["turns"][0]["parts"][0]["text"], "sus lütfen");
  int stream_ends = 0;
  for (const auto& f : c.frames()) stream_ends += f.is_audio_stream_end();
  // The count stays at one because a command that merely begins with a stop word must not cut the
  // sound.
  EXPECT_EQ(stream_ends, 1);
}

// The controller is built but not started. Its callbacks already work: a typed command is logged
// and then refused with an error, while a stop word needs no connection and reports success.
TEST(SessionWithoutConnection, TypedCommandsAndStopWordsBeforeTheFirstConnection) {
  RecordingWindow window;
  OstrelLive live(window, [] { return SessionSetup{}; });
  window.submit("merhaba");
  // Joining after each line keeps the log order fixed, since the second line is not submitted
  // until the first is handled.
  window.join_callbacks();
  window.submit("dur");
  window.join_callbacks();
  EXPECT_EQ(window.logs(), (std::vector<std::string>{"Siz: merhaba", "ERR: OSTREL bağlantısı henüz hazır değil.",
                                                     "SYS: ⏹ Ses kesildi."}));
}

TEST_F(SessionTest, TurnCompletionLogsBothSidesAndRecordsTheExchange) {
  start();
  auto c = connect();
  std::size_t from = window.event_count();
  // The user's words arrive in two pieces and must end up as one log line with a single space
  // between them.
  c.send_input_transcription(" saat ");
  c.send_input_transcription("kaç?");
  // The tag is removed from the spoken line, yet the debug line keeps the raw piece.
  c.send_output_transcription("Merhaba<ctrl46> dünya");
  c.send_output_transcription("  Saat on iki.  ");
  c.send_turn_complete();
  ASSERT_GE(window.wait_for_log("OSTREL: Merhaba dünya Saat on iki.", 10s, from), 0);
  // The debug line may come at another moment than the log line, so both are awaited before the
  // events are copied.
  ASSERT_GE(window.wait_for([](const auto& e) { return e.kind == "debug"; }, 5s, from), 0);
  auto events = window.events();
  std::vector<std::string> logs;
  bool warned = false, active = false, speaking = false;
  for (std::size_t i = from; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e.kind == "log") logs.push_back(e.text);
    if (e.kind == "debug" && e.detail == "WARN" &&
        e.text == "Kısmen filtrelenen ses transcripti: Merhaba<ctrl46> dünya")
      warned = true;
    if (e.kind == "activity" && e.text == "true") active = true;
    if (e.kind == "state" && e.text == "SPEAKING") speaking = true;
  }
  // Exact equality also rules out partial lines: the pieces are logged once, when the turn
  // completes, the user's side first.
  EXPECT_EQ(logs, (std::vector<std::string>{"Siz: saat kaç?", "OSTREL: Merhaba dünya Saat on iki."}));
  EXPECT_TRUE(warned);
  EXPECT_TRUE(active);
  EXPECT_FALSE(speaking) << "a transcript without audio is not speech the microphone must avoid";
  EXPECT_FALSE(live->is_speaking());

  // The exchange may reach the store after the log line appears, so the store is polled.
  ASSERT_TRUE(wait_until([] { return load_memory().contains("conversations"); }));
  const auto conversations = load_memory()["conversations"];
  ASSERT_EQ(conversations.size(), 1u);
  const std::string stamp = conversations.begin().key();
  const ordered_json entry = conversations.begin().value();
  EXPECT_EQ(entry["value"]["user"], "saat kaç?");
  EXPECT_EQ(entry["value"]["assistant"], "Merhaba dünya Saat on iki.");
  EXPECT_EQ(entry["value"]["time"], stamp);
  // In a stamp such as 2025-01-31T10:20:30 the date fills places 0 to 9 and the T stands at 10.
  // The length check keeps the lookup inside the text.
  EXPECT_EQ(stamp.size() >= 19 ? stamp[10] : ' ', 'T');

  // A turn with user words only is logged but not recorded: exchanges are written in turn
  // order, so once the next full turn is stored, nothing of it can follow.
  c.send_input_transcription("duydun mu");
  c.send_turn_complete();
  ASSERT_GE(window.wait_for_log("Siz: duydun mu"), 0);
  c.send_input_transcription("peki");
  c.send_output_transcription("Tamam.");
  c.send_turn_complete();
  ASSERT_TRUE(wait_until([] { return load_memory()["conversations"].size() >= 2; }));
  const auto after = load_memory()["conversations"];
  ASSERT_EQ(after.size(), 2u);
  // Two entries with "peki" as the last one show that "duydun mu" was not stored in between.
  EXPECT_EQ(after.back()["value"]["user"], "peki");
}

TEST_F(SessionTest, NoiseOnlyTurnIsReportedAndNotRecorded) {
  start();
  auto c = connect();
  std::size_t from = window.event_count();
  // Each piece cleans to nothing, so the turn has noise but no words.
  for (const char* piece : {"<ctrl12>", "<ctrl3>", "\x01", "<ctrl4> ", "<ctrl5>"}) c.send_output_transcription(piece);
  c.send_turn_complete();
  long error_line = window.wait_for_log("ERR: OSTREL sesli yanıtını çözümlerken bir hata oluştu.", 10s, from);
  ASSERT_GE(error_line, 0);
  // Five noisy pieces were sent, but the warning lists the first four, trimmed and joined with
  // bars; the fifth is left out.
  EXPECT_GE(window.wait_for(
                [](const auto& e) {
                  return e.kind == "debug" && e.detail == "WARN" &&
                         e.text == "Filtrelenen ham transcript: <ctrl12> | <ctrl3> | \x01 | <ctrl4>";
                },
                2s, from),
            0);
  // Starts at the error line, so the ERROR state must come with or after it.
  EXPECT_GE(window.wait_for_state("ERROR", 2s, error_line), 0);
  EXPECT_FALSE(load_memory().contains("conversations"));
}

TEST_F(SessionTest, ToolBatchIsAnsweredInOneMessageInCallOrder) {
  start();
  auto c = connect();
  ::testing::internal::CaptureStdout();
  // A tool call without function calls has nothing to answer: it gets no message.
  c.send_tool_call(ordered_json::array());
  // The names run against the alphabet, so answers sorted by name would be noticed. The second
  // call has no args, which must not stop it from being answered.
  c.send_tool_call(ordered_json::parse(
      R"([{"id":"call-1","name":"zeta_tool","args":{"q":1}},{"id":"call-2","name":"alpha_tool"}])"));
  // The wait comes before the capture ends, because the console lines are printed while the batch
  // is handled.
  auto answer = c.wait_for_member("toolResponse");
  std::string console = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer);
  const auto responses = (*c.frames()[*answer].json)["toolResponse"]["functionResponses"];
  ASSERT_EQ(responses.size(), 2u);
  // A tool nobody knows still gets an answer under its own id, with the failure told in the result
  // text.
  EXPECT_EQ(responses[0].dump(),
            R"({"id":"call-1","name":"zeta_tool","response":{"result":"Bilinmeyen araç: zeta_tool"}})");
  EXPECT_EQ(responses[1].dump(),
            R"({"id":"call-2","name":"alpha_tool","response":{"result":"Bilinmeyen araç: alpha_tool"}})");
  EXPECT_LT(console.find("[OSTREL] 📞 zeta_tool"), console.find("[OSTREL] 📞 alpha_tool"));
  // Batches are answered one after another: once a later batch is answered, the first one
  // cannot be answered again.
  c.send_tool_call(ordered_json::parse(R"([{"id":"call-3","name":"beta_tool"}])"));
  // Looks behind the first answer, which would otherwise match again.
  auto later = c.wait_for_member("toolResponse", 10s, *answer + 1);
  ASSERT_TRUE(later);
  EXPECT_EQ((*c.frames()[*later].json)["toolResponse"]["functionResponses"][0]["id"], "call-3");
  int answers = 0;
  for (const auto& f : c.frames()) answers += f.has("toolResponse");
  // Three tool messages were sent, one of them empty, so two answers are right.
  EXPECT_EQ(answers, 2);
}

TEST_F(SessionTest, ReconnectsAfterTheDelayAfterADropWithAFreshSetup) {
  start();
  auto first = connect(0);
  std::size_t from = window.event_count();
  // Read before the drop, so the measured wait includes the whole delay and cannot come out too
  // short.
  auto dropped = std::chrono::steady_clock::now();
  first.drop();
  long error_line =
      window.wait_for_log_prefix("ERR: OSTREL baglantisi kesildi veya internete ulasilamiyor — ", 10s, from);
  ASSERT_GE(error_line, 0);
  EXPECT_GE(window.wait_for_state("ERROR", 2s, error_line), 0);
  auto second = connect(1);
  auto waited = second.accepted_at() - dropped;
  EXPECT_GE(waited, timing.delay);
  // The five seconds on top are slack for a slow machine; the lower limit is the strict one.
  EXPECT_LT(waited, timing.delay + 5s);
  // The setup is built anew for each attempt, not kept from the first connection; the text
  // "talimat 2" below confirms it in the frame.
  EXPECT_EQ(setups_built.load(), 2);
  EXPECT_EQ(second.frames().at(0).payload,
            build_setup_frame(LIVE_MODEL, SessionSetup{"Charon", "talimat 2", ordered_json::array()}));
  // Typed turns go to the new connection.
  window.submit("yeniden");
  EXPECT_TRUE(second.wait_for_member("clientContent"));
}

TEST_F(SessionTest, EachConnectionCarriesASetupBuiltFromTheFilesOfThatMoment) {
  // The prompt and the memory are written before the start, since the setup is built from them
  // when the session connects.
  write_file(dir / "app" / "core" / "prompt.txt", "Sen OSTREL'sin. Kısa konuş.");
  update_memory(ordered_json::parse(R"({"identity":{"name":{"value":"Deniz"}}})"));
  live = std::make_unique<OstrelLive>(window);  // the real _build_config
  start();
  auto first = connect(0);
  auto setup = *first.frames().at(0).json;
  const auto& body = setup["setup"];
  EXPECT_EQ(body["model"], "models/gemini-2.5-flash-native-audio-latest");
  // No voice has been saved yet, so this is the default one.
  EXPECT_EQ(
      body["generationConfig"].dump(),
      R"({"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Charon"}}}})");
  EXPECT_EQ(body["tools"][0]["functionDeclarations"], TOOL_DECLARATIONS);
  EXPECT_EQ(body["systemInstruction"]["role"], "user");
  std::string instruction = body["systemInstruction"]["parts"][0]["text"];
  std::string memory_block = format_memory_for_prompt(load_memory());
  ASSERT_FALSE(memory_block.empty());
  // rfind with position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(instruction.rfind("[ŞU ANKİ ZAMAN]\n", 0), 0u) << instruction;
  // The time block changes from run to run, so the fixed heading and the fixed tail are checked
  // and the part between them is left alone.
  std::string tail = "\n\n\n" + memory_block + "\n\n\nSen OSTREL'sin. Kısa konuş.";
  ASSERT_GE(instruction.size(), tail.size());
  EXPECT_EQ(instruction.substr(instruction.size() - tail.size()), tail);
  EXPECT_EQ(body["inputAudioTranscription"], ordered_json::object());
  EXPECT_EQ(body["outputAudioTranscription"], ordered_json::object());

  // A fact saved and a voice chosen during the connection reach the model after the reconnection.
  update_memory(ordered_json::parse(R"({"preferences":{"drink":{"value":"Turkish tea"}}})"));
  ordered_json voice = ordered_json::object();
  voice["voice"] = "Puck";
  save_app_config(voice);
  // The running connection keeps its old setup; the drop makes the session build a new one from
  // the changed files.
  first.drop();
  auto second = connect(1);
  auto next = *second.frames().at(0).json;
  EXPECT_EQ(next["setup"]["generationConfig"]["speechConfig"]["voiceConfig"]["prebuiltVoiceConfig"]["voiceName"],
            "Puck");
  std::string next_instruction = next["setup"]["systemInstruction"]["parts"][0]["text"];
  EXPECT_NE(next_instruction.find("Turkish tea"), std::string::npos);
  // The fact was missing from the first instruction, so its presence in the second comes from the
  // update.
  EXPECT_EQ(instruction.find("Turkish tea"), std::string::npos);
}

TEST_F(SessionTest, MemoryToolCallsOfABatchRunInOrderAndTheirFactsStay) {
  live = std::make_unique<OstrelLive>(window);
  start();
  auto c = connect();
  // m1 saves the key that m2 deletes. Run in any order that puts m2 before m1, "hud" would still
  // be there at the end.
  c.send_tool_call(ordered_json::parse(R"([
    {"id":"m1","name":"save_memory","args":{"category":"projects","key":"hud","value":"Qt HUD"}},
    {"id":"m2","name":"delete_memory","args":{"category":"projects","key":"hud"}},
    {"id":"m3","name":"save_memory","args":{"category":"identity","key":"city","value":"Izmir"}}])"));
  auto answer = c.wait_for_member("toolResponse");
  ASSERT_TRUE(answer);
  const auto responses = (*c.frames()[*answer].json)["toolResponse"]["functionResponses"];
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(responses[0]["id"], "m1");
  EXPECT_EQ(responses[0]["response"]["result"], "ok");
  EXPECT_EQ(responses[1]["id"], "m2");
  EXPECT_EQ(responses[2]["id"], "m3");
  // Memory is read without polling: once the answer is out, the writes of the batch must be
  // finished.
  auto memory = load_memory();
  // Either outcome of the delete is accepted, an empty category left behind or the category gone
  // too.
  EXPECT_FALSE(memory.contains("projects") && memory["projects"].contains("hud")) << memory.dump();
  EXPECT_EQ(memory["identity"]["city"]["value"], "Izmir");
}

TEST_F(SessionTest, CloseBeforeSetupCompleteIsALostConnection) {
  // The script must be set before start(). It waits for the client's setup, closes the first
  // connection without confirming it, and confirms the later ones so the session can recover.
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    if (c.index() == 0) {
      c.close(1011, "Internal error encountered.");
      return;
    }
    c.send_setup_complete();
  });
  start();
  long error_line = window.wait_for_log_prefix("ERR: OSTREL baglantisi kesildi", 15s);
  ASSERT_GE(error_line, 0);
  std::string line = window.events()[error_line].text;
  // The server's close code and reason must both reach the line the user sees.
  EXPECT_NE(line.find("code 1011: Internal error encountered."), std::string::npos) << line;
  auto logs = window.logs();
  // The first connection was never confirmed, so nothing may have announced the session as ready
  // by this point.
  EXPECT_EQ(std::find(logs.begin(), logs.end(), "SYS: OSTREL hazır. Dinliyorum..."), logs.end());
  connect(1);
}

TEST_F(SessionTest, MalformedFrameEndsTheConnectionAndTheSessionReconnects) {
  start();
  auto c = connect(0);
  std::size_t from = window.event_count();
  // The JSON breaks off in the middle of true, so the frame arrives whole but cannot be parsed.
  c.send_text("{\"serverContent\": {\"turnComplete\": tru");
  long error_line = window.wait_for_log_prefix("ERR: OSTREL baglantisi kesildi", 10s, from);
  ASSERT_GE(error_line, 0);
  EXPECT_NE(window.events()[error_line].text.find("malformed message"), std::string::npos);
  EXPECT_TRUE(c.wait_closed(5s)) << "the client closes the connection it gave up";
  // One bad frame costs the connection but not the session, which must come back by itself.
  connect(1);
}

}  // namespace
}  // namespace ostrel::test
