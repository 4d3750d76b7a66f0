// The Live client against the fake Live server on loopback.
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/live_server.h"
#include "platform/text.h"
#include "session/live_client.h"

namespace ostrel {
namespace {

namespace asio = boost::asio;
using test::FakeLiveConnection;
using test::FakeLiveServer;
using test::RecordedFrame;
using namespace std::chrono_literals;

// Holds characters that percent-encoding changes, so the raw and the encoded key differ and the
// tests can look for each form in a message.
constexpr char KEY[] = "AIza-test/key+with=odd&chars";

// Runs one coroutine on a fresh loop and returns its result (or throws its failure).
template <class T>
T run_on_loop(asio::io_context& io, asio::awaitable<T> work) {
  // The future carries the coroutine's result or its exception out of the loop. The restart is
  // needed because a run that ends for lack of work leaves the context stopped, and a later run
  // would return at once. The run goes on until no work is left, so the get that follows does not
  // block.
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

// Used both to connect and to build the expected setup frame, so the two can be compared byte for
// byte.
SessionSetup small_setup() { return {"Charon", "talimat", ordered_json::array()}; }

// Points the client at the fake server through the environment variable, which the client reads
// when it is constructed. A test that needs another address must set the variable before it makes
// its client.
class LiveClientTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("OSTREL_LIVE_URL", server.url().c_str(), 1); }
  void TearDown() override { unsetenv("OSTREL_LIVE_URL"); }

  // Connects, runs `body` with the open session on the loop, and returns its result.
  template <class F>
  auto with_session(F body) {
    using Result = decltype(body(std::declval<LiveSession&>()))::value_type;
    // The client is a local outside the coroutine and so outlives the session. The lambda's
    // captures live in a temporary closure that lasts until the return expression ends, which is
    // after the loop has finished with the coroutine.
    GeminiLiveClient client(io.get_executor(), KEY);
    return run_on_loop<Result>(io, [&]() -> asio::awaitable<Result> {
      // The session is destroyed when this coroutine ends, so the body must not hand out
      // references to it; the bodies below close it themselves.
      auto session = co_await client.connect(LIVE_MODEL, small_setup());
      co_return co_await body(*session);
    }());
  }

  FakeLiveServer server;
  asio::io_context io;
};

TEST_F(LiveClientTest, ConnectSendsTheSetupFirstAndWaitsForSetupComplete) {
  // Set by the server's script just before it sends setupComplete. If connect returned any
  // earlier, the zero-length wait below would find the future not ready.
  std::promise<void> answered;
  server.set_script([&](FakeLiveConnection& c) {
    ASSERT_TRUE(c.wait_for_member("setup"));
    std::this_thread::sleep_for(200ms);  // the client must still be waiting
    answered.set_value();
    c.send_setup_complete();
    c.wait_closed();
  });
  GeminiLiveClient client(io.get_executor(), KEY);
  auto session = run_on_loop(io, client.connect(LIVE_MODEL, small_setup()));
  EXPECT_EQ(answered.get_future().wait_for(0s), std::future_status::ready);
  ASSERT_TRUE(session->is_open());

  auto connection = server.wait_for_connection(0);
  ASSERT_TRUE(connection);
  EXPECT_EQ(
      connection->target(),
      "/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContent?key=" + percent_encode(KEY));
  auto frames = connection->frames();
  // The setup is the one frame sent so far: connecting must not put anything before or after it.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, build_setup_frame(LIVE_MODEL, small_setup()));
  EXPECT_FALSE(frames[0].binary);
  // Nothing drives the loop between calls, so even the close has to be run on it.
  run_on_loop(io, session->close());
  EXPECT_TRUE(connection->wait_closed());
}

// A close in place of setupComplete must surface as a LiveError from connect that keeps the
// server's code and reason but has the key removed in both its raw and its percent-encoded form.
TEST_F(LiveClientTest, CloseBeforeSetupCompleteFailsWithCodeAndReason) {
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    // Some servers echo the request; the key must still not show.
    c.close(1008, std::string("API key not valid: ") + KEY);
  });
  GeminiLiveClient client(io.get_executor(), KEY);
  try {
    run_on_loop(io, client.connect(LIVE_MODEL, small_setup()));
    FAIL() << "connected";
  } catch (const LiveError& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("before setup completed"), std::string::npos) << message;
    EXPECT_NE(message.find("code 1008"), std::string::npos) << message;
    EXPECT_NE(message.find("API key not valid"), std::string::npos) << message;
    EXPECT_EQ(message.find(KEY), std::string::npos) << message;
    EXPECT_EQ(message.find(percent_encode(KEY)), std::string::npos) << message;
  }
}

