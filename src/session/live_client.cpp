#include "session/live_client.h"

#include <cstdlib>
#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#include <algorithm>
#include <charconv>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "platform/text.h"
#include "session/tls_roots.h"

namespace ostrel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto use_tuple = asio::as_tuple(use_awaitable);

// Ends whatever still waits on the socket, then closes it. Cancelling first: under Wine,
// closesocket leaves an overlapped send the peer does not drain pending for ever (Windows
// aborts it), so a stalled write would never see its connection end.
template <class Socket>
void end_socket(Socket& socket) {
  beast::error_code ignored;
  socket.cancel(ignored);
  socket.close(ignored);
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr std::chrono::seconds CLOSE_TIMEOUT{2};
constexpr std::size_t READ_PIECE = std::size_t{64} * 1024;

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "[::1]" || host == "localhost";
}

// Cancellation of a task is not a connection failure of its own: it travels as system_error so
// the task group can tell the first real failure from the cancellations it caused.
[[noreturn]] void throw_if_cancelled_else(const beast::error_code& ec, const std::string& failure) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  throw LiveError(failure);
}

// A link that dies without a reset (sleep and resume, a changed Wi-Fi network) would otherwise
// hold the session for the kernel's whole retransmission time, a quarter of an hour: the sends
// back up and the tasks wait. Keep-alive probes notice an idle dead link, and a bound on how
// long sent data may stay unacknowledged notices a busy one; either ends the connection with
// an error, and the supervisor reconnects. Options a platform lacks are left out.
void detect_dead_links(tcp::socket& socket) {
  beast::error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
#ifndef _WIN32
  const int native = socket.native_handle();
  [[maybe_unused]] const int idle_seconds = 20, probe_seconds = 5, probes = 3;
  [[maybe_unused]] const unsigned unacknowledged_ms = 30000;
#if defined(TCP_KEEPIDLE)
  ::setsockopt(native, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
#elif defined(TCP_KEEPALIVE)
  ::setsockopt(native, IPPROTO_TCP, TCP_KEEPALIVE, &idle_seconds, sizeof idle_seconds);
#endif
#if defined(TCP_KEEPINTVL)
  ::setsockopt(native, IPPROTO_TCP, TCP_KEEPINTVL, &probe_seconds, sizeof probe_seconds);
#endif
#if defined(TCP_KEEPCNT)
  ::setsockopt(native, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
#if defined(TCP_USER_TIMEOUT)
  ::setsockopt(native, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged_ms, sizeof unacknowledged_ms);
#endif
  (void)native;
#endif
}

std::string close_reason_text(const websocket::close_reason& reason) {
  std::string text = "code " + std::to_string(reason.code);
  if (!reason.reason.empty()) text += ": " + std::string(reason.reason.data(), reason.reason.size());
  return text;
}

std::string describe_error(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "timed out";
  return ec.message();
}

// Removes the API key, raw or percent-encoded, from texts that may reach a log line. Sessions
// keep their own copy: they outlive the client that opened them.
struct KeyRedactor {
  std::string key;
  std::string encoded;
  std::string operator()(std::string text) const {
    if (key.size() < 4) return text;
    for (const std::string* secret : {&key, &encoded}) {
      for (auto pos = text.find(*secret); pos != std::string::npos; pos = text.find(*secret, pos + 3))
        text.replace(pos, secret->size(), "***");
    }
    return text;
  }
};

template <class Ws>
class LiveSessionImpl final : public LiveSession, public std::enable_shared_from_this<LiveSessionImpl<Ws>> {
  // A sender's wait for its frame: done once written, or failed.
  struct Written {
    explicit Written(const asio::any_io_executor& executor) : signal(executor) {
      signal.expires_at(asio::steady_timer::time_point::max());
    }
    asio::steady_timer signal;
    bool done = false;
    std::exception_ptr failure;
  };
  struct Outgoing {
    bool audio;                        // a microphone chunk: `data` is its PCM, its frame is built when written
    std::string data;                  // else the frame itself
    std::shared_ptr<Written> written;  // the sender that waits for it, if any
  };

 public:
  LiveSessionImpl(std::unique_ptr<Ws> ws, KeyRedactor redactor, const LiveTimeLimits& limits)
      : ws_(std::move(ws)),
        redact_(std::move(redactor)),
        limits_(limits),
        watchdog_(ws_->get_executor()),
        send_watchdog_(ws_->get_executor()),
        writer_idle_(ws_->get_executor()) {
    watch_silence(false);
    // Called from within a read: the stream is this object's own, so `this` outlives it.
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pong_received(std::string_view(payload.data(), payload.size()));
    });
  }

  awaitable<void> send_realtime_audio(std::string pcm) override {
    if (!open_) throw LiveError("Live connection is closed");
    if (ping_overdue()) throw LiveError(stalled_, LiveFailure::no_answer);
    auto written = std::make_shared<Written>(ws_->get_executor());
    queue_audio(std::exchange(pcm, {}), written);
    co_await wait_written(*written);
  }
  awaitable<void> send_audio_stream_end() override { co_await send_frame(build_audio_stream_end_frame()); }
  awaitable<void> send_client_text(std::string text) override { co_await send_frame(build_client_text_frame(text)); }
  awaitable<void> send_tool_response(std::vector<FunctionResponse> responses) override {
    co_await send_frame(build_tool_response_frame(responses));
  }

  awaitable<void> send_frame(std::string frame) override {
    if (!open_) throw LiveError("Live connection is closed");
    auto written = std::make_shared<Written>(ws_->get_executor());
    outbound_.push_back(Outgoing{false, std::move(frame), written});
    start_writer();
    co_await wait_written(*written);
  }

  void queue_realtime_audio(std::string pcm) override {
    if (open_) ping_overdue();
    // Held chunks move on, and a stalled connection's go to the next one: both even once it ended.
    if (!open_ && !audio_held_ && stalled_.empty()) return;
    queue_audio(std::move(pcm), nullptr);
  }

  void hold_audio(bool held) override {
    audio_held_ = held;
    if (!held) start_writer();
  }

  std::vector<std::string> take_queued_audio() override {
    std::vector<std::string> chunks;
    chunks.reserve(queued_audio_);
    std::erase_if(outbound_, [&](Outgoing& item) {
      if (!item.audio) return false;
      chunks.push_back(std::move(item.data));
      if (item.written) complete(*item.written, nullptr);  // it goes on elsewhere
      return true;
    });
    queued_audio_ = 0;
    return chunks;
  }

  std::size_t dropped_audio() const override { return dropped_audio_; }

  std::vector<std::string> take_unacknowledged_audio() override {
    std::vector<std::string> chunks;
    chunks.reserve(unacknowledged_.size() + queued_audio_);
    for (auto& held : unacknowledged_) chunks.push_back(std::move(held.pcm));
    unacknowledged_.clear();
    unacknowledged_bytes_ = 0;
    for (auto& waiting : take_queued_audio()) chunks.push_back(std::move(waiting));
    return chunks;
  }

  awaitable<ServerMessage> receive(bool answer_under_way) override {
    if (!open_) {
      if (!stalled_.empty()) throw LiveError(stalled_, LiveFailure::no_answer);
      if (write_failure_) std::rethrow_exception(write_failure_);
      throw LiveError("Live connection is closed");
    }
    if (!first_read_at_) first_read_at_ = std::chrono::steady_clock::now();
    buffer_.consume(buffer_.size());
    // Read piece by piece so the time limit of a message starts with its first bytes; the wait
    // for those is bounded only while an answer is streaming.
    if (answer_under_way)
      arm_watchdog(limits_.answer_gap, "Live server stopped in the middle of an answer (nothing for " +
                                           duration_text(limits_.answer_gap) + ")");
    watch_silence(true);
    beast::error_code ec;
    bool started = false;
    do {
      auto [read_ec, read] = co_await ws_->async_read_some(buffer_, READ_PIECE, use_tuple);
      ec = read_ec;
      if (ec) break;
      if (!started) {
        started = true;
        if (!ws_->is_message_done())
          arm_watchdog(limits_.message,
                       "Live server message did not arrive whole within " + duration_text(limits_.message));
      }
    } while (!ws_->is_message_done());
    disarm_watchdog();
    watch_silence(false);
    if (ec) {
      if (!stalled_.empty()) {
        open_ = false;
        throw LiveError(stalled_, LiveFailure::no_answer);
      }
      if (write_failure_) std::rethrow_exception(write_failure_);  // the writer closed the socket
      if (ec == websocket::error::closed) {
        open_ = false;
        throw_closed("Live server closed the connection");
      }
      // Our own close() aborts a read under way: that is the end of the connection, not a
      // cancellation of the reader.
      if (ec == asio::error::operation_aborted && closed_) throw LiveError("Live connection was closed by this side");
      if (ec != asio::error::operation_aborted) open_ = false;
      if (ec == websocket::error::message_too_big)
        throw LiveError("Live server sent a message larger than " +
                        std::to_string(LIVE_MESSAGE_MAX / (std::size_t{1024} * 1024)) + " MiB");
      if (ec == beast::error::timeout)
        throw LiveError("Live connection lost: nothing from the server for " + duration_text(limits_.silence) +
                            ", not even the answer to a ping",
                        LiveFailure::no_answer);
      throw_if_cancelled_else(ec, redact_("Live connection lost: " + describe_error(ec)));
    }
    auto data = buffer_.cdata();
    co_return parse_server_message(std::string_view(static_cast<const char*>(data.data()), data.size()));
  }

  awaitable<void> close() override {
    if (closed_) co_return;
    disarm_watchdog();
    closed_ = true;
    open_ = false;
    websocket::stream_base::timeout timeouts{CLOSE_TIMEOUT, websocket::stream_base::none(), false};
    ws_->set_option(timeouts);
    // The close frame is a write too: it goes behind what was queued before it, but does not
    // wait long for it.
    if (writing_) {
      writer_idle_.expires_after(CLOSE_TIMEOUT);
      co_await writer_idle_.async_wait(use_tuple);
    }
    disarm_send_watchdog();
    if (!writing_ && ws_->is_open()) co_await ws_->async_close(websocket::close_code::normal, use_tuple);
    end_socket(beast::get_lowest_layer(*ws_).socket());
    stop_timer();
    fail_queued(std::make_exception_ptr(LiveError("Live connection is closed")));
  }

  void abort() override {
    disarm_watchdog();
    disarm_send_watchdog();
    closed_ = true;
    open_ = false;
    end_socket(beast::get_lowest_layer(*ws_).socket());
    stop_timer();
    fail_queued(std::make_exception_ptr(LiveError("Live connection is closed")));
  }

  bool is_open() const override { return open_; }
  std::optional<RoundTrip> round_trip() const override { return round_trip_; }

  // The setup exchange of connect(): first frame out, setupComplete back within the time-out.
  awaitable<void> run_setup(const std::string& setup_frame) {
    co_await send_frame(setup_frame);
    beast::get_lowest_layer(*ws_).expires_after(LIVE_SETUP_TIMEOUT);
    buffer_.consume(buffer_.size());
    auto [ec, read] = co_await ws_->async_read(buffer_, use_tuple);
    beast::get_lowest_layer(*ws_).expires_never();
    if (ec) {
      open_ = false;
      if (ec == websocket::error::closed) throw_closed("Live server closed the connection before setup completed");
      if (ec == beast::error::timeout)
        throw LiveError(
            "Live server did not answer the setup within " + std::to_string(LIVE_SETUP_TIMEOUT.count()) + " s",
            LiveFailure::no_answer);
      throw_if_cancelled_else(ec, redact_("Live connection lost during setup: " + describe_error(ec)));
    }
    auto data = buffer_.cdata();
    ServerMessage answer = parse_server_message(std::string_view(static_cast<const char*>(data.data()), data.size()));
    if (!answer.setup_complete) {
      open_ = false;
      throw LiveError("Live server answered the setup without setupComplete");
    }
  }

 private:
  [[noreturn]] void fail_write(const beast::error_code& ec) {
    if (!stalled_.empty()) {
      open_ = false;
      throw LiveError(stalled_, LiveFailure::no_answer);
    }
    if (ec == asio::error::operation_aborted && closed_) throw LiveError("Live connection was closed by this side");
    if (ec != asio::error::operation_aborted) open_ = false;
    throw_if_cancelled_else(ec, redact_("Live connection lost while sending: " + describe_error(ec)));
  }

  // Microphone chunks wait in the queue; beyond the bound the oldest waiting one gives way.
  void queue_audio(std::string pcm, std::shared_ptr<Written> written) {
    if (queued_audio_ >= LIVE_QUEUED_AUDIO_CHUNKS) {
      auto oldest = std::find_if(outbound_.begin(), outbound_.end(), [](const Outgoing& item) { return item.audio; });
      if (oldest->written)
        complete(*oldest->written, std::make_exception_ptr(LiveError("microphone chunk dropped: the queue is full")));
      outbound_.erase(oldest);
      --queued_audio_;
      ++dropped_audio_;
    }
    outbound_.push_back(Outgoing{true, std::move(pcm), std::move(written)});
    ++queued_audio_;
    start_writer();
  }

  // Design note: as in Beast's session examples, the writer runs only while the queue holds
  // something it may write, and is started by the push that finds it idle; a task waiting on an
  // empty queue for every connection would cost a wake-up per frame more and outlive the
  // connection.
  void start_writer() {
    if (writing_ || !open_ || next_writable() == outbound_.end()) return;
    writing_ = true;
    std::shared_ptr<LiveSessionImpl> self = this->shared_from_this();
    asio::co_spawn(ws_->get_executor(), drain(std::move(self)), asio::detached);
  }

  typename std::deque<Outgoing>::iterator next_writable() {
    if (!audio_held_) return outbound_.begin();
    return std::find_if(outbound_.begin(), outbound_.end(), [](const Outgoing& item) { return !item.audio; });
  }

  // The writer: one frame at a time, in queue order; a failed write ends the connection (the
  // receiver learns why) and fails what still waits.
  static awaitable<void> drain(std::shared_ptr<LiveSessionImpl> self) {
    struct Idle {
      LiveSessionImpl& session;
      ~Idle() {
        session.writing_ = false;
        session.writer_idle_.cancel();
      }
    } idle{*self};
    for (auto next = self->next_writable(); next != self->outbound_.end(); next = self->next_writable()) {
      Outgoing item = std::move(*next);
      self->outbound_.erase(next);
      std::exception_ptr failure;
      try {
        if (item.audio) {
          --self->queued_audio_;
          std::string frame = build_audio_chunk_frame(item.data);
          self->note_audio_written(std::move(item.data));
          co_await self->write_one(frame);
          if (std::chrono::steady_clock::now() - self->last_ping_at_ >= self->limits_.silence / 4)
            co_await self->write_ping();
        } else {
          co_await self->write_one(item.data);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      if (item.written) complete(*item.written, failure);
      if (failure) {
        self->write_failure_ = failure;
        self->open_ = false;
        end_socket(beast::get_lowest_layer(*self->ws_).socket());
        self->fail_queued(failure);
        co_return;
      }
    }
  }

  awaitable<void> write_one(const std::string& frame) {
    ws_->text(true);
    arm_send_watchdog();
    auto [ec, written] = co_await ws_->async_write(asio::buffer(frame), use_tuple);
    disarm_send_watchdog();
    if (ec) fail_write(ec);
  }

  // What the server read is known only from its pongs: a pong answers a ping that went on the
  // wire behind every chunk written before it.
  void note_audio_written(std::string pcm) {
    unacknowledged_bytes_ += pcm.size();
    unacknowledged_.push_back(HeldChunk{audio_written_++, std::move(pcm)});
    while (unacknowledged_bytes_ > LIVE_HELD_AUDIO_BYTES && !unacknowledged_.empty()) {
      unacknowledged_bytes_ -= unacknowledged_.front().pcm.size();
      unacknowledged_.pop_front();
    }
  }

  awaitable<void> write_ping() {
    const auto now = std::chrono::steady_clock::now();
    last_ping_at_ = now;
    pings_.push_back(Ping{++ping_number_, audio_written_, now});
    const std::string number = std::to_string(ping_number_);
    websocket::ping_data payload;
    payload.assign(number.data(), number.size());
    arm_send_watchdog();
    auto [ec] = co_await ws_->async_ping(payload, use_tuple);
    disarm_send_watchdog();
    if (ec) fail_write(ec);
  }

  static void complete(Written& written, std::exception_ptr failure) {
    written.done = true;
    written.failure = std::move(failure);
    written.signal.cancel();
  }

  // Fails every sender still waiting; the microphone chunks stay for take_unacknowledged_audio().
  void fail_queued(const std::exception_ptr& failure) {
    std::erase_if(outbound_, [&](Outgoing& item) {
      if (item.written) {
        complete(*item.written, failure);
        item.written.reset();
      }
      return !item.audio;
    });
  }

  static awaitable<void> wait_written(Written& written) {
    while (!written.done) {
      co_await written.signal.async_wait(use_tuple);
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (written.failure) std::rethrow_exception(written.failure);
  }

  void pong_received(std::string_view payload) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(payload.data(), payload.data() + payload.size(), number);
    if (error != std::errc() || end != payload.data() + payload.size()) return;  // the stream's own idle ping
    std::uint64_t read = 0;
    bool answered = false;
    std::chrono::steady_clock::time_point sent;
    while (!pings_.empty() && pings_.front().number <= number) {
      read = pings_.front().audio_written;
      sent = pings_.front().sent;
      answered = true;
      pings_.pop_front();
    }
    if (!answered) return;
    note_round_trip(sent);
    while (!unacknowledged_.empty() && unacknowledged_.front().number < read) {
      unacknowledged_bytes_ -= unacknowledged_.front().pcm.size();
      unacknowledged_.pop_front();
    }
  }

  void note_round_trip(std::chrono::steady_clock::time_point sent) {
    const auto now = std::chrono::steady_clock::now();
    round_trip_ = RoundTrip{std::chrono::duration_cast<std::chrono::microseconds>(now - sent), now};
  }

  // A ping unanswered too long: the server stopped reading, whatever it still sends; the
  // connection ends the way a stalled read does. Pongs are seen only by a read, so the wait
  // counts from the first one: the next connection of a handover takes the microphone before
  // anyone reads it.
  bool ping_overdue() {
    if (pings_.empty() || !first_read_at_) return false;
    const auto since = std::max(pings_.front().sent, *first_read_at_);
    if (std::chrono::steady_clock::now() - since < limits_.silence * 3 / 4) return false;
    stalled_ = "Live server stopped reading (no answer to a ping for " + duration_text(limits_.silence * 3 / 4) + ")";
    open_ = false;
    end_socket(beast::get_lowest_layer(*ws_).socket());
    return true;
  }

  // A stalled read cannot be cancelled on its own: closing the socket ends it, and the reason
  // waits in stalled_ for the failure it causes. The generation tells a handler that was
  // already due when its timer was re-armed or disarmed from the current one.
  void arm_watchdog(std::chrono::milliseconds limit, std::string reason) {
    const unsigned generation = ++watchdog_generation_;
    watchdog_.expires_after(limit);
    watchdog_.async_wait([this, generation, reason = std::move(reason),
                          alive = std::weak_ptr<int>(alive_)](const beast::error_code& ec) {
      if (ec || alive.expired() || generation != watchdog_generation_) return;
      stalled_ = reason;
      open_ = false;
      end_socket(beast::get_lowest_layer(*ws_).socket());
    });
  }
  // Silence is watched only while a receive waits, so a connection nobody reads leaves no
  // timer behind on the loop. Beast pings after half the idle time and fails the read at its end.
  void watch_silence(bool on) {
    const auto none = websocket::stream_base::none();
    ws_->set_option(on ? websocket::stream_base::timeout{none, limits_.silence, true}
                       : websocket::stream_base::timeout{none, none, false});
  }
  void disarm_watchdog() {
    ++watchdog_generation_;
    watchdog_.cancel();
  }
  // A write that does not complete in time ends the connection the way a stalled read does.
  void arm_send_watchdog() {
    const unsigned generation = ++send_watchdog_generation_;
    send_watchdog_.expires_after(limits_.send_stall);
    send_watchdog_.async_wait([this, generation, alive = std::weak_ptr<int>(alive_)](const beast::error_code& ec) {
      if (ec || alive.expired() || generation != send_watchdog_generation_) return;
      stalled_ =
          "Live server stopped taking what is sent (nothing drained for " + duration_text(limits_.send_stall) + ")";
      open_ = false;
      end_socket(beast::get_lowest_layer(*ws_).socket());
    });
  }
  void disarm_send_watchdog() {
    ++send_watchdog_generation_;
    send_watchdog_.cancel();
  }

  // The idle timer (pings) of a finished connection would keep the event loop busy until it
  // fires.
  void stop_timer() {
    ws_->set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  }

  [[noreturn]] void throw_closed(const std::string& what) {
    const auto& reason = ws_->reason();
    throw LiveClosed(redact_(what + " (" + close_reason_text(reason) + ")"), reason.code,
                     redact_(std::string(reason.reason.data(), reason.reason.size())));
  }

  std::unique_ptr<Ws> ws_;
  KeyRedactor redact_;
  LiveTimeLimits limits_;
  asio::steady_timer watchdog_;
  unsigned watchdog_generation_ = 0;
  asio::steady_timer send_watchdog_;
  unsigned send_watchdog_generation_ = 0;
  std::string stalled_;  // why the watchdog ended the connection
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  beast::flat_buffer buffer_;
  bool open_ = true;
  bool closed_ = false;
  // The one outbound queue: what is not written yet, in order.
  std::deque<Outgoing> outbound_;
  std::size_t queued_audio_ = 0;  // microphone chunks in it
  std::size_t dropped_audio_ = 0;
  bool audio_held_ = false;
  bool writing_ = false;  // the writer runs
  asio::steady_timer writer_idle_;
  std::exception_ptr write_failure_;
  // Microphone chunks by number (counted from 0 on this connection) since the last answered ping.
  struct HeldChunk {
    std::uint64_t number;
    std::string pcm;
  };
  std::deque<HeldChunk> unacknowledged_;
  std::size_t unacknowledged_bytes_ = 0;
  std::uint64_t audio_written_ = 0;  // chunks whose frame went on the wire
  struct Ping {
    std::uint64_t number;
    std::uint64_t audio_written;  // chunks on the wire ahead of it
    std::chrono::steady_clock::time_point sent;
  };
  std::deque<Ping> pings_;  // unanswered, oldest first
  std::optional<RoundTrip> round_trip_;
  std::optional<std::chrono::steady_clock::time_point> first_read_at_;
  std::uint64_t ping_number_ = 0;
  std::chrono::steady_clock::time_point last_ping_at_ = std::chrono::steady_clock::now();
};

// Whether a failed TLS handshake refused the server's certificate (not a dropped link).
template <class Tls>
bool is_certificate_failure(Tls& tls, const beast::error_code& ec) {
  if (SSL_get_verify_result(tls.native_handle()) != X509_V_OK) return true;
  return ec.category() == asio::error::get_ssl_category() &&
         ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

template <class Ws>
awaitable<void> open_websocket(Ws& ws, const tcp::resolver::results_type& addresses, const LiveEndpoint& endpoint,
                               const std::string& target, std::chrono::steady_clock::time_point deadline,
                               const KeyRedactor& redact) {
  auto& tcp_layer = beast::get_lowest_layer(ws);
  tcp_layer.expires_at(deadline);
  auto [connect_ec, connected] = co_await tcp_layer.async_connect(addresses, use_tuple);
  if (connect_ec) {
    if (connect_ec == asio::error::operation_aborted) throw boost::system::system_error(connect_ec);
    throw LiveUnreachable("Live API at " + endpoint.host + ":" + endpoint.port +
                          " could not be reached: " + describe_error(connect_ec));
  }

  // Small frames (64 ms of microphone) must not wait for the peer's delayed ACK.
  beast::error_code ignored;
  tcp_layer.socket().set_option(tcp::no_delay(true), ignored);
  detect_dead_links(tcp_layer.socket());

  if constexpr (std::is_same_v<Ws, TlsWs>) {
    auto& tls = ws.next_layer();
    // SNI: the service's front ends pick the certificate by the requested name. An address
    // literal is no name and is not sent (RFC 6066, 3).
    beast::error_code not_an_address;
    asio::ip::make_address(endpoint.host, not_an_address);
    if (not_an_address && !SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str()))
      throw LiveError("TLS setup failed for " + endpoint.host);
    tls.set_verify_callback(ssl::host_name_verification(endpoint.host));
    auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
    if (tls_ec == asio::error::operation_aborted) throw boost::system::system_error(tls_ec);
    if (tls_ec)
      throw LiveError("TLS handshake with " + endpoint.host + " failed: " + describe_error(tls_ec),
                      is_certificate_failure(tls, tls_ec) ? LiveFailure::certificate : LiveFailure::other);
  }

  tcp_layer.expires_never();
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (remaining < std::chrono::milliseconds(1)) remaining = std::chrono::milliseconds(1);
  ws.set_option(websocket::stream_base::timeout{remaining, websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.set(beast::http::field::user_agent, "ostrel"); }));
  ws.read_message_max(LIVE_MESSAGE_MAX);

  bool default_port = endpoint.port == (endpoint.tls ? "443" : "80");
  std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
  std::string host_header = host + (default_port ? "" : ":" + endpoint.port);
  websocket::response_type response;
  auto [ws_ec] = co_await ws.async_handshake(response, host_header, target, use_tuple);
  if (ws_ec) {
    // The response's status means something only when a response was read: the stream fills
    // in 500 before it starts.
    std::string detail;
    if (ws_ec == websocket::error::upgrade_declined)
      detail = "HTTP " + std::to_string(response.result_int()) + " " + std::string(response.reason());
    else if (ws_ec.category() == beast::error_code(beast::http::error::bad_version).category())
      detail = "the answer is not HTTP (" + ws_ec.message() + ")";
    else detail = describe_error(ws_ec);
    throw_if_cancelled_else(ws_ec, redact("WebSocket handshake with the Live API failed: " + detail));
  }
}

}  // namespace

