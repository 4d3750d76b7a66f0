// The health card's lines from a report, and the figures they are written with.
#include <gtest/gtest.h>

#include <cmath>

#include "session/health_report.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Every sample has the same magnitude, so the RMS of the wave equals the amplitude itself and the
// expected levels below can be worked out by hand.
std::string square_wave(std::int16_t amplitude, std::size_t samples) {
  std::string pcm;
  for (std::size_t i = 0; i < samples; ++i) {
    // The negation runs in int, so -32768 becomes 32768 without overflow; its low 16 bits, 0x8000,
    // read back as -32768. That makes both halves of the -32768 wave the same full-scale sample.
    const auto bits = static_cast<std::uint16_t>(i % 2 == 0 ? amplitude : -amplitude);
    pcm.push_back(static_cast<char>(bits & 0xFF));
    pcm.push_back(static_cast<char>(bits >> 8));
  }
  return pcm;
}

TEST(HealthLines, AReportBecomesFiveLinesWithTheDevicesLevels) {
  // A default report still gives all five lines, with words or dashes in place of figures and no
  // level for a device that has no name.
  HealthReport nothing;
  EXPECT_EQ(health_card_lines(nothing), (std::vector<HealthLine>{{"Bağlantı yok", std::nullopt},
                                                                 {"Mikrofon: yok", std::nullopt},
                                                                 {"Hoparlör: yok", std::nullopt},
                                                                 {"Son araç: henüz yok", std::nullopt},
                                                                 {"Gecikme — · Hafıza —", std::nullopt}}));

  HealthReport busy;
  busy.connected = true;
  // 754 s is 12 min 34 s; the line shows whole minutes, so the 34 s are dropped.
  busy.connected_for = 754s;
  busy.handovers = 2;
  busy.microphone = "pulse";
  busy.microphone_level = 0.5;
  busy.speaker = "HDA Intel PCH: ALC257 Analog (hw:0,0)";
  busy.speaker_level = 1.7;  // kept within the bar
  busy.last_tool = "shell_run";
  busy.last_tool_outcome = ToolOutcome::failed;
  busy.round_trip = 84ms;
  // 1,600,000 / 1,048,576 is about 1.53, which is written as 1.5 MB.
  busy.memory_bytes = 1'600'000;
  EXPECT_EQ(health_card_lines(busy), (std::vector<HealthLine>{{"Bağlantı 12 dk açık · 2 devir", std::nullopt},
                                                              {"Mikrofon: pulse", 0.5},
                                                              {"Hoparlör: HDA Intel PCH: ALC257 Analog (hw:0,0)", 1.0},
                                                              {"Son araç: shell_run · başarısız", std::nullopt},
                                                              {"Gecikme 84 ms · Hafıza 1.5 MB", std::nullopt}}));

  // An answer from outside this build's tools carries no outcome: none is made up.
  busy.last_tool_outcome.reset();
  EXPECT_EQ(health_card_lines(busy)[3].text, "Son araç: shell_run");
}

TEST(HealthLines, DurationsAndSizesReadAtAGlance) {
  // Negative times count as zero, parts are cut rather than rounded (3599 s is 59 min), a zero
  // minute part is left out, and hours do not roll over into days (90061 s is 25 h 1 min).
  const std::pair<long long, const char*> durations[] = {{-3, "0 sn"},        {0, "0 sn"},          {59, "59 sn"},
                                                         {60, "1 dk"},        {3599, "59 dk"},      {3600, "1 sa"},
                                                         {7500, "2 sa 5 dk"}, {90061, "25 sa 1 dk"}};
  for (const auto& [seconds, text] : durations)
    EXPECT_EQ(health_duration_text(std::chrono::seconds(seconds)), text) << seconds;
  // Units step by 1024. Scaled values under ten get one decimal (5,000,000,000 / 2^30 is about
  // 4.66, so 4.7 GB) and 14 KB gets none. TB is the largest unit, so 2^52 bytes stay 4096 TB.
  const std::pair<std::uintmax_t, const char*> sizes[] = {{0, "0 B"},
                                                          {1023, "1023 B"},
                                                          {1024, "1.0 KB"},
                                                          {14 * 1024, "14 KB"},
                                                          {1'258'291, "1.2 MB"},
                                                          {5'000'000'000, "4.7 GB"},
                                                          {std::uintmax_t{1} << 52, "4096 TB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(health_size_text(bytes), text) << bytes;
}

TEST(HealthLines, TheLevelIsTheRmsOnASixtyDecibelScale) {
  EXPECT_EQ(pcm_level(""), 0.0);
  EXPECT_EQ(pcm_level(std::string("\x7f", 1)), 0.0) << "half a sample is no sample";
  EXPECT_EQ(pcm_level(std::string(2048, '\0')), 0.0);
  // The level is 1 + dBFS / 60, with 32768 as full scale. For 3277 the ratio is about 0.1, which
  // is -20 dB, so 1 - 20/60 = 2/3.
  EXPECT_DOUBLE_EQ(pcm_level(square_wave(32767, 1024)), 1.0 + 20 * std::log10(32767 / 32768.0) / 60);
  // -20 dBFS is two thirds of the bar; -60 dBFS and below shows nothing.
  EXPECT_NEAR(pcm_level(square_wave(3277, 1024)), 2.0 / 3, 1e-3);
  // 16 / 32768 is about -66 dB, which would give a level below zero; it is held at 0.
  EXPECT_EQ(pcm_level(square_wave(16, 1024)), 0.0);
  // The most negative sample counts as full scale, not as a wrapped small value.
  EXPECT_DOUBLE_EQ(pcm_level(square_wave(-32768, 2)), 1.0);
}

}  // namespace
}  // namespace ostrel::test
