#pragma once
// Single-request content generation of the Gemini API (used by the screen analysis): one text
// part and one inline image in, the model's text out. Blocking; safe on any thread.
// POST {base}/v1beta/{model}:generateContent, base https://generativelanguage.googleapis.com or
// OSTREL_GEMINI_URL; the key travels in the x-goog-api-key header and never in a message.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {

inline constexpr char GEMINI_DEFAULT_URL[] = "https://generativelanguage.googleapis.com";

// Every failure of a request. Server errors and time-outs have types of their own; every other
// failure says what the service (or the transport) said in its message.
class GeminiApiError : public std::runtime_error {
 public:
  GeminiApiError(const std::string& message, long status) : std::runtime_error(message), status_(status) {}
  long status() const { return status_; }  // HTTP status, 0 when no answer arrived
 private:
  long status_;
};
class GeminiServerError : public GeminiApiError {  // HTTP status 500 or above
 public:
  using GeminiApiError::GeminiApiError;
};
class GeminiTimeoutError : public GeminiApiError {  // no complete answer within the time-out
 public:
  using GeminiApiError::GeminiApiError;
};

struct GeneratedContent {
  std::string text;                     // the text parts of the first candidate, joined
  std::vector<std::string> part_texts;  // the text of every part of every candidate, in order
};

class GeminiContentClient {
 public:
  explicit GeminiContentClient(std::string api_key, std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // `model` as given ("models/gemini-2.0-flash" or "gemini-2.0-flash"); `image` the raw bytes.
  GeneratedContent generate_content(const std::string& model, const std::string& prompt, const std::string& image,
                                    const std::string& mime_type, double temperature = 0.2) const;

 private:
  std::string api_key_;
  std::chrono::milliseconds timeout_;
};

}  // namespace ostrel
