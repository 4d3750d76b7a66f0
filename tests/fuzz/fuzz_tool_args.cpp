// Tool calls of the model through the dispatcher's own table: the first byte picks the tool,
// the rest is its arguments object as the model would send it. Every call must come back with
// a text; the file tools work in a private application folder. Tools added to the table later
// are picked up without a change here (their outside addresses belong in fuzz_support.cpp).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/json_file.h"
#include "session/dispatcher.h"
#include "session/tool_table.h"

namespace {

class QuietWindow final : public ostrel::WindowInterface {
 public:
  void write_log(const std::string&) override {}
  void set_state(ostrel::SessionState) override {}
  void write_debug(const std::string&, const std::string&) override {}
  void mark_user_activity(bool) override {}
  void focus_panel(const std::string&, int) override {}
  void play_success_sfx() override {}
  bool muted() const override { return false; }
  void wait_for_api_key() override {}
  void install_callbacks(ostrel::WindowCallbacks) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ostrel::fuzz::sandbox();
  if (size == 0) return 0;
  // shell_run exists to run whatever command it is given, and control_input drives the real
  // pointer and keyboard: fuzzing them would act on this machine, so they are left out.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> kept;
    for (const auto& [name, entry] : ostrel::default_tool_table()) {
      if (name != "shell_run" && name != "control_input") kept.push_back(name);
    }
    return kept;
  }();
  const std::string& tool = names[data[0] % names.size()];
  // open_url would hand a page to the browser launcher; the PATH of the sandbox has none.
  std::optional<ostrel::ordered_json> args = ostrel::parse_json_text(ostrel::fuzz::as_text(data + 1, size - 1));
  if (!args) return 0;
  QuietWindow window;
  (void)ostrel::run_tool_once(tool, *args, window);
  return 0;
}
