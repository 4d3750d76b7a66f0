/*
 * Plays the server side of a live WebSocket session, so that a test can script what the client
 * receives and check what it sent. One thread runs the io_context, where a coroutine per
 * connection does the handshake and then records each incoming frame. A script thread per
 * connection drives the conversation through FakeLiveConnection, whose sending calls hand the work
 * to the io thread and block until it is done. Those calls must therefore come from another thread
 * than the io thread, or they would wait for themselves. Both sides share a State: its lock guards
 * the frames and the closed flag, and its condition variable wakes the waiting calls.
 */
#include "fakes/live_server.h"

#include <atomic>
#include <deque>
#include <future>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "session/live_protocol.h"

namespace ostrel::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
// Makes an awaited operation return its error code with its result instead of throwing, so a lost
// connection is handled as an ordinary value.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Held through shared pointers by the reading coroutine, the script thread and every
// FakeLiveConnection, so it outlives whichever of them ends first. The members from index to ws
// are set before the connection is published and can be read without the lock.
struct FakeLiveConnection::State {
  std::size_t index = 0;
  std::string target;
  std::chrono::steady_clock::time_point accepted;
  asio::io_context* io = nullptr;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws;

  mutable std::mutex lock;
  std::condition_variable changed;
  std::vector<RecordedFrame> frames;
  bool closed = false;
  // Atomic because script threads set it while the io thread polls it without taking the lock.
  std::atomic<bool> reading_stopped{false};
  std::optional<int> client_close_code;  // the code of the client's close frame

  std::mutex send_lock;  // one write at a time per connection

  // Harmless to repeat: a drop or the server's end may mark the connection before its reading loop
  // does.
  void mark_closed() {
    std::lock_guard guard(lock);
    closed = true;
    changed.notify_all();
  }
};

// False for a frame that is not JSON or is not an object. The other checks call this first, so
// they can then use json without testing it.
bool RecordedFrame::has(const char* top_member) const {
  return json && json->is_object() && json->contains(top_member);
}

bool RecordedFrame::is_audio_chunk() const {
  return has("realtimeInput") && (*json)["realtimeInput"].is_object() && (*json)["realtimeInput"].contains("audio");
}

bool RecordedFrame::is_audio_stream_end() const {
  // A missing member counts as false, so only an explicit true marks the end of the stream.
  return has("realtimeInput") && (*json)["realtimeInput"].is_object() &&
         (*json)["realtimeInput"].value("audioStreamEnd", false);
}

// Gives "" for any other kind of frame and also when the base64 text cannot be decoded.
std::string RecordedFrame::audio_bytes() const {
  std::string out;
  if (!is_audio_chunk()) return out;
  const auto& audio = (*json)["realtimeInput"]["audio"];
  if (!audio.is_object()) return out;
  if (auto bytes = ostrel::base64_decode(audio.value("data", ""))) out = std::move(*bytes);
  return out;
}

int FakeLiveConnection::index() const { return static_cast<int>(state_->index); }
std::string FakeLiveConnection::target() const { return state_->target; }
std::chrono::steady_clock::time_point FakeLiveConnection::accepted_at() const { return state_->accepted; }

// Returns a copy, because the io thread may append to the list at any moment.
std::vector<RecordedFrame> FakeLiveConnection::frames() const {
  std::lock_guard guard(state_->lock);
  return state_->frames;
}

std::optional<int> FakeLiveConnection::client_close_code() const {
  std::lock_guard guard(state_->lock);
  return state_->client_close_code;
}

bool FakeLiveConnection::closed() const {
  std::lock_guard guard(state_->lock);
  return state_->closed;
}

// Returns the position of the first match at or after `from`; passing that position plus one the
// next time continues behind it. The predicate runs with the connection's lock held, so it must
// not call frames(), closed() or another member that takes this lock.
std::optional<std::size_t> FakeLiveConnection::wait_for_frame(const std::function<bool(const RecordedFrame&)>& pred,
                                                              std::chrono::milliseconds timeout, std::size_t from) {
  std::unique_lock guard(state_->lock);
  // A fixed deadline keeps the total wait within the time-out however many frames without a match
  // arrive.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t next = from;
  for (;;) {
    // `next` keeps its place between wake-ups, so each frame is tested once.
    for (; next < state_->frames.size(); ++next) {
      if (pred(state_->frames[next])) return next;
    }
    // Checked after the scan, so a frame that arrived before the connection closed is still found.
    if (state_->closed) return std::nullopt;
    if (state_->changed.wait_until(guard, deadline) == std::cv_status::timeout) {
      // A frame may have arrived just as the time ran out, so the new ones are looked at once
      // more.
      for (; next < state_->frames.size(); ++next) {
        if (pred(state_->frames[next])) return next;
      }
      return std::nullopt;
    }
  }
}

