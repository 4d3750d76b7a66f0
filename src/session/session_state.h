#pragma once
// The states the session shows on its window. Their texts are what the console face prints
// ("[STATE] LISTENING"), what the HUD keys its colours and sounds on, and what tests record.
#include <string_view>

namespace ostrel {

enum class SessionState {
  initialising,  // before the first connection is ready
  listening,
  thinking,  // connecting, or waiting for an answer or a tool
  speaking,  // answer audio is playing
  error,
  paused,  // shown by the window itself while the user has paused the session
};

// "INITIALISING", "LISTENING", "THINKING", "SPEAKING", "ERROR", "PAUSED".
constexpr std::string_view state_text(SessionState state) {
  switch (state) {
    case SessionState::initialising: return "INITIALISING";
    case SessionState::listening: return "LISTENING";
    case SessionState::thinking: return "THINKING";
    case SessionState::speaking: return "SPEAKING";
    case SessionState::error: return "ERROR";
    case SessionState::paused: return "PAUSED";
  }
  return "";
}

}  // namespace ostrel
