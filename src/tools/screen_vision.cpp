/*
 * Captures the active window, sends the picture with a question to the Gemini vision service and
 * returns the answer as one Turkish text. analyze_screen drives the path: capture, check of the
 * reply, check of the image file, encoding into memory, deletion of the file, then the request.
 * The order matters: the file is gone before the network is used, and the request works from the
 * encoded bytes alone. analyze_image_with_gemini runs the retries over several models under one
 * shared deadline, and the error helpers turn a failure into a retry decision and a message.
 * VisionHooks supplies the time limits and can replace the key source and the sleep.
 */
#include "tools/screen_vision.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/gemini_content.h"
#include "platform/platform_name.h"
#include "platform/text.h"
#include "store/app_config.h"
#include "tools/screen_capture.h"
#include "tools/screen_image.h"

namespace ostrel {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr const char* DEFAULT_QUERY = "Ekranda ne var?";
constexpr const char* ACTIVE_WINDOW = "active_window";
constexpr const char* EMPTY_ANSWER = "Gemini gecerli bir ekran analizi metni dondurmedi.";
constexpr const char* UNREADABLE_IMAGE = "Gemini vision istegi basarisiz oldu: Ekran goruntusu dosyasi okunamadi.";
constexpr const char* MISSING_CAPTURE = "Ekran goruntusu dosyasi bulunamadi. Tekrar dene.";
// Bounds for the capture reply, checked before it is parsed; a reply beyond either is reported as
// invalid.
constexpr std::size_t MAX_CAPTURE_REPLY_BYTES = std::size_t{1024} * 1024;
constexpr int MAX_CAPTURE_REPLY_DEPTH = 16;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (const auto part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

// A missing member and one of another type both give empty text, so callers have one case to
// handle and `get` is never called on a wrong type.
std::string member_text(const ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A reply deeper than any capture reply is refused before it is parsed.
bool nesting_within(std::string_view text, int limit) {
  // Counts open brackets in one pass without building anything. Brackets inside strings are
  // skipped, as a window title may contain them: {"a":"[["} has depth 1. Whether the brackets pair
  // up is left to the parser.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is consumed unseen, so an escaped quote does not end the
      // string and a doubled backslash does not escape the quote after it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

// The image file named by a reply is read and then deleted. Only a regular file that the
// capture wrote (its name starts "ostrel-screen-") is taken; any other path counts as missing
// and is left alone, so that a bad reply cannot make the tool delete or upload another file.
bool is_capture_file(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a symbolic link is not a regular file here, even
  // when it points to one.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return false;
  return path.is_absolute() && path.filename().string().rfind("ostrel-screen-", 0) == 0;
}

// Deletes the file when the scope ends, whichever return is taken. Copying is forbidden so that
// one object alone is responsible for the path.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    std::error_code ec;
    // The error_code form reports failure without an exception for file system errors, which must
    // not leave a destructor; a file that is already gone is no problem.
    std::filesystem::remove(path_, ec);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::filesystem::path path_;
};

std::string read_api_key(const VisionHooks& hooks) {
  // A hook, when set, replaces the stored setting entirely, even if it returns nothing. Trimming
  // turns a key of blanks into an empty one, which the callers treat as missing.
  return trim(hooks.api_key ? hooks.api_key() : get_config_text("gemini_api_key"));
}

// A message that might quote the request back never carries the key.
std::string without_key(std::string text, const std::string& key) {
  // An empty key has to return here: find would match the empty string at every position and the
  // loop would never end.
  if (key.empty()) return text;
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.replace(at, key.size(), "***");
  }
  return text;
}

class VisionFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure of one attempt, kept as what the error classes need.
struct AttemptError {
  bool server_side = false;  // status 500 or above, or a time-out
  std::string message;
};

// Decides whether another attempt is worthwhile. The type of the exception settles it for server
// errors and time-outs; for the rest only the lower-cased message is available, so known phrases
// are searched in it.
bool transient(const AttemptError& e) {
  if (e.server_side) return true;
  const std::string text = lower_neutral(e.message);
  return contains_any(text, {"503", "429", "deadline", "timed out", "timeout", "unavailable", "temporarily unavailable",
                             "service unavailable", "internal error", "busy", "overloaded", "resource exhausted",
                             "try again later", "backend error", "connection reset"});
}

// Overlaps with transient(): "resource exhausted" is in both lists, so such an error is retried
// and, if it persists, reported as a quota problem. "billing" is only here, so an error with just
// that word is not retried.
bool quota(const AttemptError& e) {
  const std::string text = lower_neutral(e.message);
  return contains_any(text, {"quota", "rate limit", "resource exhausted", "too many requests", "quota exceeded",
                             "limit exceeded", "billing"});
}

std::string friendly(const AttemptError& e) {
  // Quota is asked first because of that overlap; in the other order "resource exhausted" would be
  // reported as a busy service.
  if (quota(e))
    return "Gemini vision istegi kota veya hiz limitine takildi. Biraz bekleyip tekrar dene ya da API planini kontrol "
           "et.";
  if (transient(e))
    return "Gemini vision servisi su anda yogun veya gecici olarak ulasilamiyor. Biraz sonra tekrar dene.";
  return "Gemini vision istegi basarisiz oldu: " + e.message;
}

AttemptError attempt_error_of(const std::exception& error) {
  // The casts need the exception as it was caught by reference; a copy as std::exception would
  // lose the derived type, and a time-out would no longer count as server side.
  const bool server_side = dynamic_cast<const GeminiServerError*>(&error) != nullptr ||
                           dynamic_cast<const GeminiTimeoutError*>(&error) != nullptr;
  return {server_side, error.what()};
}

// The capture on this platform's road: (ok, reply text) or (failed, the run's failure text).
std::optional<VisionOutcome> capture_failure_answer(const CaptureRun& run) {
  if (run.ok) return std::nullopt;
  // The run failed before there was a reply, so a missing permission can only be recognised from
  // the words of the failure text.
  const std::string lower = lower_neutral(run.text);
  if (contains(lower, "permission") || contains(lower, "screen recording"))
    return VisionOutcome{false, screen_permission_message()};
  return VisionOutcome{false, "Ekran goruntusu alinamadi: " + run.text};
}

std::string strip_spaces_and_slashes(std::string_view text) {
  // Cleans the ends of "owner / title" when a part is empty: "Editor / " becomes "Editor", and " /
  // " alone becomes empty. Slashes in the middle stay.
  const auto first = text.find_first_not_of(" /");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" /");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string screen_permission_message() {
  if (is_macos()) {
    return "Ekran analizi icin macOS ekran kaydi izni gerekiyor. Sistem Ayarlari > Gizlilik ve Guvenlik > Ekran Kaydi "
           "bolumune git ve OSTREL'i calistiran uygulamaya izin ver. Genelde Visual Studio Code, ostrel ve Terminal bu "
           "listede gorunur. Izin verdikten sonra uygulamayi kapatip yeniden dene.";
  }
  return "Linux uzerinde ekran goruntusu X11 oturumundan alinir; Wayland uygulamalari ve korumali pencereler bos "
         "gorunebilir. Pencereyi one getirip X11 oturumunda yeniden dene.";
}

// Writes to `capture` only when the reply is accepted; on failure it is left as it was and the
// text of the outcome is the message for the user.
VisionOutcome parse_capture_payload(std::string_view reply, CaptureInfo& capture) {
  // Both limits are tested first, the cheap size check before the scan, so parsing starts only on
  // a reply of bounded size and depth.
  if (reply.size() > MAX_CAPTURE_REPLY_BYTES || !nesting_within(reply, MAX_CAPTURE_REPLY_DEPTH)) {
    return {false, "Gecersiz ekran helper yaniti alindi."};
  }
  // With exceptions switched off, malformed JSON comes back as a discarded value, which is tested
  // next.
  const ordered_json data = ordered_json::parse(reply, nullptr, false);
  if (data.is_discarded()) return {false, "Gecersiz ekran helper yaniti alindi."};
  if (!data.is_object()) return {false, "Ekran helper verisi beklenen formatta degil."};
  const auto ok = data.find("ok");
  // Only a real boolean true counts as success; a missing "ok", the text "true" or the number 1
  // takes the failure path.
  if (ok == data.end() || !ok->is_boolean() || !ok->get<bool>()) {
    std::string detail = trim(member_text(data, "detail"));
    const std::string error = trim(member_text(data, "error"));
    // `detail` is preferred, then `error`, then a fixed sentence, so the message is never empty.
    // `error` is kept apart because its code "permission_denied" must be recognised even when
    // `detail` words it differently.
    if (detail.empty()) detail = error;
    if (detail.empty()) detail = "Ekran goruntusu alinamadi.";
    const std::string lower = lower_neutral(detail);
    if (contains_any(lower, {"permission", "not permitted", "screen recording"}) ||
        lower_neutral(error) == "permission_denied") {
      return {false, screen_permission_message()};
    }
    return {false, detail};
  }
  const std::string image_path = trim(member_text(data, "image_path"));
  if (image_path.empty()) return {false, "Ekran goruntusu dosya yolu alinamadi."};
  capture.image_path = std::filesystem::path(image_path);
  capture.owner_name = trim(member_text(data, "owner_name"));
  capture.window_title = trim(member_text(data, "window_title"));
  return {true, {}};
}

std::string vision_prompt(const std::string& owner_name, const std::string& window_title, const std::string& query) {
  // The window title is the more specific label, so it goes first; the owner name and then a
  // general phrase stand in when it is blank. A blank question is replaced too, so no line of the
  // prompt ends without content.
  std::string label = trim(window_title);
  if (label.empty()) label = trim(owner_name);
  if (label.empty()) label = "aktif pencere";
  std::string question = trim(query);
  if (question.empty()) question = DEFAULT_QUERY;
  const std::vector<std::string> lines = {
      "Sen " + platform_display_name() + " uzerinde OSTREL icin ekran analizi yapan bir goruntu yorumlayicisisin.",
      "Asagidaki ekran goruntusu aktif pencereye ait.",
      "Pencere baglami: " + label,
      "",
      "Gorevlerin:",
      "1. Pencerenin genel amacini 1-2 cumlede acikla.",
      "2. Gorunen onemli metinleri, hata mesajlarini, butonlari, basliklari ve durum etiketlerini oku.",
      "3. Kullanici sorusunu bu goruntuye gore dogrudan cevapla.",
      "4. Eger bir hata, uyari veya dikkat edilmesi gereken bir sey varsa bunu ayri ve net belirt.",
      "5. Uydurma yapma. Emin olmadigin kisimlarda bunu soyle.",
      "",
      "Kullanici sorusu: " + question,
      "",
      "Yaniti Turkce ver. Gereksiz uzun olma, ama okunabilir detay ver.",
  };
  return join(lines, "\n");
}

std::string extract_response_text(const std::string& text, const std::vector<std::string>& part_texts) {
  // The whole text wins when it has any content. The parts are a fallback, trimmed and joined by
  // line breaks with blank ones left out: " a ", "" and "b" give "a", a line break, "b".
  if (std::string whole = trim(text); !whole.empty()) return whole;
  std::string joined;
  for (const auto& part : part_texts) {
    const std::string piece = trim(part);
    if (piece.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += piece;
  }
  return joined;
}

bool is_transient_vision_error(const std::exception& error) { return transient(attempt_error_of(error)); }
bool is_quota_vision_error(const std::exception& error) { return quota(attempt_error_of(error)); }
std::string friendly_vision_error(const std::exception& error) { return friendly(attempt_error_of(error)); }

std::string vision_timeout_message(std::chrono::milliseconds deadline) {
  // The cast drops fractions of a second, so a deadline of 90500 ms is reported as 90 seconds.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
  return "Gemini vision servisi " + std::to_string(seconds) +
         " saniye icinde yanit vermedi; ekran analizi yapilamadi. Biraz sonra tekrar dene.";
}

VisionOutcome analyze_with_gemini(const std::filesystem::path& image, const std::string& owner_name,
                                  const std::string& window_title, const std::string& query, const VisionHooks& hooks) {
  const std::optional<ImagePart> part = build_image_part(image);
  if (!part) return {false, UNREADABLE_IMAGE};
  return analyze_image_with_gemini(*part, owner_name, window_title, query, hooks);
}

VisionOutcome analyze_image_with_gemini(const ImagePart& image, const std::string& owner_name,
                                        const std::string& window_title, const std::string& query,
                                        const VisionHooks& hooks) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  // Design note: one deadline for the whole analysis, not one per request: three models with
  // three attempts each would otherwise keep the user waiting for minutes.
  const Clock::time_point deadline = Clock::now() + hooks.deadline;
  // Measured on the steady clock, so a change of the system time neither shortens nor extends the
  // wait. The deadline was set before the key is read, so a slow credential store uses up part of
  // it.
  const auto left = [deadline] { return std::chrono::duration_cast<milliseconds>(deadline - Clock::now()); };

  const std::string key = read_api_key(hooks);
  // A missing key is returned with `ok` true, as a sentence for the user. A caller that must tell
  // this apart from a real analysis has to check the key itself, as analyze_screen does.
  if (key.empty()) return {true, "Gemini API anahtari eksik oldugu icin ekran analizi yapilamadi."};
  const std::string prompt = vision_prompt(owner_name, window_title, query);

  const auto wait = [&hooks](milliseconds delay) {
    if (hooks.sleep) {
      hooks.sleep(delay);
    } else {
      std::this_thread::sleep_for(delay);
    }
  };

  AttemptError last{false, EMPTY_ANSWER};
  bool timed_out = false;
  // Picks the message by how the most recent attempt ended: the deadline sentence after a
  // time-out, otherwise the text for the last error.
  const auto given_up = [&] {
    return VisionOutcome{false, timed_out ? vision_timeout_message(hooks.deadline) : friendly(last)};
  };
  bool first = true;
  for (const char* model : VISION_MODELS) {
    for (int attempt = 1; attempt <= VISION_ATTEMPTS_PER_MODEL; ++attempt) {
      const milliseconds remaining = left();
      // The first attempt runs with whatever time there is, so a deadline shorter than
      // `shortest_attempt` still gets one try. Later attempts need at least `shortest_attempt`
      // left.
      if (remaining <= milliseconds(0) || (!first && remaining < hooks.shortest_attempt)) return given_up();
      first = false;
      // An attempt gets half of the remaining time, so one hanging request cannot use up the time
      // of the others, but not less than `shortest_attempt` while that much is left. With a
      // `shortest_attempt` of 5 s, 40 s left gives 20 s, 8 s gives 5 s, and 3 s on the first
      // attempt gives 3 s.
      const milliseconds limit = std::max(std::min(remaining, hooks.shortest_attempt), remaining / 2);
      try {
        const GeminiContentClient client(key, limit);
        const GeneratedContent answer =
            client.generate_content(model, prompt, image.bytes, image.mime_type, VISION_TEMPERATURE);
        const std::string text = extract_response_text(answer.text, answer.part_texts);
        if (!text.empty()) return {true, text};
        last = {false, EMPTY_ANSWER};
        timed_out = false;
      } catch (const std::exception& error) {
        // Remembered apart from `last`, because AttemptError joins time-outs and server errors in
        // one flag, while the final message distinguishes them.
        timed_out = dynamic_cast<const GeminiTimeoutError*>(&error) != nullptr;
        last = attempt_error_of(error);
        // Done before the message is used anywhere, since friendly() may copy it into the answer
        // shown to the user.
        last.message = without_key(last.message, key);
      }
      // An error that is not transient ends the whole analysis, without trying the other models.
      // The sentence for an empty answer has none of the transient phrases, so an empty answer
      // ends it here as well.
      if (!transient(last)) return {false, friendly(last)};
      // No pause after the last attempt on a model: the next model is tried at once. The delay
      // table therefore needs one entry fewer than there are attempts.
      if (attempt < VISION_ATTEMPTS_PER_MODEL) {
        const milliseconds delay = VISION_RETRY_DELAYS[static_cast<std::size_t>(attempt - 1)];
        // Gives up before the pause if too little time would remain after it, so the user does not
        // wait for an attempt that could not start.
        if (left() - delay < hooks.shortest_attempt) return given_up();
        wait(delay);
      }
    }
  }
  return given_up();
}

ToolResult analyze_screen(const std::string& query, const std::string& target, const VisionHooks& hooks) {
  if (is_windows()) return ToolResult::unsupported("Windows üzerinde ekran analizi şu anda desteklenmiyor.");
  std::string wanted = lower_neutral(trim(target));
  if (wanted.empty()) wanted = ACTIVE_WINDOW;
  if (wanted != ACTIVE_WINDOW) {
    return ToolResult::unsupported("Screen Vision v1 yalnizca aktif pencere analizini destekliyor.");
  }

  const CaptureRun run = capture_active_window();
  if (auto answer = capture_failure_answer(run)) return ToolResult::failed(answer->text);

  CaptureInfo capture;
  if (const VisionOutcome parsed = parse_capture_payload(run.text, capture); !parsed.ok) {
    return ToolResult::failed(parsed.text);
  }

  // Must come before RemoveOnExit is created, as that object deletes whatever path it holds.
  if (!is_capture_file(capture.image_path)) {
    return ToolResult::failed(MISSING_CAPTURE);
  }
  // Declared outside the block so that the encoded bytes outlive the file, which is deleted at the
  // closing brace.
  std::optional<ImagePart> image;
  {
    // The picture of the user's window is deleted as soon as it has been read, before the
    // request: a run ended while the service works leaves nothing behind.
    const RemoveOnExit remove(capture.image_path);
    std::error_code ec;
    const auto size = std::filesystem::file_size(capture.image_path, ec);
    if (ec) return ToolResult::failed(MISSING_CAPTURE);
    // An empty file gets its own answer here, because image_looks_blank counts an image it cannot
    // decode as not blank.
    if (size == 0) {
      return ToolResult::failed(
          "Ekran goruntusu bos geldi. Bu genelde ekran kaydi izni olmadiginda veya korumali bir pencere acikken "
          "olur. " +
          screen_permission_message());
    }
    if (image_looks_blank(capture.image_path)) {
      return ToolResult::failed(
          "Ekran goruntusu siyah veya bos gorunuyor. Bu, ekran kaydi izni eksik oldugunda ya da korumali bir "
          "uygulama acikken olabilir. " +
          screen_permission_message());
    }
    image = build_image_part(capture.image_path);
  }

  // The key is read once (the credential store may take a while): the analysis gets that same key.
  const std::string key = read_api_key(hooks);
  const bool has_key = !key.empty();
  VisionHooks with_key = hooks;
  // The lambda refers to the local `key`, so `with_key` must not outlive this function; it is used
  // only in the call below.
  with_key.api_key = [&key] { return key; };
  // An image that could not be built skips the request and becomes a failed outcome, so both cases
  // share the error text below.
  const VisionOutcome analysis =
      image ? analyze_image_with_gemini(*image, capture.owner_name, capture.window_title, query, with_key)
            : VisionOutcome{false, UNREADABLE_IMAGE};
  if (!analysis.ok) {
    const std::string prefix = strip_spaces_and_slashes(capture.owner_name + " / " + capture.window_title);
    if (!prefix.empty()) {
      return ToolResult::failed("Ekran goruntusu alindi (" + prefix + ") ama analiz tamamlanamadi: " + analysis.text);
    }
    return ToolResult::failed("Ekran goruntusu alindi ama analiz tamamlanamadi: " + analysis.text);
  }
  std::vector<std::string> header;
  for (const std::string* part : {&capture.owner_name, &capture.window_title}) {
    if (!part->empty()) header.push_back(*part);
  }
  // The header names whichever of owner and title are present and is left out when both are empty,
  // so no empty brackets appear.
  std::string text = header.empty() ? analysis.text : "[Aktif pencere: " + join(header, " / ") + "]\n" + analysis.text;
  // Without a key nothing was analysed, though the sentence saying so is the answer.
  return has_key ? ToolResult::done(std::move(text)) : ToolResult::failed(std::move(text));
}

}  // namespace ostrel
