#pragma once
// The Live connection a session's tasks talk through, and its replacement by the next one when
// the server retires it (goAway), make before break:
//   - first begin() opens the next connection while the current one keeps running;
//   - once the next one answered setupComplete, every send goes to it (send_audio, uplink());
//   - then the receiver reads the current one until it has nothing more to say, then switch_over()
//     makes the next one current and closes the old one.
// Each connection writes its own outbound queue. From begin() until the next connection is set
// up (or its opening failed), microphone chunks wait unwritten in the current one's queue (at
// most LIVE_QUEUED_AUDIO_CHUNKS, the oldest dropped beyond); once the next one is set up they
// move to its queue, in order, ahead of the chunks after them: what the user says after the
// goAway belongs to the session that goes on, and a chunk written to a connection the server is
// closing would be lost on the way. A chunk the current one was writing stays with it.
//
// Threads: the session loop only. The coroutine that opens the next connection shares this
// object; abandon() stops it and aborts whatever it opened.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include "session/live_client.h"

namespace ostrel {

class ConnectionRotation : public std::enable_shared_from_this<ConnectionRotation> {
 public:
  using Opener = std::function<boost::asio::awaitable<std::shared_ptr<LiveSession>>()>;

  ConnectionRotation(boost::asio::any_io_executor executor, std::shared_ptr<LiveSession> first);

  // The connection the receiver reads.
  const std::shared_ptr<LiveSession>& current() const { return current_; }
  // Where sends go: the next connection as soon as it is set up, else the current one.
  const std::shared_ptr<LiveSession>& uplink() const { return next_ready_ ? next_ : current_; }
  bool rotating() const { return rotating_; }
  bool next_ready() const { return next_ready_; }
  // Microphone chunks dropped while they waited for the next connection.
  std::size_t dropped_chunks() const { return dropped_; }

  // Starts opening the next connection with `open`; `on_ready` runs on the loop once it is set
  // up. When opening fails the rotation ends at once: the current connection writes what waited
  // and takes the sends again, and `on_failed` runs with the failure (a later begin() may try
  // again). Does nothing while a rotation is under way.
  void begin(Opener open, std::function<void()> on_ready, std::function<void(std::exception_ptr)> on_failed = {});

  // Queues one microphone chunk on the uplink's outbound queue; returns at once.
  void send_audio(std::string pcm) { uplink()->queue_realtime_audio(std::move(pcm)); }

  // Waits until the next connection is set up, makes it current and closes the old one in the
  // background; returns the new current one. Throws what opening the next one threw.
  boost::asio::awaitable<std::shared_ptr<LiveSession>> switch_over();

  // Ends an unfinished rotation: the opening is cancelled and a next connection aborted.
  void abandon();

 private:
  // The chunks waiting on the current connection move to the next one's queue.
  void hand_over();

  boost::asio::any_io_executor executor_;
  std::shared_ptr<LiveSession> current_;
  std::shared_ptr<LiveSession> next_;
  bool rotating_ = false;
  bool next_ready_ = false;
  bool settled_ = false;  // the opening ended, set up or failed
  bool abandoned_ = false;
  std::exception_ptr open_failure_;
  boost::asio::steady_timer settled_signal_;
  boost::asio::cancellation_signal stop_opening_;
  std::size_t dropped_at_begin_ = 0;  // the current connection's count when the hold began
  std::size_t dropped_ = 0;
};

}  // namespace ostrel
