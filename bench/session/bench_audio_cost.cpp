// What the audio paths cost a client: CPU time, context switches and system calls per minute of
// received answer audio (180 ms frames at real time), of sent microphone audio, and idle. Two
// clients run in turn, each as a child process of this one, which holds the fake Live server
// on loopback (so the server's share is in neither):
//   ostrel   the real controller, on PortAudio through the ALSA file route;
//   minimal  a plain C-style loop: a raw WebSocket on a socket, the audio found in each frame by
//            a string search and written with blocking PortAudio writes to the same route; the
//            microphone read in blocking chunks (paced at real time, as a real device would
//            block) and sent; nothing else.
// System calls are counted by strace attached to the child for each phase, in a second pass
// (strace slows what it traces, so the CPU figures come from the first); without strace only
// CPU and context switches are printed; BENCH_STRACE_DIR keeps strace's tables. Prints one line per client and phase, then the ratios;
// no targets are checked here. BENCH_SECONDS sets a phase's length (5 s).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <portaudio.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "fakes/live_server.h"
#include "platform/base64.h"
#include "session/ostrel_live.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- Both children: the parent's commands on stdin, one answer line each on stdout.

struct Usage {
  double cpu_ms = 0;
  long switches = 0;
};

Usage usage_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return {ms(u.ru_utime) + ms(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

// The answers' own stream: the clients' console lines and the audio libraries' chatter go to
// /dev/null instead of the parent.
FILE* answers = stdout;

void answer(const std::string& line) {
  std::fputs((line + "\n").c_str(), answers);
  std::fflush(answers);
}

void keep_answers_apart() {
  answers = fdopen(dup(1), "w");
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  dup2(null, 2);
  close(null);
}

// Runs the parent's commands: "begin", "end", "unmute", "mute", "quit".
void serve_commands(const std::function<void(bool)>& set_muted) {
  Usage begun;
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "begin") {
      begun = usage_now();
      answer("ok");
    } else if (command == "end") {
      Usage now = usage_now();
      answer(std::to_string(now.cpu_ms - begun.cpu_ms) + " " + std::to_string(now.switches - begun.switches));
    } else if (command == "unmute" || command == "mute") {
      set_muted(command == "mute");
      answer("ok");
    } else if (command == "quit") {
      return;
    }
  }
}

// ---- The controller as a client.

class QuietWindow : public ostrel::WindowInterface {
 public:
  void write_log(const std::string&) override {}
  void set_state(ostrel::SessionState state) override {
    if (state == ostrel::SessionState::listening) ready = true;
  }
  void write_debug(const std::string&, const std::string&) override {}
  void mark_user_activity(bool) override {}
  void focus_panel(const std::string&, int) override {}
  void play_success_sfx() override {}
  bool muted() const override { return mute.load(); }
  void wait_for_api_key() override {}
  void install_callbacks(ostrel::WindowCallbacks) override {}
  std::atomic<bool> ready{false};
  std::atomic<bool> mute{true};
};

// The controller on a loop thread of its own, as the program runs it; stopped by the destructor.
// g++ 12 wrongly reports a mismatched operator delete where Asio's recycling allocator is
// inlined on one side of a coroutine frame only (as in the supervisor).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
class ControllerRun {
 public:
  explicit ControllerRun(QuietWindow& window)
      : live_(std::make_unique<ostrel::OstrelLive>(window, [] {
          return ostrel::SessionSetup{"Charon", "bench", ostrel::ordered_json::array()};
        })) {
    boost::asio::co_spawn(
        io_, live_->run(io_),
        boost::asio::bind_cancellation_slot(stop_.slot(), [this](std::exception_ptr) { finished_ = true; }));
    loop_ = std::thread([this] { io_.run(); });
  }
  ~ControllerRun() {
    boost::asio::post(io_, [this] { stop_.emit(boost::asio::cancellation_type::terminal); });
    for (int i = 0; i < 200 && !finished_; ++i) std::this_thread::sleep_for(10ms);
    if (!finished_) io_.stop();
    loop_.join();
    live_.reset();
  }
  ControllerRun(const ControllerRun&) = delete;
  ControllerRun& operator=(const ControllerRun&) = delete;

