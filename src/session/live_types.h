#pragma once
// Values that cross between the Live client, the receiver and the tool dispatcher.
#include <string>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

// One function call of a toolCall message.
struct FunctionCall {
  std::string id;
  std::string name;
  ordered_json args = ordered_json::object();  // named values; empty object when the call has none
};

// One entry of a toolResponse message: {"id", "name", "response": {"result": text}}.
struct FunctionResponse {
  std::string id;
  std::string name;
  ordered_json response = ordered_json::object();
};

}  // namespace ostrel
