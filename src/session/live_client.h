#pragma once
// The Gemini Live API client: one WebSocket per connection (TLS with certificate and host-name
// checks; plain ws:// only to a loopback host), the setup handshake, serialised sends and the
// receive of server messages.
//
// Threads: a GeminiLiveClient and every LiveSession it opens belong to one single-threaded event
// loop; call their members on that loop's thread only (other threads schedule work onto it).
// Failures throw LiveError (LiveClosed when the server sent a close frame, or std::system_error
// on cancellation); no message holds the API key.
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "session/live_protocol.h"
#include "session/live_types.h"
#include "session/session_config.h"

namespace ostrel {

inline constexpr std::chrono::seconds LIVE_OPEN_TIMEOUT{10};   // TCP, TLS and WebSocket handshakes
inline constexpr std::chrono::seconds LIVE_SETUP_TIMEOUT{15};  // the answer to the setup message
// The largest server message taken: a real one is far below (about 1 s of answer audio is
// 64 KiB of base64); a larger one ends the connection before it costs the loop time or memory.
inline constexpr std::size_t LIVE_MESSAGE_MAX = std::size_t{4} * 1024 * 1024;
// The most microphone audio a connection keeps of what the server is not known to have read:
// 10 s of 16 kHz 16-bit PCM.
inline constexpr std::size_t LIVE_HELD_AUDIO_BYTES = std::size_t{10} * 16000 * 2;
// The most microphone chunks a connection's outbound queue keeps unwritten: about 10 s, what a
// rotation may hold while the next connection opens. A writer slower than that loses the
// oldest ones.
inline constexpr std::size_t LIVE_QUEUED_AUDIO_CHUNKS = 160;

// How long an open connection may go without progress before it counts as lost.
struct LiveTimeLimits {
  // From the first bytes of a server message to its last: a message trickled byte by byte
  // must not keep a connection that makes no progress.
  std::chrono::milliseconds message{30000};
  // No bytes at all from the server: a ping goes out halfway, and a server that answers
  // nothing by the end is gone. While microphone audio goes out a ping follows it every
  // quarter of this, and one left unanswered for three quarters of it (a server that stopped
  // reading, even one that still sends) ends the connection too.
  std::chrono::milliseconds silence{10000};
  // While an answer is under way the server streams it: a longer gap means it stalled.
  std::chrono::milliseconds answer_gap{15000};
  // A frame that the connection does not take within this long: the server stopped reading
  // (the send queue no longer drains), and the connection counts as lost.
  std::chrono::milliseconds send_stall{5000};
};

// Where to connect, parsed from the base address.
struct LiveEndpoint {
  bool tls = true;
  std::string host;
  std::string port;
  std::string path;
};

// Parses a ws:// or wss:// address; plain ws:// is accepted only for 127.0.0.1, ::1 and
// localhost. Throws LiveError naming the problem (the address given holds no key).
LiveEndpoint parse_live_endpoint(std::string_view base_url);

// One open Live connection. Shared by the tasks of a connection; stays valid (and closed) after
// the connection ends, when every send throws.
class LiveSession {
 public:
  virtual ~LiveSession() = default;

  // Every send joins the connection's one outbound queue, written in order as soon as it is not
  // empty (one WebSocket write at a time); the awaitable ones complete when their frame was
  // written, and throw what the write threw.
  virtual boost::asio::awaitable<void> send_realtime_audio(std::string pcm) = 0;
  virtual boost::asio::awaitable<void> send_audio_stream_end() = 0;
  virtual boost::asio::awaitable<void> send_client_text(std::string text) = 0;
  virtual boost::asio::awaitable<void> send_tool_response(std::vector<FunctionResponse> responses) = 0;
  virtual boost::asio::awaitable<void> send_frame(std::string frame) = 0;

