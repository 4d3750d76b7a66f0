/*
 * Tests whether a display accepts connections by connecting to the socket its environment variable
 * names and closing it again. probe_display tries Wayland first, then X over a Unix socket or TCP;
 * each attempt ends in connected_in_time, which bounds the wait. The result says whether to go
 * ahead, why not, and which Qt platform names suit what was found. Windows and macOS report
 * success without a test.
 */
#include "platform/display_probe.h"

#include <cstdlib>
#include <string_view>

#if !defined(_WIN32) && !defined(__APPLE__)
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#endif

namespace ostrel {

#if defined(_WIN32) || defined(__APPLE__)

DisplayProbe probe_display() { return {true, {}, {}}; }

#else

namespace {

constexpr int CONNECT_TIMEOUT_MS = 2000;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Finishes a non-blocking connect within the time-out.
bool connected_in_time(int fd, int result) {
  if (result == 0) return true;
  // errno must still be the one connect left, so no other call may come between connect and this
  // function.
  if (errno != EINPROGRESS) return false;
  pollfd waiting{fd, POLLOUT, 0};
  // A time-out gives 0 and an error -1; both count as no answer.
  if (::poll(&waiting, 1, CONNECT_TIMEOUT_MS) != 1) return false;
  // A ready socket only shows that the attempt is over; SO_ERROR tells whether it succeeded.
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// `abstract`: Linux's abstract socket name space (a leading NUL), which X servers also listen on.
bool unix_socket_answers(const std::string& path, bool abstract = false) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  // The ">=" keeps one byte free for the terminating NUL that the zeroed struct supplies.
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Counts the name's bytes exactly: in an abstract name trailing zeros would be part of the name,
  // and no server would match.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  const bool ok = connected_in_time(fd, ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length));
  ::close(fd);
  return ok;
}

bool tcp_port_answers(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  // Tries the host's addresses until one answers. Each has its own time-out, so several silent
  // ones add up.
  for (addrinfo* at = found; at != nullptr && !ok; at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (fd < 0) continue;
    ok = connected_in_time(fd, ::connect(fd, at->ai_addr, at->ai_addrlen));
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return ok;
}

bool wayland_answers(const std::string& display) {
  // front() needs a non-empty text; probe_display checks that before calling.
  if (display.front() == '/') return unix_socket_answers(display);
  const std::string runtime = environment("XDG_RUNTIME_DIR");
  return !runtime.empty() && unix_socket_answers(runtime + "/" + display);
}

// DISPLAY is [host]:number[.screen]; an empty host or "unix" is this machine's socket.
bool x_server_answers(const std::string& display) {
  // The last colon is the separator, so a host that contains colons itself stays whole.
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  std::string_view number(display);
  number.remove_prefix(colon + 1);
  number = number.substr(0, number.find('.'));
  // Five digits at most keep std::stoi within range.
  if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  const int n = std::stoi(std::string(number));
  if (host.empty() || host == "unix") {
    const std::string socket = "/tmp/.X11-unix/X" + std::string(number);
    return unix_socket_answers(socket) || unix_socket_answers(socket, true);
  }
  // Display n listens on TCP port 6000 + n: "host:10" means port 6010, and 59535 reaches the last
  // port, 65535.
  return n <= 59535 && tcp_port_answers(host, 6000 + n);
}

}  // namespace

DisplayProbe probe_display() {
  // A platform chosen through Qt's own variable is accepted without a test.
  if (!environment("QT_QPA_PLATFORM").empty()) return {true, {}, {}};
  const std::string wayland = environment("WAYLAND_DISPLAY");
  const std::string x11 = environment("DISPLAY");
  // With DISPLAY set too, "xcb" follows as second choice, though the X server has not been
  // contacted.
  if (!wayland.empty() && wayland_answers(wayland)) return {true, {}, x11.empty() ? "wayland" : "wayland;xcb"};
  if (!x11.empty() && x_server_answers(x11)) return {true, {}, "xcb"};
  if (wayland.empty() && x11.empty()) return {false, "neither DISPLAY nor WAYLAND_DISPLAY is set", {}};
  std::string detail;
  if (!wayland.empty()) detail = "WAYLAND_DISPLAY=" + wayland + " does not answer";
  if (!x11.empty()) detail += (detail.empty() ? "" : ", ") + std::string("DISPLAY=") + x11 + " does not answer";
  return {false, detail, {}};
}

#endif

}  // namespace ostrel