struct GeminiLiveClient::Tls {
  ssl::context context{ssl::context::tls_client};
};

LiveEndpoint parse_live_endpoint(std::string_view base_url) {
  auto parsed = boost::urls::parse_uri(base_url);
  if (!parsed) throw LiveError("Live API address is not a valid URL: " + std::string(base_url));
  const auto& url = *parsed;
  LiveEndpoint endpoint;
  std::string scheme(url.scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "wss") {
    endpoint.tls = true;
  } else if (scheme == "ws") {
    endpoint.tls = false;
  } else {
    throw LiveError("Live API address must start with wss:// (or ws:// to a loopback host): " + std::string(base_url));
  }
  endpoint.host = std::string(url.host_address());
  if (endpoint.host.empty()) throw LiveError("Live API address has no host: " + std::string(base_url));
  std::string lowered_host = endpoint.host;
  for (auto& c : lowered_host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!endpoint.tls && !is_loopback_host(lowered_host))
    throw LiveError("Live API address uses unencrypted ws:// for a host that is not loopback (" + endpoint.host +
                    "); use wss://");
  endpoint.port = url.has_port() ? std::string(url.port()) : (endpoint.tls ? "443" : "80");
  endpoint.path = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  return endpoint;
}

GeminiLiveClient::GeminiLiveClient(asio::any_io_executor executor, std::string api_key, std::string api_version)
    : executor_(std::move(executor)),
      api_key_(std::move(api_key)),
      api_version_(std::move(api_version)),
      tls_(std::make_unique<Tls>()) {
  std::string base;
  if (const char* env = std::getenv("OSTREL_LIVE_URL"); env && *env) {
    base = env;
    if (auto q = base.find('?'); q != std::string::npos) base.resize(q);
  } else {
    base = "wss://generativelanguage.googleapis.com/ws/google.ai.generativelanguage." + api_version_ +
           ".GenerativeService.BidiGenerateContent";
  }
  endpoint_ = parse_live_endpoint(base);
  trust_system_roots(tls_->context);
  tls_->context.set_verify_mode(ssl::verify_peer);
}

