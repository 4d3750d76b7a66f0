// Wire frames of the Live API and the cleaning of transcripts.
#include <gtest/gtest.h>

#include "session/live_protocol.h"
#include "session/transcript.h"

namespace ostrel {
namespace {

// Checks the text of the frames the client sends and the fields read out of the frames the server
// sends, with no network and no state shared between the tests. Built frames are mostly compared
// as whole strings, so the order of members counts as much as their values. Server frames go
// through parse_server_message, and the tests look at the fields of its result or at the LiveError
// it throws. The last test runs a table of raw transcripts through the cleaning function and
// checks both the text and the noise flag.
TEST(LiveFrames, SetupFrameHasTheDocumentedShapeAndOrder) {
  SessionSetup setup;
  setup.voice_name = "Kore";
  setup.system_instruction = "[ŞU ANKİ ZAMAN]\nTuesday — 09:15\n\n\nSen OSTREL'sin \"tırnak\"";
  // The inner braces make one object with two members, so this is an array of one declaration.
  setup.function_declarations = ordered_json::array({{{"name", "open_app"}, {"description", "açar"}}});
  EXPECT_EQ(
      build_setup_frame("models/gemini-2.5-flash-native-audio-latest", setup),
      R"({"setup":{"model":"models/gemini-2.5-flash-native-audio-latest",)"
      R"("generationConfig":{"responseModalities":["AUDIO"],)"
      R"("speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Kore"}}}},)"
      R"("systemInstruction":{"parts":[{"text":"[ŞU ANKİ ZAMAN]\nTuesday — 09:15\n\n\nSen OSTREL'sin \"tırnak\""}],"role":"user"},)"
      R"("tools":[{"functionDeclarations":[{"name":"open_app","description":"açar"}]}],)"
      R"("sessionResumption":{},"contextWindowCompression":{"slidingWindow":{}},)"
      R"("inputAudioTranscription":{},"outputAudioTranscription":{}}})");

  // A resumed session names the handle it continues; nothing else changes.
  auto resumed = ordered_json::parse(build_setup_frame("m", setup, "h-42"));
  // Without a handle the same member is an empty object, as in the frame above.
  EXPECT_EQ(resumed["setup"]["sessionResumption"].dump(), R"({"handle":"h-42"})");
}

TEST(LiveFrames, InvalidUtf8InTextsStillGivesValidJson) {
  // The byte 0xff occurs nowhere in valid UTF-8, so a strict JSON writer would throw on this text.
  SessionSetup setup{"Charon", std::string("bozuk \xff metin"), ordered_json::array()};
  auto frame = ordered_json::parse(build_setup_frame("m", setup));
  // EF BF BD is U+FFFD, the replacement character: the one bad byte becomes one such character and
  // the words around it survive.
  EXPECT_EQ(frame["setup"]["systemInstruction"]["parts"][0]["text"], "bozuk \xEF\xBF\xBD metin");
  // 0xc3 opens a two-byte sequence that the text ends without finishing, so the damage sits at the
  // very end of the input.
  EXPECT_NO_THROW(ordered_json::parse(build_client_text_frame(std::string("a\xc3"))));
}

TEST(LiveFrames, ClientFrames) {
  std::string pcm(2048, '\0');
  // 37 is odd, so the low byte runs through all 256 values every 256 steps, and the 2048 bytes
  // hold each value eight times.
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i * 37);
  std::string frame = build_audio_chunk_frame(pcm);
  // This fixes the envelope around the data; since both sides use base64_encode, the decoding
  // below is what checks the payload.
  EXPECT_EQ(frame, R"({"realtimeInput":{"audio":{"mimeType":"audio/pcm;rate=16000","data":")" + base64_encode(pcm) +
                       R"("}}})");
  auto chunk = ordered_json::parse(frame);
  EXPECT_EQ(base64_decode(chunk["realtimeInput"]["audio"]["data"].get<std::string>()), pcm);

  EXPECT_EQ(build_audio_stream_end_frame(), R"({"realtimeInput":{"audioStreamEnd":true}})");
  EXPECT_EQ(build_client_text_frame("saat \"kaç\"?"),
            R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"saat \"kaç\"?"}]}],"turnComplete":true}})");
  // Each answer carries the id and name of its call, and the answers stand in the order they were
  // passed in.
  EXPECT_EQ(build_tool_response_frame({{"c1", "sys_info", {{"result", "Pil: %80"}}}, {"c2", "x", {{"result", "ok"}}}}),
            R"({"toolResponse":{"functionResponses":[{"id":"c1","name":"sys_info","response":{"result":"Pil: %80"}},)"
            R"({"id":"c2","name":"x","response":{"result":"ok"}}]}})");
}

