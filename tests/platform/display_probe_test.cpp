// Whether a display answers, against listening sockets of the test's own standing in for an X
// server (its local socket and a forwarded TCP display) and a Wayland compositor.
#include "platform/display_probe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// A listening socket; connections wait in its backlog, which is all a probe needs.
class Listener {
 public:
  // Binds and listens without ever accepting: the kernel completes a connection into the backlog,
  // so a probe's connect succeeds. The caller checks ok() before relying on it.
  static Listener unix_at(const fs::path& path) {
    Listener l(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct starts zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    l.ok_ = ::bind(l.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(l.fd_, 4) == 0;
    l.path_ = path;
    return l;
  }
  // The first free TCP port on 127.0.0.1 from 6000 + first_display on: its display number.
  static Listener tcp_display(int first_display, int* display) {
    // Display n means port 6000 + n, so a start at 310 tries 6310 first. When a port is taken, the
    // local Listener closes its socket at the end of the round and the next port is tried.
    for (int n = first_display; n < first_display + 200; ++n) {
      Listener l(::socket(AF_INET, SOCK_STREAM, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(6000 + n));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(l.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(l.fd_, 4) == 0) {
        l.ok_ = true;
        *display = n;
        return l;
      }
    }
    // No port was free: ok() is false and *display keeps the caller's value.
    return Listener(-1);
  }
  // The source gives up both its descriptor and its path; otherwise its destructor would close the
  // socket and unlink the file under the new owner.
  Listener(Listener&& other) noexcept : fd_(other.fd_), ok_(other.ok_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  explicit Listener(int fd) : fd_(fd) {}
  int fd_;
  bool ok_ = false;
  fs::path path_;
};

class DisplayProbeTest : public ::testing::Test {
 protected:
  // The session running the tests may have a real display, so its variables are cleared first. The
  // runtime folder moves to the temporary one, where a bare name such as wayland-1 is then looked
  // up.
  void SetUp() override {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env_.unset(name);
    env_.set("XDG_RUNTIME_DIR", temp_.path().string());
  }
  testing::TempDir temp_;
  testing::ScopedEnv env_;
};

TEST_F(DisplayProbeTest, NothingAnswersWithoutADisplay) {
  EXPECT_FALSE(probe_display().reachable);
  EXPECT_NE(probe_display().detail.find("neither DISPLAY nor WAYLAND_DISPLAY"), std::string::npos);
  for (const char* display : {":987", "unix:986", "127.0.0.1:59000", "nosuchhost.invalid:0", "garbage", ":x"}) {
    env_.set("DISPLAY", display);
    const DisplayProbe probe = probe_display();
    EXPECT_FALSE(probe.reachable) << display;
    EXPECT_NE(probe.detail.find(display), std::string::npos) << probe.detail;
  }
  // DISPLAY still holds the loop's last value, so both kinds are named here and neither answers.
  env_.set("WAYLAND_DISPLAY", "wayland-9");
  EXPECT_FALSE(probe_display().reachable);
}

TEST_F(DisplayProbeTest, AChosenPlatformIsTakenAsGiven) {
  env_.set("QT_QPA_PLATFORM", "offscreen");
  const DisplayProbe probe = probe_display();
  EXPECT_TRUE(probe.reachable);
  // An empty list leaves the platform already chosen in QT_QPA_PLATFORM as it is; no display was
  // set up for this test, so the answer rests on that variable alone.
  EXPECT_EQ(probe.platforms, "");
}

TEST_F(DisplayProbeTest, WaylandFirstThenX) {
  Listener compositor = Listener::unix_at(temp_.path() / "wayland-1");
  ASSERT_TRUE(compositor.ok());
  env_.set("WAYLAND_DISPLAY", "wayland-1");
  EXPECT_TRUE(probe_display().reachable);
  EXPECT_EQ(probe_display().platforms, "wayland");
  // Nothing listens on :987, yet xcb is listed second: the compositor's answer settles
  // reachability and DISPLAY counts by being named.
  env_.set("DISPLAY", ":987");  // XWayland named but not needed for the answer
  EXPECT_EQ(probe_display().platforms, "wayland;xcb");
  env_.set("WAYLAND_DISPLAY", (temp_.path() / "wayland-1").string());  // an absolute socket path
  EXPECT_TRUE(probe_display().reachable);
}

TEST_F(DisplayProbeTest, XServerOnItsSocketOrAForwardedPort) {
  int display = 0;
  Listener forwarded = Listener::tcp_display(310, &display);
  ASSERT_TRUE(forwarded.ok());
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    // For display 310 this reads localhost:310.0; the .0 is the screen and must not change the
    // port, 6310.
    env_.set("DISPLAY", host + ":" + std::to_string(display) + ".0");
    const DisplayProbe probe = probe_display();
    EXPECT_TRUE(probe.reachable) << host << " " << probe.detail;
    EXPECT_EQ(probe.platforms, "xcb");
  }

  // The local socket of an X server: /tmp/.X11-unix/X<n>, a folder every user may write.
  std::error_code ec;
  fs::create_directories("/tmp/.X11-unix", ec);
  for (int n = 700; n < 800; ++n) {
    const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
    // An existing name may belong to a running X server, so it is passed over before a Listener,
    // whose destructor unlinks its path, is built on it.
    if (fs::exists(socket)) continue;
    Listener server = Listener::unix_at(socket);
    if (!server.ok()) continue;
    env_.set("DISPLAY", ":" + std::to_string(n));
    EXPECT_TRUE(probe_display().reachable);
    env_.set("DISPLAY", "unix:" + std::to_string(n) + ".1");
    EXPECT_TRUE(probe_display().reachable);
    // One free name is enough; the skip below is reached only when none of the hundred names could
    // be used.
    return;
  }
  GTEST_SKIP() << "no free X socket name in /tmp/.X11-unix";
}

}  // namespace
}  // namespace ostrel
