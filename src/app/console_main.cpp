// The terminal faces: `ostrel --console` (the voice session with the log on standard output and
// the input bar on standard input) and `ostrel call-tool NAME [ARGS_JSON]`.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include "app/app_modes.h"
#include "platform/console.h"
#include "platform/sound_server.h"
#include "platform/text.h"
#include "session/console.h"
#include "session/console_window.h"
#include "session/audio.h"
#include "session/call_tool.h"
#include "session/runner.h"
#include "store/app_config.h"

namespace ostrel {
namespace {

extern "C" void on_interrupt(int) {
  static const char line[] = "\n🔴 Kapatılıyor...\n";
#ifdef _WIN32
  (void)::_write(1, line, sizeof line - 1);
#else
  ssize_t ignored = ::write(STDOUT_FILENO, line, sizeof line - 1);
  (void)ignored;
#endif
  wait_for_audio_start(AUDIO_START_WAIT_AT_EXIT);
  std::_Exit(0);
}

// Reads one line from standard input; on a terminal the typed characters are not echoed.
std::optional<std::string> read_secret_line() {
#ifdef _WIN32
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  const bool terminal = GetConsoleMode(input, &saved) != 0;
  if (terminal) SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
#else
  termios saved{};
  bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
#endif
  std::optional<std::string> line = read_input_line();
#ifdef _WIN32
  if (terminal) SetConsoleMode(input, saved);
#else
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
#endif
  std::fputs("\n", stdout);  // the typed line was not echoed: end the prompt's line
  return line;
}

// The terminal's setup screen: asks for the Gemini API key until a usable one is saved.
bool run_console_setup(ConsoleWindow& window) {
  console_line("◈ İLK KURULUM GEREKLİ");
  console_line("API sağlayicisi ve anahtari girin.");
  while (!has_gemini_api_key()) {
    std::fputs("API KEY: ", stdout);
    std::fflush(stdout);
    std::optional<std::string> line = read_secret_line();
    if (!line) {
      console_line("[OSTREL] API anahtarı girilmedi; çıkılıyor.");
      return false;
    }
    std::string key = trim(*line);
    if (key.empty() && provider_requires_api_key(get_config_text("api_provider", "google_cloud"))) continue;
    try {
      ordered_json updates = ordered_json::object();
      updates["gemini_api_key"] = key;
      save_app_config(updates);
    } catch (const std::exception& e) {
      console_line(std::string("[OSTREL] ❌ Ayarlar kaydedilemedi: ") + e.what());
      return false;
    }
  }
  window.set_state(SessionState::listening);
  window.write_log("SYS: OSTREL hazır. Dinliyorum...");
  return true;
}

}  // namespace

int run_console(int, char**) {
  if (const char* term = std::getenv("TERM_PROGRAM"); term && std::strcmp(term, "vscode") == 0)
    console_line("[OSTREL] VS Code icinden baslatildi.");
  std::signal(SIGINT, on_interrupt);

  static ConsoleWindow window(stdout);  // outlives the detached session thread
  if (!has_gemini_api_key() && !run_console_setup(window)) return 1;
  window.mark_api_key_ready();

  std::thread([] {
    run_session(window);
    // Without a window to stay open, a session that cannot start ends the program.
    std::fflush(stdout);
    wait_for_audio_start(AUDIO_START_WAIT_AT_EXIT);
    std::_Exit(1);
  }).detach();

  while (std::optional<std::string> line = read_input_line()) window.handle_input_line(*line);
  window.write_log("SYS: OSTREL kapatılıyor...");
  close_session_for_exit(EXIT_CLOSE_WAIT);  // the server sees a close, not a dropped link
  std::fflush(stdout);
  std::fflush(stderr);
  wait_for_audio_start(AUDIO_START_WAIT_AT_EXIT);
  std::_Exit(0);  // like the window's shutdown: the session thread and audio are cut off
}

namespace {

// The sound server's devices, one a line: its kind (* the default), its description and its
// name, either of which (or a part of it) chooses it.
void print_sound_server_devices(const SoundDevices& server) {
  std::printf("Sound server:\n");
  const auto print = [](const SoundDevice& device, const char* kind) {
    const std::string mark = std::string(device.monitor ? "monitor" : kind) + (device.is_default ? "*" : "");
    std::printf("  %-9s %-40s %s\n", mark.c_str(), device.description.c_str(), device.name.c_str());
  };
  for (const SoundDevice& device : server.sources) print(device, "input");
  for (const SoundDevice& device : server.sinks) print(device, "output");
  std::printf("PortAudio:\n");
}

}  // namespace

int run_list_devices() {
  const SoundDevices server = list_sound_devices();
  std::vector<AudioDeviceInfo> devices;
  try {
    devices = list_audio_devices();
  } catch (const std::exception& e) {
    if (!server.reachable) {
      std::fprintf(stderr, "ostrel: %s\n", e.what());
      return 1;
    }
  }
  if (server.reachable) print_sound_server_devices(server);
  if (!server.reachable && devices.empty()) std::printf("No audio device found.\n");
  // One device a line: its directions, whether it is the default of each, its name (the name
  // OSTREL_AUDIO_INPUT and OSTREL_AUDIO_OUTPUT choose by).
  for (const AudioDeviceInfo& device : devices) {
    std::string marks;
    if (device.input_channels > 0) marks += device.default_input ? "input*" : "input";
    if (device.output_channels > 0)
      marks += std::string(marks.empty() ? "" : ",") + (device.default_output ? "output*" : "output");
    std::printf("%s%-16s %s\n", server.reachable ? "  " : "", marks.c_str(), device.name.c_str());
  }
  std::printf(
      "(* the default; choose in the settings panel or with OSTREL_AUDIO_INPUT and OSTREL_AUDIO_OUTPUT, by name or "
      "part of it)\n");
  std::fflush(stdout);
  wait_for_audio_start(AUDIO_START_WAIT_AT_EXIT);
  return 0;
}

int run_call_tool(int argc, char** argv) {
  std::vector<std::string> arguments = program_arguments(argc, argv);
  arguments.erase(arguments.begin(), arguments.begin() + std::min<std::ptrdiff_t>(2, std::ssize(arguments)));
  return call_tool_main(arguments);
}

}  // namespace ostrel
