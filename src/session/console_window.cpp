#include "session/console_window.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/clock_text.h"
#include "platform/text.h"
#include "session/transcript.h"

namespace ostrel {

bool is_stop_word(std::string_view text) {
  const std::string word = fold_for_lookup(text);  // "SESSİZ", " Dur " as well
  return word == "sus" || word == "dur" || word == "stop" || word == "sessiz" || word == "kes";
}

ConsoleWindow::ConsoleWindow(std::FILE* out) : out_(out) {}

void ConsoleWindow::print(std::string_view line) {
  // One write per line: the stream's own lock keeps it whole against the session's console
  // lines, which go to the same stream.
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

void ConsoleWindow::write_log(const std::string& line) { print(line); }

void ConsoleWindow::set_state(SessionState state) {
  {
    std::lock_guard lock(lock_);
    // Compared and stored under one lock, so two threads setting the same new state print it once.
    if (state == state_) return;
    state_ = state;
  }
  print("[STATE] " + std::string(state_text(state)));
}

void ConsoleWindow::show_retry_countdown(int seconds_left) {
  if (seconds_left > 0) print("[RETRY] yeniden deneniyor (" + std::to_string(seconds_left) + " s)");
}

SessionState ConsoleWindow::state() const {
  std::lock_guard lock(lock_);
  return state_;
}

void ConsoleWindow::write_debug(const std::string& text, const std::string& level) {
  // A debug entry is one line: white space runs become one blank; an empty text is no entry.
  const std::string line = collapse_white_space(text);
  if (line.empty()) return;
  const std::tm local = local_tm(std::chrono::system_clock::now());
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::string upper = level.empty() ? "INFO" : level;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  print("[" + std::string(stamp) + "] " + upper + ": " + line);
}

void ConsoleWindow::wait_for_api_key() {
  while (!api_key_ready_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void ConsoleWindow::install_callbacks(WindowCallbacks callbacks) {
  std::lock_guard lock(lock_);
  callbacks_ = std::move(callbacks);
}

void ConsoleWindow::handle_input_line(std::string_view line) {
  std::string text = trim(line);
  if (text.empty()) return;
  WindowCallbacks callbacks;
  {
    std::lock_guard lock(lock_);
    // Copied, so the lock is not held while threads start and install_callbacks may replace the
    // originals meanwhile.
    callbacks = callbacks_;
  }
  if (is_stop_word(text)) {
    write_log("SYS: ⏹ Ses kesildi.");
    if (callbacks.on_stop_command) std::thread(callbacks.on_stop_command).detach();
    return;
  }
  if (callbacks.on_text_command) std::thread(callbacks.on_text_command, std::move(text)).detach();
}

void ConsoleWindow::ask_confirmation(const std::string& action, std::function<void(bool)> /*answer*/) {
  if (action.empty()) return;  // answered or timed out: the session tells the outcome
  print("[ONAY] " + action);
  print("[ONAY] Onaylamak için \"evet\" ya da \"onayla\", reddetmek için \"hayır\" yazın veya söyleyin.");
}

}  // namespace ostrel