 private:
  std::unique_ptr<ostrel::OstrelLive> live_;
  boost::asio::io_context io_;
  boost::asio::cancellation_signal stop_;
  std::atomic<bool> finished_{false};
  std::thread loop_;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

int run_ostrel_client() {
  QuietWindow window;
  ControllerRun run(window);
  for (int i = 0; i < 300 && !window.ready; ++i) std::this_thread::sleep_for(50ms);
  answer(window.ready ? "ready" : "failed");
  if (window.ready) serve_commands([&](bool muted) { window.mute = muted; });
  return 0;
}

// ---- The minimal client: what a C program would do with a socket and PortAudio.

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_exact(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A masked text frame, as a client must send.
bool send_text_frame(int fd, const std::string& text) {
  std::string frame;
  frame.push_back(static_cast<char>(0x81));
  const std::size_t n = text.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  const std::size_t at = frame.size();
  frame += text;
  for (std::size_t i = 0; i < n; ++i) frame[at + i] = static_cast<char>(frame[at + i] ^ mask[i % 4]);
  return write_all(fd, frame.data(), frame.size());
}

// One whole message (continuation frames joined); control frames are skipped. False at the end.
bool read_message(int fd, std::string& message) {
  message.clear();
  for (;;) {
    unsigned char head[2];
    if (!read_exact(fd, reinterpret_cast<char*>(head), 2)) return false;
    std::uint64_t n = head[1] & 0x7F;
    if (n >= 126) {
      unsigned char ext[8];
      const int bytes = n == 126 ? 2 : 8;
      if (!read_exact(fd, reinterpret_cast<char*>(ext), static_cast<std::size_t>(bytes))) return false;
      n = 0;
      for (int i = 0; i < bytes; ++i) n = (n << 8) | ext[i];
    }
    const int opcode = head[0] & 0x0F;
    if (opcode == 0x8) return false;
    std::string payload(n, '\0');
    if (!read_exact(fd, payload.data(), payload.size())) return false;
    if (opcode >= 0x8) continue;  // ping, pong
    message += payload;
    if (head[0] & 0x80) return true;
  }
}

int run_minimal_client() {
  const std::string url = std::getenv("OSTREL_LIVE_URL");  // ws://127.0.0.1:PORT/path
  const std::size_t port_at = url.find(':', 5) + 1;
  const std::size_t path_at = url.find('/', port_at);
  const int port = std::stoi(url.substr(port_at, path_at - port_at));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string request = "GET " + url.substr(path_at) + "?key=bench HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              "Upgrade: websocket\r\nConnection: Upgrade\r\n" +
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  write_all(fd, request.data(), request.size());
  std::string response;
  char c = 0;
  while (response.find("\r\n\r\n") == std::string::npos && read_exact(fd, &c, 1)) response += c;
  send_text_frame(fd, R"({"setup":{"model":"models/bench"}})");
  std::string message;
  while (read_message(fd, message) && message.find("setupComplete") == std::string::npos) {
  }
  Pa_Initialize();
  auto open = [](bool input) {
    PaStreamParameters p{};
    p.device = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    p.channelCount = 1;
    p.sampleFormat = paInt16;
    p.suggestedLatency = input ? Pa_GetDeviceInfo(p.device)->defaultLowInputLatency
                               : Pa_GetDeviceInfo(p.device)->defaultLowOutputLatency;
    PaStream* s = nullptr;
    Pa_OpenStream(&s, input ? &p : nullptr, input ? nullptr : &p, input ? 16000 : 24000, 1024, paNoFlag, nullptr,
                  nullptr);
    Pa_StartStream(s);
    return s;
  };
  PaStream* speaker = open(false);
  PaStream* microphone = open(true);
  std::atomic<bool> sending{false};
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    std::string frame;
    while (!done && read_message(fd, frame)) {
      const std::size_t at = frame.find("\"data\":\"");
      if (at == std::string::npos) continue;
      const std::size_t from = at + 8;
      const std::size_t to = frame.find('"', from);
      auto pcm = ostrel::base64_decode(std::string_view(frame).substr(from, to - from));
      if (pcm) Pa_WriteStream(speaker, pcm->data(), pcm->size() / 2);
    }
  });
  std::thread sender([&] {
    std::string pcm(2048, '\0');
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    while (!done) {
      Pa_ReadStream(microphone, pcm.data(), 1024);
      due.tv_nsec += 64'000'000;
      if (due.tv_nsec >= 1'000'000'000) {
        due.tv_nsec -= 1'000'000'000;
        ++due.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);  // the device's own pace
      if (!sending) continue;
      send_text_frame(fd, R"({"realtimeInput":{"audio":{"mimeType":"audio/pcm;rate=16000","data":")" +
                              ostrel::base64_encode(pcm) + "\"}}}");
    }
  });
  answer("ready");
  serve_commands([&](bool muted) { sending = !muted; });
  done = true;
  ::shutdown(fd, SHUT_RDWR);
  receiver.join();
  sender.join();
  Pa_CloseStream(speaker);
  Pa_CloseStream(microphone);
  Pa_Terminate();
  ::close(fd);
  return 0;
}

