// The health reports a running session gives its window: true figures of the connection, its
// handovers, the audio devices and their levels, the last tool, the round trip and the memory,
// against the fake Live server and the ALSA file route.
#include <gtest/gtest.h>

#include "session/session_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Microphone audio at -6 dBFS: its level is near the top of the bar.
std::string loud_microphone(std::size_t seconds) {
  std::string pcm;
  for (std::size_t i = 0; i < seconds * 16000; ++i) {
    const auto bits = static_cast<std::uint16_t>(i % 16 < 8 ? 16384 : -16384);
    pcm.push_back(static_cast<char>(bits & 0xFF));
    pcm.push_back(static_cast<char>(bits >> 8));
  }
  return pcm;
}

const ToolTable& health_tools() {
  static const ToolTable table = [] {
    ToolTable t;
    t["broken_tool"] =
        ToolEntry{ToolPlace::loop, [](const ordered_json&) { return ToolResult::failed("Hata: yok"); }, {}};
    t["fine_tool"] = ToolEntry{ToolPlace::loop, [](const ordered_json&) { return ToolResult::done("tamam"); }, {}};
    return t;
  }();
  return table;
}

class HealthReportTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    write_file(mic, loud_microphone(60));
    live = std::make_unique<OstrelLive>(
        window,
        [] {
          return SessionSetup{"Charon", "x", ordered_json::array()};
        },
        health_tools());
    live->set_health_period(100ms);
    LiveTimeLimits limits;
    limits.silence = 2000ms;  // a ping after every half second of microphone audio
    live->set_time_limits(limits);
  }

  // The first report from now on that satisfies pred.
  std::optional<HealthReport> next_report(const std::function<bool(const HealthReport&)>& pred,
                                          std::chrono::milliseconds timeout = 10s) {
    return window.wait_for_health(pred, timeout, window.health_count());
  }
};

TEST_F(HealthReportTest, TheReportsFollowTheConnectionItsHandoversAndTheLastTool) {
  std::atomic<bool> go_away{false};
  server.set_script([&go_away](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    c.send_setup_complete();
    if (c.index() == 0) {
      c.send_json(ordered_json::parse(R"({"sessionResumptionUpdate":{"newHandle":"h-1","resumable":true}})"));
      while (!go_away && !c.closed()) std::this_thread::sleep_for(10ms);  // a failed check closes it
      c.send_json(ordered_json::parse(R"({"goAway":{"timeLeft":"2s"}})"));
      c.wait_closed(5s);
    }
  });
  start();
  // The first report comes before any connection.
  const auto before = window.wait_for_health([](const HealthReport&) { return true; }, 5s);
  ASSERT_TRUE(before);
  EXPECT_EQ(health_card_lines(*before).size(), 5u);
  EXPECT_TRUE(before->last_tool.empty());

  auto first = connect(0);
  const auto connected_at = Clock::now();
  const auto up = next_report([](const HealthReport& r) {
    return r.connected && r.round_trip && !r.microphone.empty() && r.microphone_level > 0.8;
  });
  ASSERT_TRUE(up) << "connected, the microphone heard and a ping answered";
  EXPECT_EQ(up->handovers, 0u);
  EXPECT_LT(*up->round_trip, 1000ms) << "a ping over loopback";
  ASSERT_TRUE(up->memory_bytes) << "the history is made at the start";
  EXPECT_LE(up->microphone_level, 1.0);
  // Nothing played yet: the speaker is open and silent.
  EXPECT_FALSE(up->speaker.empty());
  EXPECT_EQ(up->speaker_level, 0.0);

  // The goAway's handover is counted and does not restart the connection's time.
  while (Clock::now() - connected_at < 1200ms) std::this_thread::sleep_for(20ms);
  go_away = true;
  auto second = server.wait_for_connection(1, 10s);
  ASSERT_TRUE(second);
  const auto handed = next_report([](const HealthReport& r) { return r.handovers == 1; });
  ASSERT_TRUE(handed);
  EXPECT_TRUE(handed->connected);
  EXPECT_GE(handed->connected_for, 1s);

  // A failed tool is reported as failed, and the next tool replaces it.
  ASSERT_TRUE(second->send_tool_call(ordered_json::parse(R"([{"id":"t1","name":"broken_tool","args":{}}])")));
  const auto failed = next_report([](const HealthReport& r) { return r.last_tool == "broken_tool"; });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->last_tool_outcome, ToolOutcome::failed);
  ASSERT_TRUE(second->send_tool_call(ordered_json::parse(R"([{"id":"t2","name":"fine_tool","args":{}}])")));
  const auto fine = next_report([](const HealthReport& r) { return r.last_tool == "fine_tool"; });
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->last_tool_outcome, ToolOutcome::done);

  // An answer is heard on the speaker, and its exchange is stored.
  const std::string tone = loud_microphone(1).substr(0, 24000);  // 0.25 s at the speaker's rate
  ASSERT_TRUE(second->send_audio(tone));
  ASSERT_TRUE(second->send_output_transcription("Merhaba."));
  ASSERT_TRUE(second->send_turn_complete());
  const auto heard = next_report([](const HealthReport& r) { return r.speaker_level > 0.8; });
  ASSERT_TRUE(heard);
  const auto stored = next_report([&up](const HealthReport& r) { return r.memory_bytes > up->memory_bytes; });
  ASSERT_TRUE(stored) << "the stored exchange grows the memory";

  // A dropped connection resumes as a new one: its time and handovers start again.
  second->drop();
  auto third = server.wait_for_connection(2, 10s);
  ASSERT_TRUE(third);
  const auto resumed = next_report([](const HealthReport& r) { return r.connected && r.handovers == 0; });
  ASSERT_TRUE(resumed);
  EXPECT_LT(resumed->connected_for, 1s);
  EXPECT_EQ(resumed->last_tool, "fine_tool") << "the last tool is the session's, not the connection's";
}

}  // namespace
}  // namespace ostrel::test