GeminiLiveClient::~GeminiLiveClient() = default;

std::string GeminiLiveClient::redact(std::string text) const {
  return KeyRedactor{api_key_, percent_encode(api_key_)}(std::move(text));
}

awaitable<std::shared_ptr<LiveSession>> GeminiLiveClient::connect(std::string model, SessionSetup setup,
                                                                  std::string resumption_handle) {
  auto deadline = std::chrono::steady_clock::now() + open_timeout_;
  // The key travels in the query; this text never leaves this function.
  std::string target = endpoint_.path + "?key=" + percent_encode(api_key_);

  KeyRedactor redactor{api_key_, percent_encode(api_key_)};
  tcp::resolver resolver(executor_);
  auto [resolve_ec, addresses] = co_await resolver.async_resolve(endpoint_.host, endpoint_.port, use_tuple);
  if (resolve_ec) {
    if (resolve_ec == asio::error::operation_aborted) throw boost::system::system_error(resolve_ec);
    throw LiveUnreachable("Live API host " + endpoint_.host + " could not be resolved: " + describe_error(resolve_ec),
                          LiveFailure::name_not_found);
  }

  std::string setup_frame = build_setup_frame(model, setup, resumption_handle);
  if (endpoint_.tls) {
    auto ws = std::make_unique<TlsWs>(executor_, tls_->context);
    co_await open_websocket(*ws, addresses, endpoint_, target, deadline, redactor);
    auto session = std::make_shared<LiveSessionImpl<TlsWs>>(std::move(ws), redactor, limits_);
    co_await session->run_setup(setup_frame);
    co_return session;
  }
  auto ws = std::make_unique<PlainWs>(executor_);
  co_await open_websocket(*ws, addresses, endpoint_, target, deadline, redactor);
  auto session = std::make_shared<LiveSessionImpl<PlainWs>>(std::move(ws), redactor, limits_);
  co_await session->run_setup(setup_frame);
  co_return session;
}

awaitable<bool> GeminiLiveClient::reachable(std::chrono::milliseconds timeout) {
  tcp::resolver resolver(executor_);
  auto [resolve_ec, addresses] = co_await resolver.async_resolve(endpoint_.host, endpoint_.port, use_tuple);
  if (resolve_ec) co_return false;
  beast::tcp_stream stream(executor_);
  stream.expires_after(timeout);
  auto [connect_ec, connected] = co_await stream.async_connect(addresses, use_tuple);
  co_return !connect_ec;
}

}  // namespace ostrel