TEST(LiveFrames, Base64RoundTripsEveryLength) {
  std::string bytes;
  // The check comes before the push, so pass n tests a text of n bytes. Lengths 0 to 69 cover the
  // three remainders modulo 3, and with them zero, one and two padding signs.
  for (int n = 0; n < 70; ++n) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << n;
    bytes.push_back(static_cast<char>(n * 91 + 7));
  }
  EXPECT_EQ(base64_encode("Man"), "TWFu");
  // Two bytes fill three characters, and one padding sign completes the group of four.
  EXPECT_EQ(base64_encode("Ma"), "TWE=");
  EXPECT_EQ(base64_decode("TWE"), "Ma");  // padding left out
  // The exclamation mark is outside the base64 alphabet, and one such character refuses the whole
  // text.
  EXPECT_FALSE(base64_decode("TW!u"));
  // After the full group TWFu one character is left; it holds 6 bits, too few for a byte, so this
  // is an error and not missing padding.
  EXPECT_FALSE(base64_decode("TWFuT"));
}

TEST(ServerMessages, ContentMembersAreRead) {
  std::string a = base64_encode("\x01\x02\x03\x04"), b = base64_encode("\x05\x06");
  // A text part stands between the two audio parts, one audio type has no rate, and two members
  // are unknown to the checks below; none of this may disturb the fields that are read.
  auto m = parse_server_message(
      R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":")" + a +
      R"("}},{"text":"thinking"},{"inlineData":{"mimeType":"audio/pcm","data":")" + b +
      R"("}}]},"outputTranscription":{"text":"Merhaba"},"inputTranscription":{"text":"selam"},)"
      R"("turnComplete":true,"interrupted":true,"generationComplete":true,"unknown":[1]},"usageMetadata":{"x":1}})");
  // The audio parts are joined in the order of the message: four bytes from the first, then two
  // from the second.
  EXPECT_EQ(m.audio, std::string("\x01\x02\x03\x04\x05\x06"));
  EXPECT_EQ(m.output_transcription, "Merhaba");
  EXPECT_EQ(m.input_transcription, "selam");
  EXPECT_TRUE(m.turn_complete);
  EXPECT_TRUE(m.interrupted);
  EXPECT_TRUE(m.generation_complete);
  EXPECT_FALSE(m.has_tool_call);
  EXPECT_FALSE(m.setup_complete);
}

TEST(ServerMessages, ToolCallsKeepOrderAndArguments) {
  auto m = parse_server_message(
      R"({"toolCall":{"functionCalls":[{"id":"a1","name":"get_calendar_events","args":{"limit":7.9,"query":"today","all":true,"n":3}},)"
      R"({"id":"a2","name":"sys_info"}]}})");
  ASSERT_TRUE(m.has_tool_call);
  ASSERT_EQ(m.function_calls.size(), 2u);
  EXPECT_EQ(m.function_calls[0].id, "a1");
  EXPECT_EQ(m.function_calls[0].name, "get_calendar_events");
  // The arguments pass through unchanged: 7.9 is not rounded, and the members keep the order of
  // the frame instead of being sorted.
  EXPECT_EQ(m.function_calls[0].args.dump(), R"({"limit":7.9,"query":"today","all":true,"n":3})");
  EXPECT_EQ(m.function_calls[1].name, "sys_info");
  // A call without args gets an empty object rather than null, so a tool can look up members
  // without a special case.
  EXPECT_TRUE(m.function_calls[1].args.is_object());
  EXPECT_TRUE(m.function_calls[1].args.empty());
}

