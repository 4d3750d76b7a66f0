// Chooses the program's face from the command line. Without a display the window cannot open,
// so the terminal face starts instead of the toolkit's abort.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_modes.h"
#include "platform/console.h"
#include "platform/display_probe.h"
#include "platform/process.h"
#include "platform/session_bus.h"

#ifndef OSTREL_VERSION
// A build that passes no version still compiles, and `--version` then prints "ostrel unknown".
#define OSTREL_VERSION "unknown"
#endif

namespace {

constexpr const char* USAGE = R"(Usage:
  ostrel                          the HUD window with the voice session (the terminal face when no display answers)
  ostrel --console                the voice session on this terminal: log lines on standard output, typed lines as input
  ostrel call-tool NAME [ARGS]    run one tool with ARGS (a JSON object) and print its result
  ostrel --list-devices           the audio devices by name (the default of each direction marked)
  ostrel --help                   this text
  ostrel --version                the program's version

Environment:
  APPDATA                   parent of the per-user data folder
  XDG_DATA_HOME             (Linux) parent of the per-user data folder of an installed program (default ~/.local/share)
  OSTREL_APP_DIR            the application folder with core/, config/, memory/, helpers/, SFX/, Fonts/, Icon/
  OSTREL_AUDIO_INPUT        the microphone, by name or part of it (ostrel --list-devices)
  OSTREL_AUDIO_OUTPUT       the speaker, by name or part of it
  OSTREL_PLATFORM           Darwin, Windows or Linux: take that system's roads (for tests)
  OSTREL_LIVE_URL           the Gemini Live API WebSocket address (plain ws:// only to loopback)
  OSTREL_GEMINI_URL         the Gemini API base address for content generation
  OSTREL_WEATHER_URL        the weather service base address; OSTREL_WEATHER_LOCATION its default place
  OSTREL_GEO_URL            the IP-geolocation service base address
  OSTREL_YOUTUBE_API_URL    the YouTube Data API v3 base address
  DISPLAY, WAYLAND_DISPLAY  the display the window opens on; QT_QPA_PLATFORM chooses the window system plugin
  TERM_PROGRAM              "vscode" makes the program say it was started from VS Code
See README.md for the whole list (installed on Linux as /usr/share/doc/ostrel/README.md).
)";

// Compares whole words, case included: `--Console` or `--console=1` matches nothing here and ends
// in the unknown-option branch of `main`.
bool is(const char* argument, const char* name) { return std::strcmp(argument, name) == 0; }

}  // namespace

int main(int argc, char** argv) {
  ostrel::use_utf8_console();
  ostrel::refuse_session_bus_autolaunch();
#ifndef _WIN32
  // The sound server shows the program's streams under this name instead of its ALSA
  // plug-in's; set before any thread starts, since libpulse reads it when it connects. The
  // programs it starts keep their own names.
  if (std::getenv("PULSE_PROP_OVERRIDE") == nullptr)
    ostrel::set_program_variable("PULSE_PROP_OVERRIDE", "application.name=OSTREL application.icon_name=ostrel");
#endif
  if (argc >= 2 && (is(argv[1], "--help") || is(argv[1], "-h"))) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (argc >= 2 && is(argv[1], "--version")) {
    std::printf("ostrel %s\n", OSTREL_VERSION);
    return 0;
  }
  if (argc >= 2 && is(argv[1], "--console")) return ostrel::run_console(argc, argv);
  if (argc >= 2 && is(argv[1], "call-tool")) return ostrel::run_call_tool(argc, argv);
  if (argc >= 2 && is(argv[1], "--list-devices")) return ostrel::run_list_devices();
  if (argc >= 2 && argv[1][0] == '-') {
    std::fprintf(stderr, "ostrel: unknown option %s\n\n%s", argv[1], USAGE);
    return 2;
  }
#ifdef OSTREL_WITHOUT_WINDOW
  std::fputs("this build has no window (built without Qt): starting the terminal face; use --console to choose it\n",
             stderr);
  return ostrel::run_console(argc, argv);
#else
  const ostrel::DisplayProbe display = ostrel::probe_display();
  if (!display.reachable) {
    std::fprintf(stderr, "no display: starting the terminal face; use --console to choose it directly (%s)\n",
                 display.detail.c_str());
    return ostrel::run_console(argc, argv);
  }
  return ostrel::run_gui(argc, argv, display.platforms);
#endif
}
