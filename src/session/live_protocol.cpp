/*
 * Turns the client's requests into the JSON text frames the Live service takes, and the service's
 * frames into a ServerMessage. The outgoing side assembles ordered_json trees and serialises them
 * through one helper that tolerates bad UTF-8, except the two audio frames, which are plain string
 * work. The incoming side parses with Boost.JSON, reads known members through small typed
 * accessors and converts only tool arguments to ordered_json. Those accessors share one rule: a
 * missing or null member counts as absent, and a member of the wrong type throws LiveError.
 * Nothing is kept between calls, so the order of setup, audio and tool frames is up to the caller.
 */
#include "session/live_protocol.h"

#include <array>
#include <cstdint>

#include <boost/json.hpp>

namespace ostrel {
namespace {

namespace bj = boost::json;

// Texts from the model, the prompt file or a tool may hold invalid UTF-8; the frame must still
// be valid JSON, so bad bytes become U+FFFD instead of an exception.
std::string dump(const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

// Never returns, and callers count on that: they use the checked value on the next line without an
// else branch.
[[noreturn]] void malformed(const std::string& what) {
  throw LiveError("Live server sent a malformed message: " + what);
}

// Copies a parsed tree recursively, so the result owns its data and outlives the Boost document.
// Members keep the order they were sent in, and integers stay integers instead of passing through
// double. The depth of the recursion is bounded by the parser, which refuses deeply nested input
// before this runs.
ordered_json to_ordered(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return nullptr;
    case bj::kind::bool_: return v.get_bool();
    case bj::kind::int64: return v.get_int64();
    case bj::kind::uint64: return v.get_uint64();
    case bj::kind::double_: return v.get_double();
    case bj::kind::string: return std::string(v.get_string());
    case bj::kind::array: {
      ordered_json out = ordered_json::array();
      for (const auto& item : v.get_array()) out.push_back(to_ordered(item));
      return out;
    }
    case bj::kind::object: {
      ordered_json out = ordered_json::object();
      for (const auto& [key, item] : v.get_object()) out[std::string(key)] = to_ordered(item);
      return out;
    }
  }
  // Reached only if kind() holds none of the listed values; the switch itself returns for each of
  // them.
  return nullptr;
}

// The pointer refers into the parsed document, so it must not be used after that document is gone.
// `path` serves only the error text.
const bj::object* member_object(const bj::object& parent, std::string_view key, const char* path) {
  auto it = parent.find(key);
  if (it == parent.end() || it->value().is_null()) return nullptr;
  if (!it->value().is_object()) malformed(std::string(path) + " is not an object");
  return &it->value().get_object();
}

// Same contract as member_object: null for an absent member, otherwise a pointer that lives as
// long as the document.
const bj::array* member_array(const bj::object& parent, std::string_view key, const char* path) {
  auto it = parent.find(key);
  if (it == parent.end() || it->value().is_null()) return nullptr;
  if (!it->value().is_array()) malformed(std::string(path) + " is not an array");
  return &it->value().get_array();
}

// Returns a copy that may outlive the document. An empty text is still a value, distinct from an
// absent one.
std::optional<std::string> member_string(const bj::object& parent, std::string_view key, const char* path) {
  auto it = parent.find(key);
  if (it == parent.end() || it->value().is_null()) return std::nullopt;
  if (!it->value().is_string()) malformed(std::string(path) + " is not a text");
  return std::string(it->value().get_string());
}

// Absent and false look the same to the caller; a text such as "true" is refused, not converted.
bool member_flag(const bj::object& parent, std::string_view key, const char* path) {
  auto it = parent.find(key);
  if (it == parent.end() || it->value().is_null()) return false;
  if (!it->value().is_bool()) malformed(std::string(path) + " is not a boolean");
  return it->value().get_bool();
}

// Empty when either the transcription object or its text is absent, so an object without text does
// not read as an empty transcription.
std::optional<std::string> transcription_text(const bj::object& content, std::string_view key, const char* path) {
  const bj::object* t = member_object(content, key, path);
  if (!t) return std::nullopt;
  return member_string(*t, "text", path);
}

}  // namespace

std::string build_setup_frame(const std::string& model, const SessionSetup& setup,
                              const std::string& resumption_handle) {
  ordered_json voice = {{"prebuiltVoiceConfig", {{"voiceName", setup.voice_name}}}};
  ordered_json generation = ordered_json::object();
  generation["responseModalities"] = ordered_json::array({"AUDIO"});
  generation["speechConfig"] = {{"voiceConfig", voice}};
  ordered_json instruction = ordered_json::object();
  instruction["parts"] = ordered_json::array({{{"text", setup.system_instruction}}});
  instruction["role"] = "user";
  // Anything but an array, such as a null from a setup without tools, becomes an empty array, so
  // functionDeclarations is always sent as a list.
  ordered_json declarations =
      setup.function_declarations.is_array() ? setup.function_declarations : ordered_json::array();
  ordered_json body = ordered_json::object();
  body["model"] = model;
  body["generationConfig"] = std::move(generation);
  body["systemInstruction"] = std::move(instruction);
  body["tools"] = ordered_json::array({{{"functionDeclarations", std::move(declarations)}}});
  // A resumable session from the first connection on; a handle continues an earlier one.
  ordered_json resumption = ordered_json::object();
  // With no handle the member is left out altogether and the frame carries an empty
  // sessionResumption object, not an empty handle.
  if (!resumption_handle.empty()) resumption["handle"] = resumption_handle;
  body["sessionResumption"] = std::move(resumption);
  // The sliding window lets a conversation outlast the context limit of one session.
  body["contextWindowCompression"] = {{"slidingWindow", ordered_json::object()}};
  // The presence of these empty objects is what asks for transcriptions; without them
  // parse_server_message would have no transcription texts to pick up.
  body["inputAudioTranscription"] = ordered_json::object();
  body["outputAudioTranscription"] = ordered_json::object();
  ordered_json frame = ordered_json::object();
  frame["setup"] = std::move(body);
  return dump(frame);
}

std::string build_audio_chunk_frame(std::string_view pcm, std::string_view mime_type) {
  // Built by hand: this runs for every 64 ms of microphone audio, and base64 needs no escaping.
  static constexpr std::string_view head = R"({"realtimeInput":{"audio":{"mimeType":")";
  static constexpr std::string_view middle = R"(","data":")";
  static constexpr std::string_view tail = R"("}}})";
  std::string frame;
  // Base64 writes 4 characters for every 3 bytes begun: a 64 ms chunk of 2048 bytes takes (2048 +
  // 2) / 3 * 4 = 2732. Reserving the full length lets the appends below run without reallocating.
  frame.reserve(head.size() + mime_type.size() + middle.size() + (pcm.size() + 2) / 3 * 4 + tail.size());
  frame.append(head);
  frame.append(mime_type);  // a MIME token: no character that JSON escapes
  frame.append(middle);
  frame.append(base64_encode(pcm));
  frame.append(tail);
  return frame;
}

