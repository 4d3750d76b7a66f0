#include "session/session_config.h"

#include <exception>
#include <fstream>
#include <iterator>

#include "platform/app_paths.h"
#include "platform/clock_text.h"
#include "platform/text.h"
#include "session/tool_catalogue.h"
#include "store/app_config.h"
#include "store/memory_manager.h"

namespace ostrel {

std::filesystem::path prompt_path() { return app_dir() / "core" / "prompt.txt"; }

std::string load_system_prompt() {
  try {
    std::ifstream in(prompt_path(), std::ios::binary);
    if (!in) return FALLBACK_PROMPT;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return FALLBACK_PROMPT;
    if (repair_utf8(text) != text) return FALLBACK_PROMPT;  // not valid UTF-8
    return text;
  } catch (const std::exception&) {
    return FALLBACK_PROMPT;  // the stream library throws for some read errors (a folder, EIO)
  }
}

std::string format_session_time(std::chrono::system_clock::time_point now) {
  // English names whatever the process locale: the HUD's toolkit sets it from the environment,
  // and the model is told the date in the same words on every machine.
  return format_clock("%A, %d %B %Y — %H:%M", local_tm(now));
}

std::string build_system_instruction(std::chrono::system_clock::time_point now) {
  const std::string memory_block = memory_block_for_prompt();
  const std::string prompt = load_system_prompt();
  std::string instruction = std::string(TIME_HEADER) + "\n" + format_session_time(now) + "\n\n";
  if (!memory_block.empty()) instruction += "\n" + memory_block + "\n\n";
  instruction += "\n" + prompt;
  return instruction;
}

SessionSetup build_session_setup(std::chrono::system_clock::time_point now) {
  SessionSetup setup;
  setup.voice_name = get_config_text("voice", "Charon");
  setup.system_instruction = build_system_instruction(now);
  setup.function_declarations = tool_declarations();
  return setup;
}

SessionSetup build_session_setup() { return build_session_setup(std::chrono::system_clock::now()); }

}  // namespace ostrel
