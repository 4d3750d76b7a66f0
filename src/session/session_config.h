#pragma once
// What every connection carries: model, voice, system instruction (time header, memory block,
// prompt file) and the tool declarations. Built afresh for each connection from the files.
// Any thread; reads the memory, prompt and configuration files on each call.
#include <chrono>
#include <string>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

inline constexpr char LIVE_MODEL[] = "models/gemini-2.5-flash-native-audio-latest";

struct SessionSetup {
  std::string voice_name;             // configured voice, "Charon" when missing/null/empty
  std::string system_instruction;     // time part, memory block, prompt
  ordered_json function_declarations; // TOOL_DECLARATIONS, catalogue order
};

std::string load_system_prompt();     // core/prompt.txt, or the fallback prompt
SessionSetup build_session_setup();   // the controller's _build_config

}  // namespace ostrel