TEST(ServerMessages, DamagedAudioPartIsDroppedAndTheRestKept) {
  std::string good = base64_encode("\x01\x02");
  // "@@@@" has the length of a valid group but no character of the alphabet. Bad base64 costs one
  // part and is counted, whereas a member of the wrong type rejects the whole frame.
  auto m = parse_server_message(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"@@@@"}},)"
                                R"({"inlineData":{"data":")" +
                                good + R"("}}]},"outputTranscription":{"text":"a"}}})");
  EXPECT_EQ(m.audio, std::string("\x01\x02"));
  EXPECT_EQ(m.dropped_audio_parts, 1);
  EXPECT_EQ(m.output_transcription, "a");
}

TEST(ServerMessages, SessionLifecycleMembers) {
  auto go_away = parse_server_message(R"({"goAway":{"timeLeft":"10s"}})");
  EXPECT_TRUE(go_away.go_away);
  EXPECT_EQ(go_away.go_away_time_left, "10s");
  EXPECT_EQ(parse_server_message(R"({"toolCallCancellation":{"ids":["a","b"]}})").cancelled_tool_ids,
            (std::vector<std::string>{"a", "b"}));
  struct Case {
    const char* frame;
    std::optional<std::string> handle;
  };
  // A handle is reported when resumable is true and newHandle is a non-empty text. Each of the
  // other rows breaks one of these conditions or both, and must give no handle rather than an
  // empty one.
  const Case updates[] = {
      {R"({"sessionResumptionUpdate":{"newHandle":"h1","resumable":true}})", "h1"},
      {R"({"sessionResumptionUpdate":{"newHandle":"h1","resumable":false}})", std::nullopt},
      {R"({"sessionResumptionUpdate":{"resumable":true}})", std::nullopt},
      {R"({"sessionResumptionUpdate":{"newHandle":"","resumable":true}})", std::nullopt},
      {R"({"sessionResumptionUpdate":{}})", std::nullopt},
  };
  for (const auto& c : updates) EXPECT_EQ(parse_server_message(c.frame).resumption_handle, c.handle) << c.frame;
}

TEST(ServerMessages, GoAwayTimeLeftAsTheServiceWritesIt) {
  using std::chrono::milliseconds;
  // Fractions are cut to whole milliseconds, not rounded: 59.999999s gives 59999 and 0.0005s gives
  // 0. The text must end in s and have digits before it; signs, exponents and a second point are
  // refused. The twenty nines exceed a 64-bit integer and must give no value instead of wrapping
  // round.
  const std::pair<const char*, std::optional<milliseconds>> cases[] = {
      {"10s", milliseconds(10000)},
      {"0.2s", milliseconds(200)},
      {"1.500s", milliseconds(1500)},
      {"0.0005s", milliseconds(0)},
      {"59.999999s", milliseconds(59999)},
      {"s", std::nullopt},
      {"", std::nullopt},
      {"10", std::nullopt},
      {"-1s", std::nullopt},
      {"1.2.3s", std::nullopt},
      {"1e3s", std::nullopt},
      {"99999999999999999999s", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_duration_text(text), expected) << text;
}

TEST(LiveFrames, ContextTurnsAreNotAnswered) {
  // turnComplete is false here, where the frame for a typed turn sends true: the turns give the
  // model context without asking for a reply.
  EXPECT_EQ(build_context_frame({{"user", "saat kaç"}, {"model", "On iki."}}),
            R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"saat kaç"}]},)"
            R"({"role":"model","parts":[{"text":"On iki."}]}],"turnComplete":false}})");
}

