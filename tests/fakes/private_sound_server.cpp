/*
 * Runs a pulseaudio child process out of one folder and controls it through the pactl program.
 * Starting writes a startup script, spawns the server and polls until pactl gets an answer;
 * loading, unloading and listing then go through one pactl call that passes the server's address
 * in the child's environment. The process handle is the shared state: set at spawn, cleared only
 * by stopping, so a server that exits by itself must still be stopped before another start.
 */
#include "fakes/private_sound_server.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ostrel::test {

using namespace std::chrono_literals;

bool PrivateSoundServer::installed() {
#if defined(__linux__)
  return find_executable("pulseaudio") && find_executable("pactl");
#else
  return false;  // the program asks a sound server through libpulse on Linux only
#endif
}

void PrivateSoundServer::start(const std::vector<std::string>& script_lines) {
  if (daemon_) throw std::logic_error("the sound server runs already");
  std::filesystem::create_directories(dir_ / "state");
  const std::filesystem::path script = dir_ / "server.pa";
  {
    // The inner scope closes the stream, so the script is fully on disk before the server reads
    // it.
    std::ofstream out(script);
    out << "load-module module-native-protocol-unix socket=" << (dir_ / "native").string() << " auth-anonymous=1\n";
    for (const std::string& line : script_lines) out << line << "\n";
  }
  std::error_code ignored;
  // A socket file left by an earlier run would pass the exists() test below too early.
  std::filesystem::remove(dir_ / "native", ignored);
  // Its own home, runtime and state folders; no D-Bus; no shared memory between processes (a
  // test's client and the server may not share a /dev/shm view); never exits while idle.
  daemon_ = ChildProcess::spawn(
      {"env", "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(), "PULSE_RUNTIME_PATH=" + dir_.string(),
       "PULSE_STATE_PATH=" + (dir_ / "state").string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
       "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent", "pulseaudio", "-n", "-F", script.string(), "--daemonize=no",
       "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "--log-level=error"},
      false, true);
  if (!daemon_) throw std::runtime_error("pulseaudio could not start");
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    // A server that has already exited, say over a bad script line, ends the wait at once.
    if (!daemon_->running()) break;
    ProcessOptions options;
    options.extra_env = {{"PULSE_SERVER", address()}};
    options.timeout = 2s;
    // The socket file alone does not prove the server answers, so pactl must succeed too.
    if (std::filesystem::exists(dir_ / "native") && run_process({"pactl", "info"}, options).ok()) return;
    std::this_thread::sleep_for(50ms);
  }
  // Clears daemon_, so start() can be called again after the failure.
  stop();
  throw std::runtime_error("the private sound server did not answer");
}

void PrivateSoundServer::stop() {
  if (!daemon_) return;
  daemon_->terminate();
  if (!daemon_->wait_for(5s)) {
    daemon_->kill();
    daemon_->wait_for(5s);
  }
  daemon_.reset();
}

std::string PrivateSoundServer::pactl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOptions options;
  options.extra_env = {{"PULSE_SERVER", address()}};
  options.timeout = 10s;
  ProcessResult result = run_process(argv, options);
  // front() needs at least one argument, the subcommand.
  if (!result.ok()) throw std::runtime_error("pactl " + arguments.front() + " failed: " + result.err + result.error);
  return result.out;
}

int PrivateSoundServer::load_module(const std::string& line) const {
  std::vector<std::string> arguments{"load-module"};
  std::istringstream words(line);
  // Splits at whitespace without regard to quotes: "module-null-source source_name=mic" gives two
  // arguments after load-module.
  for (std::string word; words >> word;) arguments.push_back(word);
  return std::stoi(pactl(arguments));
}

void PrivateSoundServer::unload_module(int index) const { pactl({"unload-module", std::to_string(index)}); }

std::vector<std::string> PrivateSoundServer::entries(const std::string& kind, const std::string& needle) const {
  // Entries start at a line without indentation ("Source Output #3").
  std::vector<std::string> found;
  std::istringstream lines(pactl({"list", kind}));
  std::string entry;
  // Closes the entry collected so far; an empty one, as before the first header, is dropped.
  const auto keep = [&] {
    if (!entry.empty() && entry.find(needle) != std::string::npos) found.push_back(entry);
    entry.clear();
  };
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '\t' && line[0] != ' ') keep();
    entry += line + "\n";
  }
  // No header follows the last entry, so it is closed here.
  keep();
  return found;
}

}  // namespace ostrel::test
