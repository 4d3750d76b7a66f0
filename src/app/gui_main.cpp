// The HUD face: the window on the main thread, the voice session on a thread of its own.
#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "app/app_modes.h"
#include "session/runner.h"
#include "ui/ostrel_ui.h"

namespace ostrel {

#ifndef _WIN32
namespace {

int signal_pipe[2] = {-1, -1};

void on_termination_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}

// A termination request from outside (SIGTERM at logout, Ctrl+C in a terminal) takes the same
// road as Escape: the players are stopped, so no sound outlives the program, and it exits with 0.
// The handlers are installed before the window exists; a request that arrives before the event
// loop runs waits in the pipe.
void catch_termination_signals() {
  if (::pipe(signal_pipe) != 0) return;
  for (int fd : signal_pipe) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

void route_termination_to_shutdown(OstrelUI* window) {
  if (signal_pipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [window, notifier] {
    char buffer[16];
    while (::read(signal_pipe[0], buffer, sizeof buffer) > 0) {
    }
    notifier->setEnabled(false);
    window->shutdown();
  });
}

}  // namespace
#endif

int run_gui(int argc, char** argv, const std::string& platforms) {
  if (const char* term = std::getenv("TERM_PROGRAM"); term && std::strcmp(term, "vscode") == 0) {
    std::puts("[OSTREL] VS Code icinden baslatildi.");
    std::fflush(stdout);
  }
#ifndef _WIN32
  catch_termination_signals();
#endif
  // The plugin list is for this window only; programs the tools start choose their own.
  if (!platforms.empty()) qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platforms));
  QApplication app(argc, argv);
  if (!platforms.empty()) qunsetenv("QT_QPA_PLATFORM");
  // The taskbar and the window manager name the program after these (the menu entry's
  // StartupWMClass and file name are "ostrel").
  QApplication::setApplicationName(QStringLiteral("ostrel"));
  QApplication::setApplicationDisplayName(QStringLiteral("OSTREL"));
  QGuiApplication::setDesktopFileName(QStringLiteral("ostrel"));
  auto* window = new OstrelUI();  // lives until the process ends
#ifndef _WIN32
  route_termination_to_shutdown(window);
#endif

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
