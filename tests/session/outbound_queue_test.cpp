// A Live connection's one outbound queue against the fake Live server on loopback: a rotation
// hands the microphone chunks waiting on the old connection over to the next one, and a writer
// that cannot keep up loses the oldest microphone chunks, never another frame.
#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "fakes/live_server.h"
#include "session/connection_rotation.h"
#include "session/live_client.h"

namespace ostrel {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using test::FakeLiveConnection;
using test::FakeLiveServer;
using namespace std::chrono_literals;

constexpr char KEY[] = "AIza-test-key";

// Named, not braced at the call: g++ 12 frees a braced temporary passed by value to a coroutine
// twice.
SessionSetup small_setup() { return SessionSetup{"Charon", "x", ordered_json::array()}; }

// One 64 ms microphone chunk whose every sample holds `tag`.
std::string tagged_chunk(int tag) {
  std::string pcm;
  pcm.reserve(2048);
  for (int s = 0; s < 1024; ++s) {
    pcm.push_back(static_cast<char>(tag & 0xFF));
    pcm.push_back(static_cast<char>((tag >> 8) & 0xFF));
  }
  return pcm;
}

std::vector<int> audio_tags(const FakeLiveConnection& c) {
  std::vector<int> tags;
  for (const auto& f : c.frames()) {
    if (!f.is_audio_chunk()) continue;
    const std::string pcm = f.audio_bytes();
    tags.push_back(static_cast<unsigned char>(pcm[0]) | (static_cast<unsigned char>(pcm[1]) << 8));
  }
  return tags;
}

std::size_t frames_with(const FakeLiveConnection& c, const char* member) {
  const auto frames = c.frames();
  return static_cast<std::size_t>(
      std::count_if(frames.begin(), frames.end(), [&](const auto& f) { return f.has(member); }));
}

awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, use_awaitable); }

awaitable<void> wait_until(const std::function<bool()>& condition) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int i = 0; i < 10000 && !condition(); ++i) {
    timer.expires_after(1ms);
    co_await timer.async_wait(use_awaitable);
  }
}

template <class T>
awaitable<T> wait_for(std::future<T>& future) {
  co_await wait_until([&] { return future.wait_for(0s) == std::future_status::ready; });
  co_return future.get();
}

class OutboundQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("OSTREL_LIVE_URL", server.url().c_str(), 1); }
  void TearDown() override { unsetenv("OSTREL_LIVE_URL"); }

  void run(awaitable<void> work) {
    auto done = asio::co_spawn(io, std::move(work), asio::use_future);
    io.run();
    done.get();
  }

  FakeLiveServer server{[](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    c.send_setup_complete();
    c.wait_closed();
  }};
  asio::io_context io;
};

// Chunks go out before the goAway, then wait while the next connection opens. Whether it opens
// or not, every chunk reaches the server once, in order: the waiting ones on the next
// connection ahead of the later ones, or on the old one once the open failed.
TEST_F(OutboundQueueTest, ARotationHandsTheWaitingChunksOverInOrder) {
  for (const bool next_opens : {true, false}) {
    SCOPED_TRACE(next_opens ? "the next connection opens" : "the next connection fails to open");
    const std::size_t first_index = server.connection_count();
    run([&]() -> awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      GeminiLiveClient client(executor, KEY);
      auto first = co_await client.connect(LIVE_MODEL, small_setup());
      auto rotation = std::make_shared<ConnectionRotation>(executor, first);
      int tag = 0;
      for (int k = 0; k < 10; ++k) rotation->send_audio(tagged_chunk(++tag));
      for (int k = 0; k < 3; ++k) co_await yield();  // the writer is on its way: one may be on the wire
      for (int k = 0; k < 10; ++k) rotation->send_audio(tagged_chunk(++tag));
      bool may_open = false, failed = false;
      rotation->begin(
          [&]() -> awaitable<std::shared_ptr<LiveSession>> {
            co_await wait_until([&] { return may_open; });
            if (!next_opens) throw LiveError("refused");
            co_return co_await client.connect(LIVE_MODEL, small_setup());
          },
          [] {}, [&](std::exception_ptr) { failed = true; });
      for (int k = 0; k < 20; ++k) {
        rotation->send_audio(tagged_chunk(++tag));
        co_await yield();
      }
      may_open = true;
      co_await wait_until([&] { return rotation->next_ready() || failed; });
      EXPECT_EQ(rotation->next_ready(), next_opens);
      for (int k = 0; k < 20; ++k) {
        rotation->send_audio(tagged_chunk(++tag));
        co_await yield();
      }
      co_await rotation->uplink()->send_realtime_audio(tagged_chunk(++tag));  // written: so is all before it
      std::shared_ptr<LiveSession> last = co_await rotation->switch_over();
      co_await last->close();
      co_await first->close();
    }());
    io.restart();

    auto old_one = server.wait_for_connection(first_index);
    ASSERT_TRUE(old_one && old_one->wait_closed());
    std::vector<int> tags = audio_tags(*old_one);
    EXPECT_LE(tags.empty() ? 0 : tags.back(), next_opens ? 20 : 61) << "a chunk went to the retiring connection";
    if (next_opens) {
      auto next = server.wait_for_connection(first_index + 1);
      ASSERT_TRUE(next && next->wait_closed());
      const std::vector<int> moved = audio_tags(*next);
      tags.insert(tags.end(), moved.begin(), moved.end());
    }
    std::vector<int> every(61);
    for (int k = 0; k < 61; ++k) every[static_cast<std::size_t>(k)] = k + 1;
    EXPECT_EQ(tags, every) << "a chunk was lost, doubled or moved out of order";
  }
}

