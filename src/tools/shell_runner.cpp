#include "tools/shell_runner.h"

#include <sstream>

#include "platform/process.h"
#include "platform/text.h"

namespace ostrel {

namespace {

std::string seconds_text(std::chrono::milliseconds timeout) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << static_cast<double>(timeout.count()) / 1000.0;
  return out.str();
}

}  // namespace

ToolResult shell_run(std::string_view command, std::chrono::milliseconds timeout) {
  const std::string trimmed = trim(command);
  if (trimmed.empty()) return ToolResult::failed("Komut belirtilmedi.");
  for (std::string_view prefix : REFUSED_PREFIXES) {
    if (trimmed.starts_with(prefix))
      return ToolResult::refused(
          "Güvenlik: Dosya veya yetki değiştiren komutlar doğrudan çalıştırılmıyor. Daha güvenli ve dar kapsamlı "
          "bir komut dene.");
  }
  const std::string lower = lower_neutral(command);
  for (std::string_view blocked : BLOCKED) {
    if (lower.find(blocked) != std::string::npos)
      return ToolResult::refused("Güvenlik: Bu komut engellendi → " + std::string(blocked));
  }

  ProcessOptions options;
  options.timeout = timeout;
  options.new_process_group = true;
  options.end_group_on_exit = true;
  options.output_limit = SHELL_READ_LIMIT;
  ProcessResult result = run_shell_command(std::string(command), options);
  if (!result.started) return ToolResult::failed("Hata: " + result.error);
  if (result.timed_out) return ToolResult::failed("Komut zaman aşımına uğradı (" + seconds_text(timeout) + "s).");

  // A command that exits with a status other than 0 failed, whatever it printed.
  const bool succeeded = result.exit_code == 0;
  const std::string output = trim(repair_utf8(result.out + result.err));
  if (output.empty()) {
    if (succeeded) return ToolResult::done("Komut başarıyla çalıştı (çıktı yok).");
    return ToolResult::failed(result.exit_code < 0 ? "Komut bir sinyalle sonlandı (çıktı yok)."
                                                   : "Komut başarısız oldu (çıkış kodu " +
                                                         std::to_string(result.exit_code) + ", çıktı yok).");
  }
  std::string_view shown = utf8_prefix(output, SHELL_OUTPUT_CHARS);
  std::string text = shown.size() == output.size() ? output : std::string(shown) + std::string(SHELL_CUT_MARKER);
  return succeeded ? ToolResult::done(std::move(text)) : ToolResult::failed(std::move(text));
}

}  // namespace ostrel
