#pragma once
// A real PulseAudio server of the test's own: its own runtime folder, socket and state, no
// cookie (anonymous access on its socket), virtual devices from modules, ended by the owner.
// It runs as root too (CI). The test points this process at it with PULSE_SERVER (address())
// and routes ALSA's default device to it with tests/audio/asound-pulse.conf.
// One thread uses an object at a time.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ostrel::test {

class PrivateSoundServer {
 public:
  explicit PrivateSoundServer(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~PrivateSoundServer() { stop(); }
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  static bool installed();  // pulseaudio and pactl on PATH

  // Starts the server with the lines of a startup script after its socket's ("load-module
  // module-null-sink sink_name=speakers", "set-default-source mic"), and waits until it
  // answers. Throws when it does not.
  void start(const std::vector<std::string>& script_lines);
  // Ends the server and waits for it; nothing when it does not run.
  void stop();
  bool running() const { return daemon_.has_value(); }

  std::string address() const { return "unix:" + (dir_ / "native").string(); }

  // pactl against the server: its output; throws with pactl's words when it fails.
  std::string pactl(const std::vector<std::string>& arguments) const;
  // Loads a module ("module-null-source source_name=mic"): its index.
  int load_module(const std::string& line) const;
  void unload_module(int index) const;

  // The lines of `pactl list <kind>` (source-outputs, sink-inputs) of each entry whose text
  // holds `needle`, one text per entry.
  std::vector<std::string> entries(const std::string& kind, const std::string& needle) const;

 private:
  std::filesystem::path dir_;
  std::optional<ChildProcess> daemon_;
};

}  // namespace ostrel::test