// The server stops reading: the writer stalls with the socket full, the queue fills, and the
// oldest waiting chunks give way to newer ones. A typed line and a tool response queued then
// are kept; once the server reads again every chunk it gets is in order, the newest ones are
// all there and the missing ones are exactly the ones counted as dropped.
TEST_F(OutboundQueueTest, ASlowWriterDropsTheOldestMicrophoneChunksAndNothingElse) {
  std::promise<void> read_again;
  server.set_script([stalled = read_again.get_future().share()](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    c.stop_reading();
    c.send_setup_complete();
    stalled.wait();
    c.resume_reading();
    c.wait_closed();
  });
  int given = 0;
  std::size_t dropped = 0;
  run([&]() -> awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    GeminiLiveClient client(executor, KEY);
    LiveTimeLimits patient;
    patient.send_stall = 60s;  // a stalled writer is what this test is about
    client.set_time_limits(patient);
    auto live = co_await client.connect(LIVE_MODEL, small_setup());
    while (live->dropped_audio() == 0 && given < 200000) {
      live->queue_realtime_audio(tagged_chunk(++given % 60000));
      co_await yield();
    }
    auto typed = asio::co_spawn(executor, live->send_client_text("yavaş"), asio::use_future);
    for (int k = 0; k < 200; ++k) live->queue_realtime_audio(tagged_chunk(++given % 60000));
    std::vector<FunctionResponse> responses{FunctionResponse{"call-1", "get_time", {{"result", "saat 10"}}}};
    auto answered = asio::co_spawn(executor, live->send_tool_response(std::move(responses)), asio::use_future);
    for (int k = 0; k < 20; ++k) live->queue_realtime_audio(tagged_chunk(++given % 60000));
    read_again.set_value();
    co_await live->send_realtime_audio(tagged_chunk(++given % 60000));
    co_await wait_for(typed);
    co_await wait_for(answered);
    dropped = live->dropped_audio();
    co_await live->close();
  }());

  auto c = server.wait_for_connection(0);
  ASSERT_TRUE(c && c->wait_closed());
  ASSERT_LT(given, 60000) << "the socket never filled";
  ASSERT_GT(dropped, 0u);
  EXPECT_EQ(frames_with(*c, "clientContent"), 1u);
  EXPECT_EQ(frames_with(*c, "toolResponse"), 1u);
  const std::vector<int> tags = audio_tags(*c);
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()) && std::adjacent_find(tags.begin(), tags.end()) == tags.end())
      << "chunks doubled or out of order";
  EXPECT_EQ(tags.size() + dropped, static_cast<std::size_t>(given));
  // A chunk is dropped only for LIVE_QUEUED_AUDIO_CHUNKS newer ones waiting: the newest all arrive.
  const int newest = given - static_cast<int>(LIVE_QUEUED_AUDIO_CHUNKS) + 1;
  const auto first_newest = std::lower_bound(tags.begin(), tags.end(), newest);
  EXPECT_EQ(tags.end() - first_newest, static_cast<std::ptrdiff_t>(LIVE_QUEUED_AUDIO_CHUNKS));
}

}  // namespace
}  // namespace ostrel
