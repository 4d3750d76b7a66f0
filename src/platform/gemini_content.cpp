/*
 * Turns one prompt and one image into a single JSON request, sends it, and sorts the answer into
 * text or an exception. http_request carries the body, and its response is then tested in a fixed
 * order: time-out, transport failure, server error, any other status outside 200 to 299. What
 * passes is parsed and its text parts are gathered. Calls do not change the client's fields, so
 * they share no mutable state through it.
 */
#include "platform/gemini_content.h"

#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "platform/http.h"

namespace ostrel {
namespace {

using ordered_json = nlohmann::ordered_json;

// The service's own words for a failed request: {"error": {"code", "message", "status"}}.
std::string service_error_text(const HttpResponse& response) {
  // The bare status comes first, so a body that is not JSON still gives a usable text. A 404 with
  // status "NOT_FOUND" becomes "404 NOT_FOUND: " and the message.
  std::string text = std::to_string(response.status);
  try {
    auto body = ordered_json::parse(response.body);
    const auto& error = body.at("error");
    if (error.contains("status") && error["status"].is_string()) text += " " + error["status"].get<std::string>();
    if (error.contains("message") && error["message"].is_string())
      return text + ": " + error["message"].get<std::string>();
  } catch (...) {
  }
  // Reached when parsing failed, "error" was absent (at() throws) or its message was no string; at
  // most 300 bytes of the raw body are quoted.
  std::string body = response.body.substr(0, 300);
  return body.empty() ? text : text + ": " + body;
}

}  // namespace

GeminiContentClient::GeminiContentClient(std::string api_key, std::chrono::milliseconds timeout)
    : api_key_(std::move(api_key)), timeout_(timeout) {}

GeneratedContent GeminiContentClient::generate_content(const std::string& model, const std::string& prompt,
                                                       const std::string& image, const std::string& mime_type,
                                                       double temperature) const {
  // rfind with position 0 is a prefix test: "gemini-2.0-flash" gains "models/", while
  // "tunedModels/x" stays as it is.
  std::string model_path =
      model.rfind("models/", 0) == 0 || model.rfind("tunedModels/", 0) == 0 ? model : "models/" + model;

  ordered_json inline_data = ordered_json::object();
  inline_data["mimeType"] = mime_type;
  inline_data["data"] = base64_encode(image);
  ordered_json parts = ordered_json::array();
  parts.push_back({{"text", prompt}});
  parts.push_back({{"inlineData", std::move(inline_data)}});
  ordered_json content = ordered_json::object();
  content["role"] = "user";
  content["parts"] = std::move(parts);
  ordered_json body = ordered_json::object();
  body["contents"] = ordered_json::array({std::move(content)});
  body["generationConfig"] = {{"temperature", temperature}};

  HttpRequest request;
  request.method = "POST";
  request.url =
      service_base_url("OSTREL_GEMINI_URL", GEMINI_DEFAULT_URL) + "/v1beta/" + model_path + ":generateContent";
  request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", api_key_}};
  // With the replace handler, invalid UTF-8 in the prompt becomes U+FFFD; the default handler
  // would throw from dump.
  request.body = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  request.timeout = timeout_;

  HttpResponse response = http_request(request);
  // A time-out also sets response.error, so it must be tested before transport_ok(), or it would
  // surface as a plain GeminiApiError. The 500 test precedes success() for the same reason.
  if (response.timed_out)
    throw GeminiTimeoutError("Gemini request timed out after " + std::to_string(timeout_.count() / 1000) + " s", 0);
  if (!response.transport_ok()) throw GeminiApiError("Gemini request failed: " + response.error, 0);
  if (response.status >= 500) throw GeminiServerError(service_error_text(response), response.status);
  if (!response.success()) throw GeminiApiError(service_error_text(response), response.status);

  GeneratedContent result;
  ordered_json answer;
  try {
    answer = ordered_json::parse(response.body);
  } catch (const std::exception& e) {
    throw GeminiApiError(std::string("Gemini answered with invalid JSON: ") + e.what(), response.status);
  }
  bool first = true;
  if (answer.contains("candidates") && answer["candidates"].is_array()) {
    for (const auto& candidate : answer["candidates"]) {
      const auto content_it = candidate.find("content");
      if (content_it != candidate.end() && content_it->is_object() && content_it->contains("parts") &&
          (*content_it)["parts"].is_array()) {
        for (const auto& part : (*content_it)["parts"]) {
          if (!part.is_object() || !part.contains("text") || !part["text"].is_string()) continue;
          // Parts marked as the model's thoughts are not part of its answer.
          const auto thought = part.find("thought");
          if (thought != part.end() && thought->is_boolean() && thought->get<bool>()) continue;
          std::string text = part["text"].get<std::string>();
          if (first) result.text += text;
          result.part_texts.push_back(std::move(text));
        }
      }
      // Cleared even when the first candidate had no usable parts, so result.text never takes its
      // words from a later candidate; those reach part_texts alone.
      first = false;
    }
  }
  // An answer without candidates or text is no error here: both fields come back empty.
  return result;
}

}  // namespace ostrel
