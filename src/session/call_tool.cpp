/*
 * Runs one tool from the command line and turns its outcome into an exit status. The arguments are
 * checked first, so bad input returns 2 before the console is redirected or a tool runs. The tool
 * then gets a window that only prints to standard error or does nothing, which leaves standard
 * output to the result text.
 */
#include "session/call_tool.h"

#include <cstdio>

#include "platform/console.h"
#include "session/dispatcher.h"

namespace ostrel {

namespace {

// The window of a one-shot tool run: every call becomes a line on standard error.
class StderrWindow final : public WindowInterface {
 public:
  void write_log(const std::string& line) override { console_error_line("[LOG] " + line); }
  void set_state(SessionState state) override { console_error_line("[STATE] " + std::string(state_text(state))); }
  void write_debug(const std::string& text, const std::string& level) override {
    console_error_line("[DEBUG] " + level + ": " + text);
  }
  void mark_user_activity(bool) override {}
  void focus_panel(const std::string& section, int duration_ms) override {
    console_error_line("[FOCUS] " + section + " " + std::to_string(duration_ms) + " ms");
  }
  void play_success_sfx() override { console_error_line("[SFX] success"); }
  bool muted() const override { return false; }
  // Returns at once: this window has no means to take a key, so a wait here would hang the run.
  void wait_for_api_key() override {}
  void install_callbacks(WindowCallbacks) override {}
};

}  // namespace

int call_tool_main(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty()) {
    std::fputs("Kullanım: ostrel call-tool ARAÇ_ADI ['{\"arguman\": \"deger\"}']\n", stderr);
    return 2;
  }
  ordered_json args = ordered_json::object();
  if (arguments.size() >= 2) {
    try {
      args = ordered_json::parse(arguments[1]);
    } catch (const ordered_json::parse_error& error) {
      std::fprintf(stderr, "Geçersiz JSON argümanı: %s\n", error.what());
      return 2;
    }
    // Valid JSON such as [1] or 42 gets past the parser and is stopped here.
    if (!args.is_object()) {
      std::fputs("Geçersiz JSON argümanı: bir JSON nesnesi bekleniyordu, örn. '{\"query\": \"all\"}'\n", stderr);
      return 2;
    }
  }
  // Reached only when the second word is an object by itself: {"a": 1} left unquoted splits at the
  // space, and its first piece already fails to parse above.
  if (arguments.size() > 2) {
    std::fputs("Fazla argüman: ARGS_JSON tek bir argüman olmalı (tırnak içinde).\n", stderr);
    return 2;
  }
  // Must come before the run, or console lines written during it could mix with the result.
  console_to_stderr(true);
  StderrWindow window;
  const ToolResult result = run_tool_once(arguments[0], args, window);
  // Written by length, so a zero byte in the text does not cut it short.
  std::fwrite(result.text.data(), 1, result.text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return result.is(ToolOutcome::failed) ? 1 : 0;
}

}  // namespace ostrel