std::string build_audio_stream_end_frame() { return R"({"realtimeInput":{"audioStreamEnd":true}})"; }

// Turns go out in the order given and each role is written unchecked, so the caller must supply
// one the service knows.
std::string build_context_frame(const std::vector<ContextTurn>& turns) {
  ordered_json list = ordered_json::array();
  for (const auto& turn : turns) {
    ordered_json entry = ordered_json::object();
    entry["role"] = turn.role;
    entry["parts"] = ordered_json::array({{{"text", turn.text}}});
    list.push_back(std::move(entry));
  }
  ordered_json content = ordered_json::object();
  content["turns"] = std::move(list);
  // This flag is the difference from build_client_text_frame, where true hands the turn to the
  // model for an answer.
  content["turnComplete"] = false;
  return dump(ordered_json{{"clientContent", std::move(content)}});
}

// Works in integers, so no rounding creeps in: "10s" gives 10000 ms and "0.250s" gives 250 ms. A
// sign, a space or another unit yields nothing, as does ".s", but digits on one side of the point
// are enough, so ".5s" is 500 ms.
std::optional<std::chrono::milliseconds> parse_duration_text(std::string_view text) {
  if (text.size() < 2 || text.back() != 's') return std::nullopt;
  text.remove_suffix(1);
  long long whole = 0, thousandths = 0;
  std::size_t at = 0;
  bool digits = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Tested before each multiplication, which keeps the whole part below about ten billion, so
    // neither this loop nor the final * 1000 can overflow.
    if (whole > 1'000'000'000) return std::nullopt;
    whole = whole * 10 + (text[at] - '0');
    digits = true;
  }
  if (at < text.size()) {
    if (text[at] != '.') return std::nullopt;
    int places = 0;
    for (++at; at < text.size(); ++at, ++places) {
      if (text[at] < '0' || text[at] > '9') return std::nullopt;
      // Digits past the third are checked but dropped, so "1.9999s" is cut to 1999 ms, not rounded
      // up.
      if (places < 3) thousandths = thousandths * 10 + (text[at] - '0');
      digits = true;
    }
    // Scales a short fraction up to thousandths: "1.5s" arrives with 5 after one place and becomes
    // 50, then 500, giving 1500 ms.
    for (; places < 3; ++places) thousandths *= 10;
  }
  if (!digits) return std::nullopt;
  return std::chrono::milliseconds(whole * 1000 + thousandths);
}

std::string build_client_text_frame(const std::string& text) {
  ordered_json turn = ordered_json::object();
  turn["role"] = "user";
  turn["parts"] = ordered_json::array({{{"text", text}}});
  ordered_json content = ordered_json::object();
  content["turns"] = ordered_json::array({std::move(turn)});
  content["turnComplete"] = true;
  return dump(ordered_json{{"clientContent", std::move(content)}});
}

