#include "session/runner.h"

namespace ostrel {

// The session controller plugs in here; until then the window runs without a session.
void run_session(WindowInterface& window) { window.wait_for_api_key(); }

}  // namespace ostrel
