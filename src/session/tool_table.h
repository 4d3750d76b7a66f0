#pragma once
// The dispatcher's table: one entry per tool name, saying where the tool runs, how the call's
// arguments become the tool's call (defaults and conversions, see session/tool_args.h) and
// which text stands in when the tool answers nothing. A tool of a later family plugs in with
// one entry in default_tool_table(); a name without an entry is answered as an unknown tool.
// The policies that belong to tool names rather than to entries (failure markers, success
// sound, panel focus) are the functions below. Entries are immutable; any thread may read.
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

#include "session/window_interface.h"

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

enum class ToolPlace {
  loop,    // directly on the session loop: the audio tasks wait for it
  worker,  // on the session's worker pool while the dispatcher waits
};

struct ToolEntry {
  ToolPlace place = ToolPlace::worker;
  // The call with its arguments in the tool's order; returns the tool result text. Expected
  // failures are texts; anything thrown becomes "Hata: {e}".
  std::function<std::string(const ordered_json& args)> run;
  // The text used when `run` answers an empty text; unset: the empty text stands.
  std::function<std::string(const ordered_json& args)> fallback;
};

using ToolTable = std::map<std::string, ToolEntry, std::less<>>;

// Every tool of this build.
const ToolTable& default_tool_table();

// A fallback that is always the same text.
std::function<std::string(const ordered_json&)> fixed_text(std::string text);

// Substrings of the lower-cased result that mark a failure.
inline constexpr std::array<std::string_view, 17> FAILURE_MARKERS = {
    "hata",           "error",        "alinamadi",     "alınamadı",     "bulunamadi", "bulunamadı",
    "acilamadi",      "açılamadı",    "tamamlanamadi", "tamamlanamadı", "gecersiz",   "geçersiz",
    "izin gerekiyor", "izin gerekli", "baglanti",      "bağlantı",      "gerekli."};

// Tools whose successful result plays the success sound.
inline constexpr std::array<std::string_view, 4> ACTION_TOOLS = {"open_app", "add_reminder", "add_calendar_event",
                                                                 "delete_calendar_event"};

// _result_looks_like_error: trimmed, lower-cased (capital I -> i, İ -> i), any marker in it.
// An empty result is no failure.
bool result_looks_like_error(std::string_view result);

// _should_play_success_sfx, for a result that is not a failure: an action tool always;
// send_whatsapp_message only with send_now true and a result saying "gönderildi"/"gonderildi".
bool should_play_success_sfx(std::string_view name, const ordered_json& args, std::string_view result);

// _focus_ui_section_for_tool: sys_info focuses "time" (date/time questions) or "system" for
// 5200 ms, get_weather "weather" for 5600 ms; other tools nothing.
void focus_ui_section_for_tool(WindowInterface& ui, std::string_view name, const ordered_json& args);

// An unexpected tool failure: log "ERR: {tool} — {first 120 characters}", the same as an
// ERROR debug line "{tool}: {short}", state ERROR.
void speak_error(WindowInterface& ui, std::string_view tool_name, std::string_view message);

}  // namespace ostrel
