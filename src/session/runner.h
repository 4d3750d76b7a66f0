#pragma once
// Body of the session thread: waits for the API key, builds the session controller on the
// window and runs the supervisor until the process ends. Call on the session thread only.
#include <chrono>

#include "session/window_interface.h"

namespace ostrel {

void run_session(WindowInterface& window);

// How long a way out of the program waits for the close frame: within the window's 380 ms.
inline constexpr std::chrono::milliseconds EXIT_CLOSE_WAIT{300};

// For the ways out of the program (end of input, shutdown): sends the running session's
// WebSocket close frame, waiting at most `limit` for it. Any thread; nothing when no session runs.
void close_session_for_exit(std::chrono::milliseconds limit);

}  // namespace ostrel
