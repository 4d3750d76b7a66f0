#include "platform/clipboard.h"

#include <vector>

#include "platform/desktop_session.h"
#include "platform/platform_name.h"
#include "platform/process.h"
#include "platform/text.h"

namespace ostrel {

namespace {

// The helper of this system, or nothing with the reason in `error`.
std::vector<std::string> clipboard_command(std::string& error) {
  if (is_macos()) return {"pbcopy"};
  if (is_windows()) {
    error = "bu sistemde pano desteklenmiyor";
    return {};
  }
  switch (display_server()) {
    case DisplayServer::wayland: return {"wl-copy"};
    case DisplayServer::x11: return {"xclip", "-selection", "clipboard"};
    case DisplayServer::none: break;
  }
  error = "masaüstü oturumu yok (DISPLAY ve WAYLAND_DISPLAY boş)";
  return {};
}

// "5" for five seconds, "0.3" for 300 ms.
std::string seconds_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

}  // namespace

bool copy_to_clipboard(std::string_view text, std::string& error, std::chrono::milliseconds timeout) {
  error.clear();
  const std::vector<std::string> argv = clipboard_command(error);
  if (argv.empty()) return false;

  ProcessOptions options;
  options.stdin_text = std::string(text);
  options.timeout = timeout;
  // wl-copy and xclip leave a child behind that serves the clipboard; the runner stops reading
  // its output shortly after the helper itself has ended.
  const ProcessResult result = run_process(argv, options);
  if (result.ok()) return true;
  if (!result.started) {
    error = result.error;
  } else if (result.timed_out) {
    error = argv.front() + " " + seconds_text(timeout) + " saniyede bitmedi";
  } else {
    error = trim(result.err);
    if (error.empty()) error = trim(result.out);
    if (error.empty()) error = argv.front() + " " + std::to_string(result.exit_code) + " koduyla bitti";
  }
  return false;
}

}  // namespace ostrel
