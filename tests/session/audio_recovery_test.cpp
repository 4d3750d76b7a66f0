// What the session tells and how long it waits while a device is missing or failing.
#include <gtest/gtest.h>

#include "session/audio_recovery.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = DeviceRecovery::Clock;

TEST(DeviceRecovery, ANeverSeenDeviceIsToldOnceAndTriedEveryFewSecondsAfterARestart) {
  DeviceRecovery mic(AudioDirection::microphone);
  EXPECT_EQ(mic.next_wait(), 0ms);
  EXPECT_EQ(mic.open_failed(),
            "ERR: Mikrofon bulunamadı. Yazarak konuşabilirsiniz; mikrofon takılınca dinlemeye başlarım.");
  EXPECT_TRUE(mic.needs_restart());
  for (int i = 0; i < 40; ++i) {
    const auto wait = mic.next_wait();
    EXPECT_TRUE(wait == DEVICE_RETRY_INTERVAL || wait == DEVICE_RETRY_INTERVAL_LATER) << i;
    EXPECT_EQ(mic.open_failed(), "") << "told again at try " << i;
  }
  EXPECT_EQ(mic.next_wait(), DEVICE_RETRY_INTERVAL_LATER);
  const auto now = Clock::now();
  mic.opened(now);
  EXPECT_FALSE(mic.needs_restart());
  EXPECT_EQ(mic.worked(now + 100ms), "") << "back before it worked for a while";
  EXPECT_EQ(mic.worked(now + DEVICE_STABLE_TIME), "SYS: Mikrofon bulundu. Dinliyorum...");
  EXPECT_EQ(mic.worked(now + DEVICE_STABLE_TIME + 1s), "");
}

TEST(DeviceRecovery, AFailureUnderWayIsRetriedAtOnceThenWithAGrowingWaitAndToldWhenTheRetryFails) {
  DeviceRecovery speaker(AudioDirection::speaker);
  const auto start = Clock::now();
  speaker.opened(start);
  speaker.worked(start + 5s);
  // A single failure after a stable while: reopened at once, nothing said.
  EXPECT_EQ(speaker.stream_failed(start + 10s), "");
  EXPECT_EQ(speaker.next_wait(), 0ms);
  EXPECT_FALSE(speaker.missing());
  // The reopen fails too: missing now, told once, waits grow to the cap.
  EXPECT_EQ(speaker.open_failed(),
            "ERR: Hoparlör kayboldu. Yanıtlar yazıyla gelecek; hoparlör gelince yeniden sesli yanıt veririm.");
  EXPECT_TRUE(speaker.missing());
  std::chrono::milliseconds previous{0};
  for (int i = 0; i < 10; ++i) {
    const auto wait = speaker.next_wait();
    EXPECT_GE(wait, previous);
    EXPECT_LE(wait, DEVICE_RETRY_INTERVAL);
    previous = wait;
    EXPECT_EQ(speaker.open_failed(), "");
  }
  EXPECT_EQ(previous, DEVICE_RETRY_INTERVAL);
  // A device that opens but fails at once again (writes refused) is no recovery.
  const auto back = start + 30s;
  speaker.opened(back);
  EXPECT_EQ(speaker.stream_failed(back + 50ms), "");
  EXPECT_TRUE(speaker.missing());
  EXPECT_GT(speaker.next_wait(), 0ms);
  speaker.opened(back + 3s);
  EXPECT_EQ(speaker.worked(back + 3s + DEVICE_STABLE_TIME), "SYS: Hoparlör bulundu.");
  EXPECT_FALSE(speaker.missing());
}

}  // namespace
}  // namespace ostrel::test
