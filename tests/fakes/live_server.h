#pragma once
// A fake of the Gemini Live API for tests: a plain WebSocket server on 127.0.0.1 that records
// every frame the client sends and lets a test script what the server says.
//
// Each accepted connection is handed to the script (on a thread of its own) as a
// FakeLiveConnection with blocking calls; the server's network work runs on one internal thread.
// Every member is thread-safe.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::test {

using ordered_json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct RecordedFrame {
  bool binary = false;
  std::string payload;
  std::optional<ordered_json> json;  // parsed payload, when it is JSON
  std::chrono::steady_clock::time_point received;

  bool is_audio_chunk() const;             // realtimeInput.audio
  bool is_audio_stream_end() const;        // realtimeInput.audioStreamEnd
  std::string audio_bytes() const;         // decoded data of the audio chunk
  bool has(const char* top_member) const;  // json has that top-level member
};

class FakeLiveConnection {
 public:
  struct State;
  explicit FakeLiveConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

  int index() const;           // 0 for the first connection of the server
  std::string target() const;  // the request target, with its query
  std::chrono::steady_clock::time_point accepted_at() const;

  // Every frame received so far, in order.
  std::vector<RecordedFrame> frames() const;
  // Waits until a frame that satisfies pred has arrived (at or after frame number `from`);
  // returns its position, or nothing after the time-out or when the connection closed.
  std::optional<std::size_t> wait_for_frame(const std::function<bool(const RecordedFrame&)>& pred,
                                            std::chrono::milliseconds timeout = 10s, std::size_t from = 0);
  std::optional<std::size_t> wait_for_member(const char* top_member, std::chrono::milliseconds timeout = 10s,
                                             std::size_t from = 0);
  bool wait_closed(std::chrono::milliseconds timeout = 10s);
  bool closed() const;
  // The code of the close frame the client sent; nothing while open or when it sent none.
  std::optional<int> client_close_code() const;

  // Server to client. Each returns once the frame was written (false when it could not be).
  bool send_text(std::string text);
  bool send_binary(std::string bytes);
  bool send_json(const ordered_json& message) { return send_text(message.dump()); }
  bool send_setup_complete() { return send_text(R"({"setupComplete":{}})"); }
  bool send_audio(const std::string& pcm, bool binary_frame = false);  // serverContent.modelTurn inlineData
  bool send_output_transcription(const std::string& text);
  bool send_input_transcription(const std::string& text);
  bool send_turn_complete();
  bool send_tool_call(const ordered_json& function_calls);  // the functionCalls array
  // One text frame written a byte at a time, `pause` between bytes; false once the client
  // closed the connection.
  bool send_trickled(const std::string& text, std::chrono::milliseconds pause);
  // Stops reading the client's frames (and so answering its pings), as a hung server does;
  // resume_reading() reads on, from where it stopped.
  void stop_reading();
  void resume_reading();

  void close(unsigned short code = 1000, std::string reason = "");  // WebSocket close handshake
  void drop();                                                      // TCP reset, no close frame

 private:
  std::shared_ptr<State> state_;
};

class FakeLiveServer {
 public:
  using Script = std::function<void(FakeLiveConnection&)>;

  // Without a script, each connection is answered with setupComplete after its first frame.
  explicit FakeLiveServer(Script script = {});
  // On that port of 127.0.0.1 (0: any free one).
  FakeLiveServer(Script script, unsigned short port);
  ~FakeLiveServer();
  FakeLiveServer(const FakeLiveServer&) = delete;
  FakeLiveServer& operator=(const FakeLiveServer&) = delete;

  void set_script(Script script);
  unsigned short port() const;
  // The base address for OSTREL_LIVE_URL.
  std::string url() const;

  std::size_t connection_count() const;
  // Waits for the connection with that index to be accepted.
  std::optional<FakeLiveConnection> wait_for_connection(std::size_t index, std::chrono::milliseconds timeout = 15s);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::test
