// The environment every test binary runs in, also when started by hand: the checkout's data
// folders, the headless Qt platform, the ALSA file route for audio (variables the caller set
// are kept), outside services on a closed loopback port, and no D-Bus session or sound server, so
// no test touches the keyring or the audio devices of whoever runs it (keyring and sound server
// tests start their own).
#include <cstdlib>

namespace {

struct TestEnvironment {
  TestEnvironment() {
    setenv("OSTREL_SOURCE_DIR", OSTREL_TEST_SOURCE_DIR, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ALSA_CONFIG_PATH", OSTREL_TEST_ALSA_CONFIG, 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    // No sound server either: the device rules follow only a server the test starts itself.
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    // Outside services point at a closed loopback port unless a test starts its own fake.
    setenv("OSTREL_WEATHER_URL", "http://127.0.0.1:9", 0);
    setenv("OSTREL_GEO_URL", "http://127.0.0.1:9", 0);
    setenv("OSTREL_GEMINI_URL", "http://127.0.0.1:9", 0);
    setenv("OSTREL_LIVE_URL", "ws://127.0.0.1:9/ws", 0);
    setenv("OSTREL_SEARCH_URL", "http://127.0.0.1:9", 0);
    setenv("OSTREL_YOUTUBE_URL", "http://127.0.0.1:9", 0);
    setenv("OSTREL_SPOTIFY_WEB_URL", "http://127.0.0.1:9", 0);
  }
} const test_environment;

}  // namespace