std::optional<std::size_t> FakeLiveConnection::wait_for_member(const char* top_member,
                                                               std::chrono::milliseconds timeout, std::size_t from) {
  return wait_for_frame([top_member](const RecordedFrame& f) { return f.has(top_member); }, timeout, from);
}

// Returns true at once if the connection has already closed, and false on time-out.
bool FakeLiveConnection::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock guard(state_->lock);
  return state_->changed.wait_for(guard, timeout, [&] { return state_->closed; });
}

namespace {

// Runs the write on the io thread and waits for its result. False means the connection was already
// closed or the write failed.
bool write_frame(FakeLiveConnection::State& state, std::string payload, bool binary) {
  // Held until the write has finished, because a WebSocket stream allows only one write at a time.
  std::lock_guard send_guard(state.send_lock);
  if (state.ws == nullptr) return false;
  {
    std::lock_guard guard(state.lock);
    if (state.closed) return false;
  }
  // The coroutine and its completion handler refer to this frame's locals; that holds because the
  // function does not return before the result is set.
  std::promise<bool> done;
  auto result = done.get_future();
  asio::co_spawn(
      *state.io,
      [&state, payload = std::move(payload), binary]() -> awaitable<bool> {
        state.ws->binary(binary);
        auto [ec, n] = co_await state.ws->async_write(asio::buffer(payload), use_tuple);
        co_return !ec;
      },
      [&done](std::exception_ptr e, bool ok) { done.set_value(!e && ok); });
  return result.get();
}

}  // namespace

bool FakeLiveConnection::send_text(std::string text) { return write_frame(*state_, std::move(text), false); }
bool FakeLiveConnection::send_binary(std::string bytes) { return write_frame(*state_, std::move(bytes), true); }

// The message is the same JSON either way; binary_frame only chooses the type of the WebSocket
// frame that carries it. The samples are passed on unchanged, so they must already have the rate
// named here.
bool FakeLiveConnection::send_audio(const std::string& pcm, bool binary_frame) {
  ordered_json message = {
      {"serverContent",
       {{"modelTurn",
         {{"parts",
           ordered_json::array(
               {{{"inlineData", {{"mimeType", "audio/pcm;rate=24000"}, {"data", ostrel::base64_encode(pcm)}}}}})}}}}}};
  return binary_frame ? send_binary(message.dump()) : send_text(message.dump());
}

bool FakeLiveConnection::send_output_transcription(const std::string& text) {
  return send_json({{"serverContent", {{"outputTranscription", {{"text", text}}}}}});
}

bool FakeLiveConnection::send_input_transcription(const std::string& text) {
  return send_json({{"serverContent", {{"inputTranscription", {{"text", text}}}}}});
}

bool FakeLiveConnection::send_turn_complete() { return send_json({{"serverContent", {{"turnComplete", true}}}}); }

bool FakeLiveConnection::send_tool_call(const ordered_json& function_calls) {
  return send_json({{"toolCall", {{"functionCalls", function_calls}}}});
}

