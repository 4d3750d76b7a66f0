#pragma once
// The analyze_screen tool: the active window is captured (macOS: the screen helper through the
// helper bridge; Linux: the X11 capture of screen_capture_x11.h), checked for a blank capture,
// shrunk and encoded (screen_image.h) and described by a Gemini vision model in one
// content-generation request per attempt, all within one deadline. Every call answers with its
// outcome and a Turkish text; nothing is thrown. Blocking (capture up to 20 s, a first helper
// build up to 40 s, the model calls up to VISION_DEADLINE); call from a worker thread. No state
// is kept between calls.
#include <array>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/screen_image.h"
#include "tools/tool_result.h"

namespace ostrel {

inline constexpr std::array<const char*, 3> VISION_MODELS = {"models/gemini-2.0-flash", "models/gemini-2.5-flash-lite",
                                                             "models/gemini-2.5-flash"};
inline constexpr double VISION_TEMPERATURE = 0.2;
inline constexpr std::array<std::chrono::milliseconds, 2> VISION_RETRY_DELAYS = {std::chrono::milliseconds(900),
                                                                                 std::chrono::milliseconds(1800)};
inline constexpr int VISION_ATTEMPTS_PER_MODEL = 3;

// The whole analysis (every attempt on every model, and the waits between them) ends by this
// deadline; the user hears that the service did not answer in time.
inline constexpr std::chrono::milliseconds VISION_DEADLINE{45000};
// No attempt is started with less time than this left (but the first), and none takes more
// than half of what is left while that is more: a service that never answers gets a second try.
inline constexpr std::chrono::milliseconds VISION_SHORTEST_ATTEMPT{10000};

// What a test replaces: the waits between attempts, where the API key comes from, the deadline.
struct VisionHooks {
  std::function<void(std::chrono::milliseconds)> sleep;  // unset: the thread sleeps
  std::function<std::string()> api_key;                  // unset: gemini_api_key of the configuration
  std::chrono::milliseconds deadline = VISION_DEADLINE;
  std::chrono::milliseconds shortest_attempt = VISION_SHORTEST_ATTEMPT;
};

// The sentence when the deadline passed without an answer.
std::string vision_timeout_message(std::chrono::milliseconds deadline);

// analyze_screen(query, target = "active_window"). Done with the description; failed for a
// capture, key or service failure (the capture is deleted as soon as it has been read); not
// supported on Windows and for targets other than the active window.
ToolResult analyze_screen(const std::string& query, const std::string& target = "active_window",
                          const VisionHooks& hooks = {});

// (success flag, text) of an internal step.
struct VisionOutcome {
  bool ok = false;
  std::string text;
};

// A parsed capture reply.
struct CaptureInfo {
  std::filesystem::path image_path;
  std::string owner_name;    // trimmed, may be empty
  std::string window_title;  // trimmed, may be empty
};

// The capture, or (ok false) the text the tool answers with as it is.
VisionOutcome parse_capture_payload(std::string_view reply, CaptureInfo& capture);

// Where to grant the screen-recording permission (macOS), or what
// keeps the X11 capture from seeing the window (elsewhere). One line.
std::string screen_permission_message();

// The instruction for the model, label = title, else owner, else
// "aktif pencere"; the question trimmed, or "Ekranda ne var?".
std::string vision_prompt(const std::string& owner_name, const std::string& window_title, const std::string& query);

// The response's text trimmed, else the trimmed non-empty texts of every
// part of every candidate, joined by line feeds.
std::string extract_response_text(const std::string& text, const std::vector<std::string>& part_texts);

// The error classes of a failed vision request, from the error's type and lower-cased message.
bool is_transient_vision_error(const std::exception& error);
bool is_quota_vision_error(const std::exception& error);
// The user's sentence for a failure: the quota test first, then the transient one.
std::string friendly_vision_error(const std::exception& error);

// The description of the image, or (ok false) the friendly message of the
// failure. Up to three attempts on each of VISION_MODELS, all within hooks.deadline; a missing
// key is an answer (ok) with the sentence saying so.
VisionOutcome analyze_with_gemini(const std::filesystem::path& image, const std::string& owner_name,
                                  const std::string& window_title, const std::string& query,
                                  const VisionHooks& hooks = {});
// The same for an image already read.
VisionOutcome analyze_image_with_gemini(const ImagePart& image, const std::string& owner_name,
                                        const std::string& window_title, const std::string& query,
                                        const VisionHooks& hooks = {});

}  // namespace ostrel