TEST_F(LiveClientTest, AnswersOtherThanSetupCompleteAreRefused) {
  // One answer is a valid server message of the wrong kind, the other is not JSON at all; both
  // must end the connect with a LiveError.
  for (std::string answer : {R"({"serverContent":{"turnComplete":true}})", "garbage"}) {
    // The answer is captured by copy because the server holds the script beyond the loop iteration
    // that owns the string.
    server.set_script([answer](FakeLiveConnection& c) {
      c.wait_for_member("setup");
      c.send_text(answer);
      c.wait_closed(3s);
    });
    GeminiLiveClient client(io.get_executor(), KEY);
    EXPECT_THROW(run_on_loop(io, client.connect(LIVE_MODEL, small_setup())), LiveError) << answer;
  }
}

TEST_F(LiveClientTest, UnreachableServerFailsWithoutTheKey) {
  unsigned short port;
  {
    // The inner scope ends this server before the connect, which leaves a port number that was
    // just in use and that nothing here listens on any more.
    FakeLiveServer gone;
    port = gone.port();
  }
  std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/ws/x";
  setenv("OSTREL_LIVE_URL", url.c_str(), 1);
  GeminiLiveClient client(io.get_executor(), KEY);
  try {
    run_on_loop(io, client.connect(LIVE_MODEL, small_setup()));
    FAIL() << "connected";
  } catch (const LiveError& e) {
    EXPECT_NE(std::string(e.what()).find("could not be reached"), std::string::npos) << e.what();
    // Looks for the query parameter's name and not just its value, so no part of the request's
    // query may appear in the message.
    EXPECT_EQ(std::string(e.what()).find("key"), std::string::npos) << e.what();
  }
}

// A loopback TCP server that answers each connection with fixed bytes (or with nothing) and
// keeps it open until the server ends.
class RawReplyServer {
 public:
  // Binds to port 0 so that the system picks a free one, and listens before the thread starts, so
  // url() is valid and a client can connect as soon as the constructor returns. The thread accepts
  // a single connection, which is why the test makes a new server for each case.
  explicit RawReplyServer(std::string reply) : reply_(std::move(reply)) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      char request[4096];
      // Waits for some of the client's handshake before replying; the bytes read are not looked
      // at.
      socket.read_some(asio::buffer(request), ec);
      if (!reply_.empty()) asio::write(socket, asio::buffer(reply_), ec);
      // The socket is local to the thread, so returning here would close it. Waiting keeps the
      // connection open, and with an empty reply the client then meets silence instead of a close.
      std::unique_lock guard(lock_);
      done_.wait(guard, [this] { return stopping_; });
    });
  }
  ~RawReplyServer() {
    {
      // The flag changes under the lock so that the thread cannot check it, miss the notification
      // and then sleep for good. The join comes last because the thread uses the other members
      // until it ends.
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    done_.notify_all();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  // Asks the acceptor for the port the system chose, so it must be called while the acceptor is
  // open.
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws/x"; }

 private:
  std::string reply_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::mutex lock_;
  std::condition_variable done_;
  bool stopping_ = false;
  std::thread thread_;
};

TEST_F(LiveClientTest, HandshakeFailuresSayWhatHappened) {
  struct Case {
    const char* reply;
    const char* says;
  };
  // A reply that is not HTTP, no reply at all, and a proper HTTP refusal: each must be told apart
  // in the error text.
  const Case cases[] = {
      {"SSH-2.0-OpenSSH_9.2\r\n\r\n", "the answer is not HTTP"},
      {"", "timed out"},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "HTTP 403 Forbidden"},
  };
  // The raw server is declared before the client in each pass, so it is destroyed after it and the
  // connection's far end stays up for the client's whole life.
  for (const auto& c : cases) {
    RawReplyServer raw(c.reply);
    setenv("OSTREL_LIVE_URL", raw.url().c_str(), 1);
    GeminiLiveClient client(io.get_executor(), KEY);
    // The silent case lasts until this limit, so a short one keeps the test quick.
    client.set_open_timeout(500ms);
    try {
      run_on_loop(io, client.connect(LIVE_MODEL, small_setup()));
      ADD_FAILURE() << "connected to " << c.reply;
    } catch (const LiveError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      // No reply here carries status 500, so finding it would mean the client reported a status
      // the server did not send.
      EXPECT_EQ(what.find("HTTP 500"), std::string::npos) << what;
    }
  }
}