  // Queues one microphone chunk and returns at once. At most LIVE_QUEUED_AUDIO_CHUNKS wait: the
  // oldest waiting chunk is dropped for a newer one (counted in dropped_audio()); other frames
  // are never dropped. A closed connection takes nothing (its end reaches the receiver) unless
  // audio is held or it ended by a stall (take_unacknowledged_audio() then has them).
  virtual void queue_realtime_audio(std::string pcm) = 0;
  // While held, microphone chunks wait in the queue unwritten (other frames still go out);
  // released, they go out in order.
  virtual void hold_audio(bool held) = 0;
  // Takes the microphone chunks waiting unwritten, oldest first (for the next connection of a
  // rotation: the one being written stays with this connection).
  virtual std::vector<std::string> take_queued_audio() = 0;
  // Microphone chunks dropped because the queue was full.
  virtual std::size_t dropped_audio() const = 0;

  // The microphone chunks given to this connection that the server is not known to have read
  // (it answered no ping sent after them, or they were never written), oldest first, at most
  // LIVE_HELD_AUDIO_BYTES of those written; they leave the connection. For a connection that
  // stalled: what the user said then goes again on the next one.
  virtual std::vector<std::string> take_unacknowledged_audio() = 0;

  // The time from a ping to its pong, of the newest ping answered, and when that pong came;
  // nothing before the first. Pings follow the microphone audio (see LiveTimeLimits::silence).
  struct RoundTrip {
    std::chrono::microseconds time{0};
    std::chrono::steady_clock::time_point measured_at;
  };
  virtual std::optional<RoundTrip> round_trip() const { return std::nullopt; }

  // The next server message; one receive at a time. Throws when the connection is closed or
  // lost, a time limit passed (LiveTimeLimits; `answer_under_way` applies the answer gap to the
  // wait for the message's start) or the message is malformed.
  virtual boost::asio::awaitable<ServerMessage> receive(bool answer_under_way = false) = 0;

  // Closes the connection (a WebSocket close, then the socket); never throws.
  virtual boost::asio::awaitable<void> close() = 0;
  // Closes the socket at once, without the WebSocket close handshake; never throws.
  virtual void abort() = 0;
  virtual bool is_open() const = 0;
};

// Created once per supervisor run and reused for every connection.
class GeminiLiveClient {
 public:
  // The service address (before "?key=...") is wss://generativelanguage.googleapis.com/ws/
  // google.ai.generativelanguage.{api_version}.GenerativeService.BidiGenerateContent, or
  // OSTREL_LIVE_URL (read once, its query dropped); throws LiveError when that is unusable.
  GeminiLiveClient(boost::asio::any_io_executor executor, std::string api_key, std::string api_version = "v1alpha");
  ~GeminiLiveClient();

  // Opens a connection, sends the setup (continuing the session of `resumption_handle` when
  // not empty) and returns once the server answered setupComplete.
  boost::asio::awaitable<std::shared_ptr<LiveSession>> connect(std::string model, SessionSetup setup,
                                                               std::string resumption_handle = "");

  // Whether the service's host resolves and takes a TCP connection now (closed at once, nothing
  // sent): the network is back. Never throws but for cancellation.
  boost::asio::awaitable<bool> reachable(std::chrono::milliseconds timeout);

  const LiveEndpoint& endpoint() const { return endpoint_; }
  // LIVE_OPEN_TIMEOUT unless changed (tests).
  void set_open_timeout(std::chrono::milliseconds timeout) { open_timeout_ = timeout; }
  // For the connections opened from now on (the defaults unless changed; tests shorten them).
  void set_time_limits(const LiveTimeLimits& limits) { limits_ = limits; }

  // Replaces every occurrence of the key (raw or percent-encoded) in a text with "***".
  std::string redact(std::string text) const;

 private:
  struct Tls;
  boost::asio::any_io_executor executor_;
  std::string api_key_;
  std::string api_version_;
  LiveEndpoint endpoint_;
  std::chrono::milliseconds open_timeout_ = LIVE_OPEN_TIMEOUT;
  LiveTimeLimits limits_;
  std::unique_ptr<Tls> tls_;
};

}  // namespace ostrel
