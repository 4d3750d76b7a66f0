#pragma once
// Body of the session thread: waits for the API key, builds the session controller on the
// window and runs the supervisor until the process ends. Call on the session thread only.
#include "session/window_interface.h"

namespace ostrel {

void run_session(WindowInterface& window);

}  // namespace ostrel
