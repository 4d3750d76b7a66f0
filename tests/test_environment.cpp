// The environment every test binary runs in, also when started by hand: the checkout's data
// folders, the headless Qt platform and the ALSA file route for audio. Variables already set
// by the caller are kept.
#include <cstdlib>

namespace {

struct TestEnvironment {
  TestEnvironment() {
    setenv("OSTREL_SOURCE_DIR", OSTREL_TEST_SOURCE_DIR, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ALSA_CONFIG_PATH", OSTREL_TEST_ALSA_CONFIG, 0);
  }
} const test_environment;

}  // namespace
