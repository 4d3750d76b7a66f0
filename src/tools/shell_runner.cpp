#include "tools/shell_runner.h"

#include <sstream>

#include "platform/platform_name.h"
#include "platform/process.h"
#include "platform/sandbox.h"
#include "platform/text.h"
#include "store/store_files.h"

namespace ostrel {

namespace {

// Prints milliseconds as seconds, 1500 as "1.5" and 30000 as "30"; the classic locale keeps the
// decimal point.
std::string seconds_text(std::chrono::milliseconds timeout) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << static_cast<double>(timeout.count()) / 1000.0;
  return out.str();
}

bool is_word_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_' || byte >= 0x80;
}

// Why the command did not run, and how to make the sandbox work, for this system.
std::string sandbox_refusal(const SandboxRun& run) {
  const std::string name = platform_name();
  if (name == "Windows")
    return "Komut çalıştırılmadı: güvenli çalışma ortamı (kısıtlı erişim) kurulamadı: " + run.problem;
  if (name == "Darwin")
    return "Komut çalıştırılmadı: güvenli çalışma ortamı (sandbox-exec) başlatılamadı: " + run.problem;
  if (run.status == SandboxRun::Status::missing)
    return "Komut çalıştırılmadı: komutlar yalnızca güvenli çalışma ortamında (bubblewrap) çalıştırılıyor ve bu "
           "sistemde kurulu değil. Kurmak için: sudo apt install bubblewrap";
  return "Komut çalıştırılmadı: güvenli çalışma ortamı (bubblewrap) başlatılamadı: " + run.problem +
         ". Çekirdekte kullanıcı ad alanları kapalı olabilir; açmak için: sudo sysctl -w "
         "kernel.unprivileged_userns_clone=1 (Ubuntu'da kernel.apparmor_restrict_unprivileged_userns=0) ve "
         "'bubblewrap' paketinin kurulu olduğundan emin olun.";
}

}  // namespace

std::string_view blocked_entry_in(std::string_view command) {
  const std::string lower = lower_neutral(command);
  for (std::string_view blocked : BLOCKED) {
    const bool word_start = is_word_byte(blocked.front());
    const bool word_end = is_word_byte(blocked.back());
    for (std::size_t at = lower.find(blocked); at != std::string::npos; at = lower.find(blocked, at + 1)) {
      const bool starts_word = !word_start || at == 0 || !is_word_byte(lower[at - 1]);
      const std::size_t after = at + blocked.size();
      const bool ends_word = !word_end || after == lower.size() || !is_word_byte(lower[after]);
      if (starts_word && ends_word) return blocked;
    }
  }
  return {};
}

ToolResult shell_run(std::string_view command, std::chrono::milliseconds timeout) {
  const std::string trimmed = trim(command);
  if (trimmed.empty()) return ToolResult::failed("Komut belirtilmedi.");
  for (std::string_view prefix : REFUSED_PREFIXES) {
    if (trimmed.starts_with(prefix))
      return ToolResult::refused(
          "Güvenlik: Dosya veya yetki değiştiren komutlar doğrudan çalıştırılmıyor. Daha güvenli ve dar kapsamlı "
          "bir komut dene.");
  }
  if (const std::string_view blocked = blocked_entry_in(command); !blocked.empty())
    return ToolResult::refused("Güvenlik: Bu komut engellendi → " + std::string(blocked));

  ProcessOptions options;
  options.timeout = timeout;
  options.new_process_group = true;
  options.end_group_on_exit = true;
  options.output_limit = SHELL_READ_LIMIT;
  SandboxPolicy policy;
  policy.hidden = StoreFileGuard().places_to_hide();
  policy.cpu_limit = std::chrono::duration_cast<std::chrono::seconds>(timeout) + std::chrono::seconds(1);
  const SandboxRun run = run_sandboxed_shell(std::string(command), policy, options);
  if (run.status != SandboxRun::Status::ran) return ToolResult::failed(sandbox_refusal(run));
  const ProcessResult& result = run.process;
  if (result.timed_out) return ToolResult::failed("Komut zaman aşımına uğradı (" + seconds_text(timeout) + "s).");

  // A command that exits with a status other than 0 failed, whatever it printed.
  const bool succeeded = result.exit_code == 0;
  const std::string output = trim(repair_utf8(result.out + result.err));
  std::string status;
  if (result.exit_code > 0) {
    status = "çıkış kodu " + std::to_string(result.exit_code);
  } else if (result.exit_code < 0) {
    status = "komut bir sinyalle sonlandırıldı";
  }
  if (output.empty()) {
    if (succeeded) return ToolResult::done("Komut başarıyla çalıştı (çıktı yok).");
    return ToolResult::failed("Komut çalıştı ama başarısız oldu (" + status + ", çıktı yok).");
  }
  std::string_view shown = utf8_prefix(output, SHELL_OUTPUT_CHARS);
  std::string answer(shown);
  if (shown.size() != output.size()) answer += SHELL_CUT_MARKER;
  if (!status.empty()) answer += "\n(" + status + ")";
  return succeeded ? ToolResult::done(std::move(answer)) : ToolResult::failed(std::move(answer));
}

}  // namespace ostrel
