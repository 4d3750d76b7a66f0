#include "tools/shell_runner.h"

#include <sstream>

#include <utf8proc.h>

#include "platform/process.h"
#include "platform/text.h"

namespace ostrel {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Command output is bytes; the answer must be UTF-8 text. Each byte that does not start a
// well-formed sequence becomes U+FFFD.
std::string repaired_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  auto left = static_cast<utf8proc_ssize_t>(bytes.size());
  while (left > 0) {
    utf8proc_int32_t code = 0;
    utf8proc_ssize_t used = utf8proc_iterate(at, left, &code);
    if (used > 0 && code >= 0) {
      out.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(used));
    } else {
      out.append(REPLACEMENT);
      used = 1;
    }
    at += used;
    left -= used;
  }
  return out;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string seconds_text(std::chrono::milliseconds timeout) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << static_cast<double>(timeout.count()) / 1000.0;
  return out.str();
}

}  // namespace

std::string shell_run(std::string_view command, std::chrono::milliseconds timeout) {
  const std::string trimmed = trim(command);
  if (trimmed.empty()) return "Komut belirtilmedi.";
  for (std::string_view prefix : REFUSED_PREFIXES) {
    if (trimmed.starts_with(prefix))
      return "Güvenlik: Dosya veya yetki değiştiren komutlar doğrudan çalıştırılmıyor. Daha güvenli ve dar kapsamlı bir "
             "komut dene.";
  }
  const std::string lower = lower_neutral(command);
  for (std::string_view blocked : BLOCKED) {
    if (lower.find(blocked) != std::string::npos) return "Güvenlik: Bu komut engellendi → " + std::string(blocked);
  }

  ProcessOptions options;
  options.timeout = timeout;
  options.new_process_group = true;
  options.end_group_on_exit = true;
  options.output_limit = SHELL_READ_LIMIT;
  ProcessResult result = run_shell_command(std::string(command), options);
  if (!result.started) return "Hata: " + result.error;
  if (result.timed_out) return "Komut zaman aşımına uğradı (" + seconds_text(timeout) + "s).";

  const std::string output = trim(repaired_text(result.out + result.err));
  if (output.empty()) return "Komut başarıyla çalıştı (çıktı yok).";
  std::string_view shown = first_code_points(output, SHELL_OUTPUT_CHARS);
  if (shown.size() == output.size()) return output;
  return std::string(shown) + std::string(SHELL_CUT_MARKER);
}

}  // namespace ostrel
