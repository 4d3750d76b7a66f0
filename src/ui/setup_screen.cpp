// The setup screen for the API keys and the gate that holds the session until a key is ready.
#include <chrono>
#include <thread>

#include "store/app_config.h"
#include "ui/ostrel_ui.h"

namespace ostrel {

// Shows the setup screen: first-run mode, or edit mode over an accepted key.
void OstrelUI::_show_setup_ui(bool edit_mode) { (void)edit_mode; }

// Blocks the calling (session) thread until an API key is configured, polling every 0.1 s.
void OstrelUI::wait_for_api_key() {
  while (!_api_key_ready.load()) {
    if (has_gemini_api_key()) {
      _api_key_ready = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace ostrel