TEST_F(LiveClientTest, ReceivesTextAndBinaryFramesAndFailsOnAMalformedOne) {
  // The three messages are sent in a fixed order that the receives below rely on: audio in a
  // binary frame, a transcription in a text frame, then JSON that is cut off.
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    c.send_setup_complete();
    c.send_audio(std::string("\x10\x20\x30\x40", 4), /*binary_frame=*/true);
    c.send_output_transcription("Merhaba");
    c.send_text("{\"serverContent\": [");
    c.wait_closed();
  });
  auto [audio, transcript, failure] =
      with_session([](LiveSession& s) -> asio::awaitable<std::tuple<std::string, std::string, std::string>> {
        auto first = co_await s.receive();
        auto second = co_await s.receive();
        std::string failure;
        // The failure is caught inside the coroutine so that the session can still be closed and
        // the two earlier results returned.
        try {
          co_await s.receive();
        } catch (const LiveError& e) {
          failure = e.what();
        }
        co_await s.close();
        co_return std::tuple{first.audio, second.output_transcription.value_or(""), failure};
      });
  EXPECT_EQ(audio, std::string("\x10\x20\x30\x40", 4));
  EXPECT_EQ(transcript, "Merhaba");
  EXPECT_NE(failure.find("malformed message"), std::string::npos) << failure;
}

// Starts all the sends without waiting for any of them, so they overlap on one connection. The
// server must still see whole frames, with the audio in the order it was handed over.
TEST_F(LiveClientTest, ConcurrentSendsArriveWholeAndInOrder) {
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    c.send_setup_complete();
    c.wait_closed();
  });
  with_session([](LiveSession& s) -> asio::awaitable<int> {
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::future<void>> sent;
    for (int i = 0; i < 40; ++i) {
      // Each chunk is filled with its own index, so a chunk mixed with another shows as unequal
      // bytes and a misplaced one as a wrong number.
      std::string pcm(2048, static_cast<char>(i));
      sent.push_back(asio::co_spawn(executor, s.send_realtime_audio(std::move(pcm)), asio::use_future));
      if (i % 10 == 0)
        sent.push_back(asio::co_spawn(executor, s.send_client_text("tur " + std::to_string(i)), asio::use_future));
    }
    asio::steady_timer wait(executor);
    for (auto& f : sent) {
      // The sends run on this same thread, so a blocking wait on a future would stop them from
      // finishing. Polling with a short timer gives the loop back to them between checks.
      while (f.wait_for(0s) != std::future_status::ready) {
        wait.expires_after(1ms);
        co_await wait.async_wait(asio::use_awaitable);
      }
      // Ready by now, so it does not block; it rethrows the failure of a send that went wrong.
      f.get();
    }
    co_await s.close();
    co_return 0;
  });
  auto connection = server.wait_for_connection(0);
  // The recorded frames are read after the close, when no more can be added.
  ASSERT_TRUE(connection->wait_closed());
  auto frames = connection->frames();
  std::vector<int> chunk_order;
  int texts = 0;
  for (const auto& f : frames) {
    ASSERT_TRUE(f.json) << f.payload.substr(0, 80);
    if (f.is_audio_chunk()) {
      std::string bytes = f.audio_bytes();
      ASSERT_EQ(bytes.size(), 2048u);
      EXPECT_EQ(bytes, std::string(2048, bytes[0]));
      chunk_order.push_back(bytes[0]);
    } else if (f.has("clientContent")) {
      ++texts;
    }
  }
  ASSERT_EQ(chunk_order.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(chunk_order[i], i);
  // Texts go out at i = 0, 10, 20 and 30. Their place among the audio is not checked, just their
  // count.
  EXPECT_EQ(texts, 4);
}

// Here the close comes after the setup, so connect succeeds and the failure shows up in the next
// receive.
TEST_F(LiveClientTest, ServerCloseDuringTheSessionCarriesCodeAndReason) {
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    c.send_setup_complete();
    c.close(1011, "Internal error encountered.");
  });
  std::string failure = with_session([](LiveSession& s) -> asio::awaitable<std::string> {
    try {
      co_await s.receive();
    } catch (const LiveError& e) {
      co_return e.what();
    }
    co_return "";
  });
  EXPECT_NE(failure.find("code 1011: Internal error encountered."), std::string::npos) << failure;
}

