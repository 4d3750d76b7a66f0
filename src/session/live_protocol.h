#pragma once
// The Live API's wire messages: the frames the client sends and the parse of what the server
// sends. Pure functions, safe on any thread.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base64.h"  // the media chunks travel as base64
#include "session/live_types.h"
#include "session/session_config.h"

namespace ostrel {

// What a failed connection came to, as far as the client can tell; the user is told by it.
enum class LiveFailure {
  other,
  no_network,      // no TCP connection could be made
  name_not_found,  // the service's host name did not resolve
  certificate,     // the server's certificate was refused
  service_error,   // the service ended the connection for an error of its own (close 1011)
  no_answer,       // the server stopped answering (setup, pings, a message or an answer stalled)
};

// A failure of the Live connection or of its protocol. The message never holds the API key.
class LiveError : public std::runtime_error {
 public:
  explicit LiveError(const std::string& what, LiveFailure cause = LiveFailure::other)
      : std::runtime_error(what), cause_(cause) {}
  LiveFailure cause() const { return cause_; }

 private:
  LiveFailure cause_;
};

// A Live connection the server closed with a WebSocket close frame: its code and reason.
class LiveClosed : public LiveError {
 public:
  LiveClosed(const std::string& what, int code, std::string reason)
      : LiveError(what, code == 1011 ? LiveFailure::service_error : LiveFailure::other),
        code(code),
        reason(std::move(reason)) {}
  int code;
  std::string reason;
};

// The service could not be reached at all: its name did not resolve or no TCP connection was
// made. Nothing was said to it, so trying again as soon as it is reachable is harmless.
class LiveUnreachable : public LiveError {
 public:
  explicit LiveUnreachable(const std::string& what, LiveFailure cause = LiveFailure::no_network)
      : LiveError(what, cause) {}
};

// What one server message carries, in the terms the receiver uses. Members the receiver does
// not use (usageMetadata, unknown ones) are accepted and dropped.
struct ServerMessage {
  bool setup_complete = false;
  std::string audio;                                // inline data of every model turn part, joined
  std::optional<std::string> output_transcription;  // outputTranscription.text when present
  std::optional<std::string> input_transcription;   // inputTranscription.text when present
  bool turn_complete = false;
  bool interrupted = false;
  bool generation_complete = false;
  bool has_tool_call = false;
  std::vector<FunctionCall> function_calls;      // toolCall.functionCalls, in order
  int dropped_audio_parts = 0;                   // inlineData parts whose data was not base64
  std::vector<std::string> cancelled_tool_ids;   // toolCallCancellation.ids
  bool go_away = false;                          // the server will end the connection soon
  std::string go_away_time_left;                 // goAway.timeLeft as sent ("10s"), may be empty
  std::optional<std::string> resumption_handle;  // sessionResumptionUpdate.newHandle when resumable
};

// {"setup":{...}} with members in the order the service documents. A resumption handle
// continues an earlier session; without one the session starts fresh (and is resumable).
std::string build_setup_frame(const std::string& model, const SessionSetup& setup,
                              const std::string& resumption_handle = "");
// {"realtimeInput":{"audio":{"mimeType":"audio/pcm;rate=16000","data":BASE64}}}
inline constexpr char MICROPHONE_MIME_TYPE[] = "audio/pcm;rate=16000";
std::string build_audio_chunk_frame(std::string_view pcm, std::string_view mime_type = MICROPHONE_MIME_TYPE);
// {"realtimeInput":{"audioStreamEnd":true}}
std::string build_audio_stream_end_frame();
// {"clientContent":{"turns":[{"role":"user","parts":[{"text":...}]}],"turnComplete":true}}
std::string build_client_text_frame(const std::string& text);
// One turn of conversation handed to the model as context: role "user" or "model".
struct ContextTurn {
  std::string role;
  std::string text;
};
// {"clientContent":{"turns":[{"role":...,"parts":[{"text":...}]}, ...],"turnComplete":false}}: the
// turns join the session's context and the model does not answer them.
std::string build_context_frame(const std::vector<ContextTurn>& turns);
// {"toolResponse":{"functionResponses":[{"id","name","response"}, ...]}}
std::string build_tool_response_frame(const std::vector<FunctionResponse>& responses);

// Parses one text or binary frame. Throws LiveError with a short reason when the frame is not
// a JSON object or a known member has the wrong shape.
ServerMessage parse_server_message(std::string_view frame);

// A duration as the service writes it ("10s", "0.250s"); nothing when the text is not one.
std::optional<std::chrono::milliseconds> parse_duration_text(std::string_view text);

}  // namespace ostrel