// ---- The parent: the server, the children and the figures.

class Child {
 public:
  Child(const std::string& self, const std::string& client) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execl(self.c_str(), self.c_str(), "--client", client.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
  }
  ~Child() {
    tell("quit");
    fclose(in_);
    int status = 0;
    waitpid(pid_, &status, 0);
    fclose(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::string tell(const std::string& command) {
    std::fputs((command + "\n").c_str(), in_);
    std::fflush(in_);
    return command == "quit" ? std::string() : line();
  }
  std::string line() {
    char buffer[256] = {};
    if (!std::fgets(buffer, sizeof buffer, out_)) return {};
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

// strace attached to a running process and all its threads, counting system calls until
// finish() detaches it.
class SyscallCounter {
 public:
  SyscallCounter(pid_t target, const std::filesystem::path& output) : output_(output) {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string pid_text = std::to_string(target);
      execlp("strace", "strace", "-f", "-c", "-q", "-o", output.c_str(), "-p", pid_text.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(500ms);  // every thread is attached by then
  }
  // The calls counted, or nothing when strace did not run.
  std::optional<long> finish() {
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::ifstream in(output_);
    std::string row;
    while (std::getline(in, row)) {
      if (row.find(" total") == std::string::npos) continue;
      std::istringstream fields(row);
      double percent = 0;
      double seconds = 0;
      long usecs = 0;
      long calls = 0;
      if (fields >> percent >> seconds >> usecs >> calls) return calls;
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path output_;
};

struct Figures {
  double cpu_ms_per_min = 0;
  double switches_per_min = 0;
  std::optional<double> syscalls_per_min;
};

bool strace_available() { return std::system("strace -V > /dev/null 2>&1") == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--client") {
    keep_answers_apart();
    return std::string(argv[2]) == "minimal" ? run_minimal_client() : run_ostrel_client();
  }

  const auto phase_length =
      std::chrono::seconds(std::getenv("BENCH_SECONDS") ? std::atoi(std::getenv("BENCH_SECONDS")) : 5);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ostrel-bench-audio-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "app" / "core");
  std::ofstream(dir / "mic.raw", std::ios::binary) << std::string(16000 * 2 * 600, '\0');
  ostrel::test::FakeLiveServer server;
  setenv("ALSA_CONFIG_PATH", OSTREL_BENCH_ALSA_CONFIG, 0);
  setenv("AUDIO_MIC_IN", (dir / "mic.raw").c_str(), 1);
  setenv("AUDIO_SPK_OUT", "/dev/null", 1);
  setenv("OSTREL_APP_DIR", (dir / "app").c_str(), 1);
  setenv("APPDATA", (dir / "data").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + (dir / "no-pulse").string()).c_str(), 1);
  setenv("OSTREL_LIVE_URL", server.url().c_str(), 1);

  const std::vector<std::string> clients{"ostrel", "minimal"};
  const std::vector<std::string> phases{"idle", "received audio", "sent audio"};
  const bool count_calls = strace_available();
  if (!count_calls) std::printf("strace is not installed: no system call counts\n");
  std::map<std::string, std::map<std::string, Figures>> results;
  const std::string frame(24000 * 2 * 180 / 1000, '\x01');  // 180 ms of 24 kHz audio, as the service sends it
  std::size_t connections = 0;
  int status = 0;

  for (int pass = 0; pass < (count_calls ? 2 : 1); ++pass) {
    for (const auto& client : clients) {
      Child child(argv[0], client);
      auto connection = server.wait_for_connection(connections++);
      if (!connection || child.line() != "ready") {
        std::fprintf(stderr, "the %s client did not connect\n", client.c_str());
        status = 1;
        continue;
      }
      std::this_thread::sleep_for(1s);  // the start's own work is not counted
      for (const auto& phase : phases) {
        if (phase == "sent audio") {
          child.tell("unmute");
          std::this_thread::sleep_for(1500ms);  // past the reader's start
        }
        std::optional<SyscallCounter> counter;
        // BENCH_STRACE_DIR keeps each phase's table of calls.
        const char* keep = std::getenv("BENCH_STRACE_DIR");
        std::string table_name = client + "-" + phase + ".txt";
        std::replace(table_name.begin(), table_name.end(), ' ', '-');
        if (pass == 1) counter.emplace(child.pid(), (keep ? std::filesystem::path(keep) : dir) / table_name);
        child.tell("begin");
        const auto started = Clock::now();
        if (phase == "received audio") {
          for (auto due = started; Clock::now() - started < phase_length; due += 180ms) {
            connection->send_audio(frame);
            std::this_thread::sleep_until(due + 180ms);
          }
          std::this_thread::sleep_for(300ms);  // the last frame plays out
        } else {
          std::this_thread::sleep_for(phase_length);
        }
        std::istringstream used(child.tell("end"));
        const double per_minute = 60.0 / std::chrono::duration<double>(Clock::now() - started).count();
        Figures& figures = results[client][phase];
        if (pass == 0) {
          double cpu_ms = 0;
          long switches = 0;
          used >> cpu_ms >> switches;
          figures.cpu_ms_per_min = cpu_ms * per_minute;
          figures.switches_per_min = static_cast<double>(switches) * per_minute;
        } else if (auto calls = counter->finish()) {
          figures.syscalls_per_min = static_cast<double>(*calls) * per_minute;
        }
        if (phase == "sent audio") child.tell("mute");
      }
    }
  }

  std::printf("%-8s %-15s %12s %9s %14s %14s\n", "client", "phase", "cpu ms/min", "% core", "switches/min",
              "syscalls/min");
  for (const auto& client : clients) {
    for (const auto& phase : phases) {
      const Figures& f = results[client][phase];
      std::printf("%-8s %-15s %12.1f %9.2f %14.0f %14s\n", client.c_str(), phase.c_str(), f.cpu_ms_per_min,
                  f.cpu_ms_per_min / 600.0, f.switches_per_min,
                  f.syscalls_per_min ? std::to_string(static_cast<long>(*f.syscalls_per_min)).c_str() : "-");
    }
  }
  for (const auto& phase : phases) {
    const Figures& o = results["ostrel"][phase];
    const Figures& m = results["minimal"][phase];
    std::printf("ostrel / minimal, %-15s cpu %5.2fx", phase.c_str(),
                m.cpu_ms_per_min > 0 ? o.cpu_ms_per_min / m.cpu_ms_per_min : 0.0);
    if (o.syscalls_per_min && m.syscalls_per_min && *m.syscalls_per_min > 0)
      std::printf("  system calls %5.2fx", *o.syscalls_per_min / *m.syscalls_per_min);
    std::printf("\n");
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