TEST(ServerMessages, IgnoredMessagesParseToNothing) {
  for (const char* frame :
       {R"({"setupComplete":{}})", R"({"goAway":{"timeLeft":"10s"}})", R"({"toolCallCancellation":{"ids":["a"]}})",
        R"({"sessionResumptionUpdate":{}})", R"({"usageMetadata":{"totalTokenCount":5}})", R"({})"}) {
    auto m = parse_server_message(frame);
    EXPECT_TRUE(m.audio.empty()) << frame;
    // The transcriptions are optional values, so this tests that they are absent, not that their
    // text is empty.
    EXPECT_FALSE(m.turn_complete || m.has_tool_call || m.output_transcription || m.input_transcription) << frame;
  }
  EXPECT_TRUE(parse_server_message(R"({"setupComplete":{}})").setup_complete);
}

TEST(ServerMessages, MalformedFramesAreLiveErrors) {
  struct Case {
    const char* frame;
    const char* reason;
  };
  // The reasons are fragments looked for inside the error text, and they name the member at fault,
  // so the wording around them can change freely.
  const Case cases[] = {
      {"not json", "not JSON"},
      {R"({"serverContent":)", "not JSON"},
      {"[1,2]", "not a JSON object"},
      {R"({"serverContent":5})", "serverContent is not an object"},
      {R"({"serverContent":{"modelTurn":{"parts":{}}}})", "modelTurn.parts is not an array"},
      {R"({"toolCallCancellation":{"ids":[1]}})", "toolCallCancellation.ids[] is not a text"},
      {R"({"goAway":{"timeLeft":10}})", "goAway.timeLeft is not a text"},
      {R"({"serverContent":{"outputTranscription":{"text":5}}})", "outputTranscription.text is not a text"},
      {R"({"serverContent":{"turnComplete":"yes"}})", "turnComplete is not a boolean"},
      {R"({"toolCall":{"functionCalls":[{"id":"x"}]}})", "has no name"},
      {R"({"toolCall":{"functionCalls":[{"name":"x","args":[1]}]}})", "args is not an object"},
  };
  for (const auto& c : cases) {
    try {
      parse_server_message(c.frame);
      // Reached when the parser did not throw. It records a failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.frame;
    } catch (const LiveError& e) {
      EXPECT_NE(std::string(e.what()).find("malformed message"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(TranscriptCleaning, Cases) {
  // noise tells whether tags or control characters were removed; folding white space alone leaves
  // it false.
  struct Case {
    std::string raw;
    std::string clean;
    bool noise;
  };
  // A tag needs digits, in either letter case, and counts as a space: "Merhaba<ctrl46>dünya" keeps
  // its words apart. Control characters vanish without a space, giving "abc". Runs of white space,
  // the no-break and ideographic spaces included, fold to one and are trimmed at the ends. Tags
  // are not searched again after control characters go, so "<ctrl1>" formed that way stays.
  // Literals are split where a hex escape would otherwise swallow the next character.
  const Case cases[] = {
      {"Merhaba dünya", "Merhaba dünya", false},
      {"Merhaba<ctrl46> dünya", "Merhaba dünya", true},
      {"Merhaba<ctrl46>dünya", "Merhaba dünya", true},
      {"<ctrl12>", "", true},
      {"<CTRL7>Selam", "Selam", true},
      {"<ctrl>x<ctrlab>", "<ctrl>x<ctrlab>", false},
      {"a\x01"
       "b\x1f"
       "c",
       "abc", true},
      {"  satır\n\tiki\r\n  üç  ", "satır iki üç", false},
      {"boşluk\xC2\xA0\xE3\x80\x80sonu", "boşluk sonu", false},
      {"<ctrl\x01"
       "1>",
       "<ctrl1>", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    auto result = _clean_transcript_text(c.raw);
    EXPECT_EQ(result.text, c.clean) << c.raw;
    EXPECT_EQ(result.noise, c.noise) << c.raw;
  }
}

}  // namespace
}  // namespace ostrel