// Sends one text frame a byte at a time with a pause after each, so the client has to put it
// together from many small reads. It builds the frame itself because the WebSocket stream would
// write it in larger pieces.
bool FakeLiveConnection::send_trickled(const std::string& text, std::chrono::milliseconds pause) {
  // A server frame is not masked: FIN + text opcode, the length, the payload.
  std::string frame(1, '\x81');
  // A length below 126 fits in the second header byte. From 126 on, that byte is 126 and two more
  // hold the length, high byte first: 300 is sent as 126, 1, 44.
  if (text.size() < 126) {
    frame += static_cast<char>(text.size());
  } else {
    frame += static_cast<char>(126);
    frame += static_cast<char>((text.size() >> 8) & 0xFF);
    frame += static_cast<char>(text.size() & 0xFF);
  }
  frame += text;
  // Keeps other messages from being written between the bytes of this frame.
  std::lock_guard send_guard(state_->send_lock);
  std::promise<bool> done;
  auto result = done.get_future();
  auto state = state_;
  asio::co_spawn(
      *state->io,
      [state, frame, pause]() -> awaitable<bool> {
        // Goes to the TCP socket under the WebSocket stream, which adds no framing of its own
        // there.
        auto& socket = beast::get_lowest_layer(*state->ws).socket();
        asio::steady_timer timer(socket.get_executor());
        for (char byte : frame) {
          auto [ec, n] = co_await asio::async_write(socket, asio::buffer(&byte, 1), use_tuple);
          if (ec) co_return false;
          // The pause follows the last byte too: a text of 10 characters makes a frame of 12 bytes
          // and waits 12 times.
          timer.expires_after(pause);
          co_await timer.async_wait(use_tuple);
        }
        co_return true;
      },
      [&done](std::exception_ptr e, bool ok) { done.set_value(!e && ok); });
  return result.get();
}

// Looked at only before a read starts, so a read already waiting still takes one more message.
// After that, unread data piles up in the socket buffers and the client's sending can stall.
void FakeLiveConnection::stop_reading() { state_->reading_stopped = true; }
void FakeLiveConnection::resume_reading() { state_->reading_stopped = false; }

// Starts the closing handshake with this code and reason and blocks until it has finished or
// failed; the outcome is not reported.
void FakeLiveConnection::close(unsigned short code, std::string reason) {
  std::lock_guard send_guard(state_->send_lock);
  std::promise<void> done;
  auto finished = done.get_future();
  auto state = state_;
  asio::co_spawn(
      *state->io,
      [state, code, reason]() -> awaitable<void> {
        websocket::close_reason why;
        why.code = code;
        why.reason = reason;
        co_await state->ws->async_close(why, use_tuple);
      },
      [&done](std::exception_ptr) { done.set_value(); });
  finished.wait();
}

// Ends the connection without a closing handshake, as a broken network would. It does not take
// send_lock, so it can also cut off a write that is stuck in another thread.
void FakeLiveConnection::drop() {
  std::promise<void> done;
  auto finished = done.get_future();
  auto state = state_;
  // The socket is also used by the reading coroutine, so it is touched only on the io thread.
  asio::post(*state->io, [state, &done] {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(*state->ws).socket();
    socket.set_option(asio::socket_base::linger(true, 0), ignored);  // RST, no FIN
    socket.close(ignored);
    done.set_value();
  });
  finished.wait();
  // Marked here as well, so that closed() is true as soon as this call returns, without waiting
  // for the reading loop to meet the error.
  state_->mark_closed();
}