// Each id is copied from its response so the service can match the result to the call it made; the
// order of the list is kept.
std::string build_tool_response_frame(const std::vector<FunctionResponse>& responses) {
  ordered_json list = ordered_json::array();
  for (const auto& r : responses) {
    ordered_json item = ordered_json::object();
    item["id"] = r.id;
    item["name"] = r.name;
    item["response"] = r.response;
    list.push_back(std::move(item));
  }
  return dump(ordered_json{{"toolResponse", {{"functionResponses", std::move(list)}}}});
}

// The blocks below are independent, because one frame may carry several members at once. A wrong
// type in any known member throws and discards the whole message, including audio already decoded
// from it.
ServerMessage parse_server_message(std::string_view frame) {
  boost::system::error_code ec;
  bj::value root = bj::parse(frame, ec);
  if (ec) malformed("not JSON (" + ec.message() + ")");
  if (!root.is_object()) malformed("not a JSON object");
  const bj::object& top = root.get_object();

  ServerMessage message;
  // Presence alone counts here, even with a null value, unlike the members read through the
  // accessors.
  if (top.contains("setupComplete")) message.setup_complete = true;

  if (const bj::object* content = member_object(top, "serverContent", "serverContent")) {
    if (const bj::object* turn = member_object(*content, "modelTurn", "serverContent.modelTurn")) {
      if (const bj::array* parts = member_array(*turn, "parts", "modelTurn.parts")) {
        for (const auto& part : *parts) {
          if (!part.is_object()) malformed("modelTurn.parts[] is not an object");
          const bj::object* inline_data = member_object(part.get_object(), "inlineData", "parts[].inlineData");
          // Parts without inline data, such as text parts, are passed over and not counted as
          // dropped.
          if (!inline_data) continue;
          auto data = member_string(*inline_data, "data", "inlineData.data");
          if (!data) continue;
          auto bytes = base64_decode(*data);
          if (!bytes) {
            // One damaged part costs its own audio only, not the connection.
            ++message.dropped_audio_parts;
            continue;
          }
          message.audio.append(*bytes);
        }
      }
    }
    message.output_transcription = transcription_text(*content, "outputTranscription", "outputTranscription.text");
    message.input_transcription = transcription_text(*content, "inputTranscription", "inputTranscription.text");
    message.turn_complete = member_flag(*content, "turnComplete", "serverContent.turnComplete");
    message.interrupted = member_flag(*content, "interrupted", "serverContent.interrupted");
    message.generation_complete = member_flag(*content, "generationComplete", "serverContent.generationComplete");
  }

  if (const bj::object* tool_call = member_object(top, "toolCall", "toolCall")) {
    // Set even when the list of calls is missing or empty, so the flag does not promise that
    // function_calls holds anything.
    message.has_tool_call = true;
    if (const bj::array* calls = member_array(*tool_call, "functionCalls", "toolCall.functionCalls")) {
      for (const auto& item : *calls) {
        if (!item.is_object()) malformed("toolCall.functionCalls[] is not an object");
        const bj::object& call = item.get_object();
        FunctionCall fc;
        // A missing id is tolerated as an empty text, while a missing name fails the message,
        // since a call without one cannot be dispatched.
        fc.id = member_string(call, "id", "functionCalls[].id").value_or("");
        auto name = member_string(call, "name", "functionCalls[].name");
        if (!name) malformed("functionCalls[] has no name");
        fc.name = *name;
        // Without args, fc.args keeps its default empty object, so its users never meet a null
        // there.
        if (const bj::object* args = member_object(call, "args", "functionCalls[].args")) {
          for (const auto& [key, value] : *args) fc.args[std::string(key)] = to_ordered(value);
        }
        message.function_calls.push_back(std::move(fc));
      }
    }
  }

  if (const bj::object* cancellation = member_object(top, "toolCallCancellation", "toolCallCancellation")) {
    if (const bj::array* ids = member_array(*cancellation, "ids", "toolCallCancellation.ids")) {
      for (const auto& id : *ids) {
        if (!id.is_string()) malformed("toolCallCancellation.ids[] is not a text");
        message.cancelled_tool_ids.emplace_back(id.get_string());
      }
    }
  }

  if (const bj::object* go_away = member_object(top, "goAway", "goAway")) {
    message.go_away = true;
    // Kept as sent; parse_duration_text reads this format.
    message.go_away_time_left = member_string(*go_away, "timeLeft", "goAway.timeLeft").value_or("");
  }

  if (const bj::object* update = member_object(top, "sessionResumptionUpdate", "sessionResumptionUpdate")) {
    auto handle = member_string(*update, "newHandle", "sessionResumptionUpdate.newHandle");
    // A handle is passed on only when it is non-empty and the update says the session is
    // resumable. Otherwise the field stays empty, which tells the receiver that this message
    // brought no new handle.
    if (member_flag(*update, "resumable", "sessionResumptionUpdate.resumable") && handle && !handle->empty())
      message.resumption_handle = std::move(handle);
  }
  return message;
}

}  // namespace ostrel
