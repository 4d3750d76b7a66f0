// The HUD face: the window on the main thread, the voice session on a thread of its own.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "app/app_modes.h"
#include "session/runner.h"
#include "ui/ostrel_ui.h"

namespace ostrel {

int run_gui(int argc, char** argv) {
  if (const char* term = std::getenv("TERM_PROGRAM"); term && std::strcmp(term, "vscode") == 0) {
    std::puts("[OSTREL] VS Code icinden baslatildi.");
    std::fflush(stdout);
  }
  QApplication app(argc, argv);
  auto* window = new OstrelUI();  // lives until the process ends

  // The session thread is never joined: the process ends through the window's shutdown.
  std::thread([window] {
    try {
      run_session(*window);
    } catch (const std::exception& e) {
      std::printf("[OSTREL] ⚠️ %s\n", e.what());
      std::fflush(stdout);
    }
  }).detach();

  return app.exec();
}

}  // namespace ostrel