struct FakeLiveServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread io_thread;
  unsigned short port = 0;

  mutable std::mutex lock;
  std::condition_variable changed;
  Script script;
  std::vector<std::shared_ptr<FakeLiveConnection::State>> connections;
  std::vector<std::thread> script_threads;
  bool stopping = false;

  // Ends when the acceptor is closed. Each connection gets its own coroutine, so a slow handshake
  // does not hold up the next client.
  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> serve(tcp::socket socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto state = std::make_shared<FakeLiveConnection::State>();
    state->io = &io;
    state->ws = std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(socket));
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    // The upgrade request is read separately from the handshake so that its target can be
    // recorded; the same request is then passed to async_accept.
    auto [read_ec, n] = co_await beast::http::async_read(state->ws->next_layer(), buffer, request, use_tuple);
    if (read_ec) co_return;
    state->target = std::string(request.target());
    // Allows messages of up to 64 MiB; a larger one fails the read and ends the connection.
    state->ws->read_message_max(64 * 1024 * 1024);
    auto [accept_ec] = co_await state->ws->async_accept(request, use_tuple);
    if (accept_ec) co_return;
    state->accepted = std::chrono::steady_clock::now();
    {
      std::lock_guard guard(lock);
      // Checked under the lock that the destructor takes to set the flag, so no script thread is
      // added after it has collected them for joining.
      if (stopping) co_return;
      // Numbered by finished handshake, so a client that connects but never upgrades takes no
      // index.
      state->index = connections.size();
      connections.push_back(state);
      // Copied per connection, so set_script() affects only connections made after it.
      Script run = script;
      // Scripts block on frames and writes that the io thread delivers, so they need a thread of
      // their own. With an empty script, the first frame of any kind is answered with the
      // setup-complete message.
      script_threads.emplace_back([state, run] {
        FakeLiveConnection connection(state);
        if (run) {
          run(connection);
        } else if (connection.wait_for_frame([](const RecordedFrame&) { return true; })) {
          connection.send_setup_complete();
        }
      });
      changed.notify_all();
    }

    asio::steady_timer idle(io);
    for (;;) {
      while (state->reading_stopped) {
        // Waits on a timer instead of sleeping, since a sleep would stop every connection on the
        // io thread; resuming is noticed within about 50 ms.
        idle.expires_after(std::chrono::milliseconds(50));
        co_await idle.async_wait(use_tuple);
      }
      beast::flat_buffer frame;
      auto [ec, size] = co_await state->ws->async_read(frame, use_tuple);
      // This error means a closing handshake took place; a connection that just broke off gives
      // another error and leaves the code unset.
      if (ec == websocket::error::closed) {
        std::lock_guard guard(state->lock);
        state->client_close_code = state->ws->reason().code;
      }
      if (ec) break;
      RecordedFrame recorded;
      recorded.binary = state->ws->got_binary();
      recorded.payload = beast::buffers_to_string(frame.data());
      recorded.received = std::chrono::steady_clock::now();
      try {
        // A payload that is not JSON is still recorded, with json left empty.
        recorded.json = ordered_json::parse(recorded.payload);
      } catch (...) {
      }
      // Released at the end of each round, before the next read suspends the coroutine; holding it
      // longer would block the waiting script.
      std::lock_guard guard(state->lock);
      state->frames.push_back(std::move(recorded));
      state->changed.notify_all();
    }
    state->mark_closed();
  }
};

FakeLiveServer::FakeLiveServer(Script script) : FakeLiveServer(std::move(script), 0) {}

// Port 0 picks a free port, which is read back after listening; a fixed one lets a test start a
// server again at the same address. A port that cannot be bound throws here, before any thread
// exists.
FakeLiveServer::FakeLiveServer(Script script, unsigned short port) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when there is no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->io_thread = std::thread([this] { impl_->io.run(); });
}

// Closes the acceptor and sockets and marks every connection closed, which wakes scripts waiting
// for frames. The io thread has to keep running until the scripts are joined, since one may still
// be waiting for a write to complete; only then is it stopped.
FakeLiveServer::~FakeLiveServer() {
  std::vector<std::shared_ptr<FakeLiveConnection::State>> connections;
  {
    std::lock_guard guard(impl_->lock);
    impl_->stopping = true;
    connections = impl_->connections;
  }
  asio::post(impl_->io, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  for (auto& state : connections) {
    asio::post(impl_->io, [state] {
      beast::error_code ignored;
      beast::get_lowest_layer(*state->ws).socket().close(ignored);
    });
    state->mark_closed();
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(impl_->lock);
    threads.swap(impl_->script_threads);
  }
  // Joined without the lock, so a script that asks the server for its connection count can still
  // finish.
  for (auto& t : threads) t.join();
  impl_->io.stop();
  impl_->io_thread.join();
}

void FakeLiveServer::set_script(Script script) {
  std::lock_guard guard(impl_->lock);
  impl_->script = std::move(script);
}

unsigned short FakeLiveServer::port() const { return impl_->port; }

std::string FakeLiveServer::url() const {
  // The path mirrors the real service's, but the server accepts any target and only records it.
  return "ws://127.0.0.1:" + std::to_string(impl_->port) +
         "/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContent";
}

// Counts every connection that was upgraded, closed ones included, so it never falls and an index
// stays valid.
std::size_t FakeLiveServer::connection_count() const {
  std::lock_guard guard(impl_->lock);
  return impl_->connections.size();
}

std::optional<FakeLiveConnection> FakeLiveServer::wait_for_connection(std::size_t index,
                                                                      std::chrono::milliseconds timeout) {
  std::unique_lock guard(impl_->lock);
  // The index starts at 0, so asking for 2 waits until three connections have been made.
  if (!impl_->changed.wait_for(guard, timeout, [&] { return impl_->connections.size() > index; })) return std::nullopt;
  return FakeLiveConnection(impl_->connections[index]);
}

}  // namespace ostrel::test