// What a connection that makes no progress ends with, and how soon; a connection that is only
// quiet, between answers and answering pings, stays.
TEST_F(LiveClientTest, AConnectionWithoutProgressEndsWithinItsTimeLimit) {
  // The limits are equal, so the time taken cannot tell which one ended a connection; the error
  // text of each case does that.
  LiveTimeLimits limits;
  limits.message = 600ms;
  limits.silence = 600ms;
  limits.answer_gap = 600ms;
  struct Case {
    const char* name;
    std::function<void(FakeLiveConnection&)> server;
    // Passed to receive: silence in the middle of an answer is held to the answer gap, while
    // silence between answers is allowed as long as pings are answered.
    bool answer_under_way;
    const char* says;  // empty: the message sent after the quiet time arrives
  };
  const Case cases[] = {
      {"a trickled message",
       [](FakeLiveConnection& c) { c.send_trickled(R"({"serverContent":{"turnComplete":true}})", 100ms); }, false,
       "did not arrive whole within 600 ms"},
      {"an answer that stops", [](FakeLiveConnection& c) { c.wait_closed(3s); }, true,
       "stopped in the middle of an answer"},
      {"a server that reads nothing more",
       [](FakeLiveConnection& c) {
         // With reading stopped, the server cannot see a ping and so cannot answer it, which sets
         // this case apart from the quiet server below.
         c.stop_reading();
         c.send_output_transcription("son");  // the client answers with one frame, then waits
         c.wait_closed(3s);
       },
       false, "not even the answer to a ping"},
      {"a quiet server between answers",
       [](FakeLiveConnection& c) {
         // 1500 ms is more than twice every limit set above, so a client that took plain quiet for
         // a dead connection would fail before the message arrives.
         std::this_thread::sleep_for(1500ms);
         c.send_turn_complete();
         c.wait_closed(3s);
       },
       false, ""},
  };
  for (const auto& c : cases) {
    server.set_script([&c](FakeLiveConnection& connection) {
      connection.wait_for_member("setup");
      connection.send_setup_complete();
      c.server(connection);
    });
    GeminiLiveClient client(io.get_executor(), KEY);
    client.set_time_limits(limits);
    auto [outcome,
          waited] = run_on_loop(io, [&]() -> asio::awaitable<std::pair<std::string, std::chrono::milliseconds>> {
      auto session = co_await client.connect(LIVE_MODEL, small_setup());
      auto started = std::chrono::steady_clock::now();
      std::string outcome;
      try {
        for (;;) {
          ServerMessage message = co_await session->receive(c.answer_under_way);
          // Occurs in the case that stops reading. The client sends its frame and the clock starts
          // again, so the time measured is the wait that follows and not the exchange before it.
          if (message.output_transcription) {
            co_await session->send_client_text("tamam");
            started = std::chrono::steady_clock::now();
            continue;
          }
          break;
        }
      } catch (const LiveError& e) {
        outcome = e.what();
      }
      // Taken before the close, so the time the close needs is not counted.
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      co_await session->close();
      co_return std::pair{outcome, waited};
    }());
    // An empty text marks the case that must survive: receive returned a message and nothing was
    // thrown.
    if (*c.says == '\0') {
      EXPECT_EQ(outcome, "") << c.name;
      continue;
    }
    EXPECT_NE(outcome.find(c.says), std::string::npos) << c.name << ": " << outcome;
    // The bounds lie around the 600 ms limit. The lower one leaves some room, as the clock here
    // starts after the previous step has returned.
    EXPECT_GE(waited, 500ms) << c.name;
    EXPECT_LT(waited, 1500ms) << c.name;
  }
}

