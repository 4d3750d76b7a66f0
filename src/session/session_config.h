#pragma once
// What every connection carries: model, voice, system instruction (time header, memory block,
// prompt file) and the tool declarations. Built afresh for each connection from the files.
// Any thread; reads the memory, prompt and configuration files on each call.
#include <chrono>
#include <filesystem>
#include <string>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

inline constexpr char LIVE_MODEL[] = "models/gemini-2.5-flash-native-audio-latest";

struct SessionSetup {
  std::string voice_name;              // configured voice, "Charon" when missing/null/empty
  std::string system_instruction;      // time part, memory block, prompt
  ordered_json function_declarations;  // TOOL_DECLARATIONS, catalogue order
};

inline constexpr char FALLBACK_PROMPT[] =
    "Sen OSTREL'sin — macOS'ta çalışan kişisel AI asistanı. Türkçe konuş. Kısa ve net yanıtlar ver. "
    "Araçları kullanarak görevleri tamamla, asla taklit etme.";
inline constexpr char TIME_HEADER[] = "[ŞU ANKİ ZAMAN]";

std::filesystem::path prompt_path();  // PROMPT_PATH: app_dir() / "core" / "prompt.txt"

std::string load_system_prompt();    // core/prompt.txt, or the fallback prompt
SessionSetup build_session_setup();  // the controller's _build_config

// The same for a given moment (tests fix the clock). The date line uses the local time zone
// and English day and month names: "Tuesday, 04 March 2025 — 09:15".
SessionSetup build_session_setup(std::chrono::system_clock::time_point now);
std::string build_system_instruction(std::chrono::system_clock::time_point now);
std::string format_session_time(std::chrono::system_clock::time_point now);

}  // namespace ostrel