// A server that stops reading while the client sends: once the socket buffers are full the next
// frame is not taken, and the connection ends within the stall limit instead of waiting on.
TEST_F(LiveClientTest, ASendThatDoesNotDrainEndsTheConnection) {
  LiveTimeLimits limits;
  limits.send_stall = 500ms;
  server.set_script([](FakeLiveConnection& c) {
    c.wait_for_member("setup");
    c.send_setup_complete();
    c.stop_reading();
    c.wait_closed(20s);
  });
  GeminiLiveClient client(io.get_executor(), KEY);
  client.set_time_limits(limits);
  auto [outcome, cause, stalled_for, frames] =
      run_on_loop(io, [&]() -> asio::awaitable<std::tuple<std::string, LiveFailure, std::chrono::milliseconds, int>> {
        auto session = co_await client.connect(LIVE_MODEL, small_setup());
        // Frames of over 1 MB, up to 400 of them, come to far more than socket buffers hold, so a
        // send must stall well before the loop runs out.
        const std::string frame = build_client_text_frame(std::string(1024 * 1024, 'x'));
        std::string outcome;
        // Starts as a value the test does not accept, so a run in which no send fails cannot pass.
        LiveFailure cause = LiveFailure::other;
        auto started = std::chrono::steady_clock::now();
        int frames = 0;
        try {
          for (; frames < 400; ++frames) {
            // Restarted before each send, so the time measured covers the send that stalled and
            // not the ones that were taken.
            started = std::chrono::steady_clock::now();
            co_await session->send_frame(frame);
          }
        } catch (const LiveError& e) {
          outcome = e.what();
          cause = e.cause();
        }
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // The stall must end the session itself and not just the one send; closing it afterwards
        // must still complete.
        EXPECT_FALSE(session->is_open());
        co_await session->close();
        co_return std::tuple{outcome, cause, waited, frames};
      }());
  EXPECT_NE(outcome.find("stopped taking what is sent"), std::string::npos) << outcome << " after " << frames;
  EXPECT_EQ(cause, LiveFailure::no_answer);
  EXPECT_GE(stalled_for, 500ms);
  EXPECT_LT(stalled_for, 1500ms);
}

TEST(LiveEndpoint, AddressRules) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    const char* port;
    const char* path;
  };
  // wss is accepted for any host, plain ws for loopback alone, and other schemes are refused. A
  // missing port becomes 443 or 80 by scheme, a missing path becomes "/", and an IPv6 host loses
  // its brackets.
  const Case cases[] = {
      {"wss://generativelanguage.googleapis.com/ws/x.y", true, true, "generativelanguage.googleapis.com", "443",
       "/ws/x.y"},
      {"ws://127.0.0.1:8123/ws/x", true, false, "127.0.0.1", "8123", "/ws/x"},
      {"ws://localhost/x", true, false, "localhost", "80", "/x"},
      {"ws://[::1]:9000/x", true, false, "::1", "9000", "/x"},
      {"wss://example.org:8443", true, true, "example.org", "8443", "/"},
      {"ws://example.org/x", false, false, "", "", ""},
      {"ws://10.0.0.5/x", false, false, "", "", ""},
      {"http://127.0.0.1/x", false, false, "", "", ""},
      {"not a url", false, false, "", "", ""},
  };
  for (const auto& c : cases) {
    if (!c.ok) {
      EXPECT_THROW(parse_live_endpoint(c.url), LiveError) << c.url;
      continue;
    }
    auto e = parse_live_endpoint(c.url);
    EXPECT_EQ(e.tls, c.tls) << c.url;
    EXPECT_EQ(e.host, c.host) << c.url;
    EXPECT_EQ(e.port, c.port) << c.url;
    EXPECT_EQ(e.path, c.path) << c.url;
  }
}

TEST(LiveEndpoint, OverrideDropsItsQueryAndRefusesPlainRemoteHosts) {
  asio::io_context io;
  // The override's own query must go, as the client adds its key as a query of its own; the path
  // alone is kept.
  setenv("OSTREL_LIVE_URL", "ws://127.0.0.1:9/ws/live?key=other", 1);
  GeminiLiveClient local(io.get_executor(), KEY);
  EXPECT_EQ(local.endpoint().path, "/ws/live");
  setenv("OSTREL_LIVE_URL", "ws://generativelanguage.googleapis.com/ws/live", 1);
  try {
    // The address is checked in the constructor, so the refusal comes before any connection is
    // tried; the loop is not run in this test.
    GeminiLiveClient remote(io.get_executor(), KEY);
    FAIL() << "plain ws:// to a remote host accepted";
  } catch (const LiveError& e) {
    EXPECT_NE(std::string(e.what()).find("wss://"), std::string::npos);
  }
  // The built-in address applies when the variable is absent. This test has no fixture to clear
  // it, so it does so itself.
  unsetenv("OSTREL_LIVE_URL");
  GeminiLiveClient real(io.get_executor(), KEY);
  EXPECT_TRUE(real.endpoint().tls);
  EXPECT_EQ(real.endpoint().host, "generativelanguage.googleapis.com");
  EXPECT_EQ(real.endpoint().path, "/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContent");
  // Both forms of the key are replaced, since an error text may quote the key as given or as it
  // stands in the request's address.
  EXPECT_EQ(real.redact(std::string("x ") + KEY + " y " + percent_encode(KEY)), "x *** y ***");
}

}  // namespace
}  // namespace ostrel
