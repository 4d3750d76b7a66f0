#pragma once
// The dispatcher's table: one entry per tool name (tools/tool_registry.h says what an entry
// holds), built from the registered tool families; a name without an entry is answered as an
// unknown tool. The result rules that hold for every tool (failure markers, spoken errors) are
// the functions below. Entries are immutable; any thread may read.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

#include "session/window_interface.h"
#include "tools/tool_registry.h"

namespace ostrel {

using ToolTable = std::map<std::string, ToolEntry, std::less<>>;

// Every registered tool of this build, by name.
const ToolTable& default_tool_table();

// Substrings of the lower-cased result that mark a failure.
inline constexpr std::array<std::string_view, 17> FAILURE_MARKERS = {
    "hata",           "error",        "alinamadi",     "alınamadı",     "bulunamadi", "bulunamadı",
    "acilamadi",      "açılamadı",    "tamamlanamadi", "tamamlanamadı", "gecersiz",   "geçersiz",
    "izin gerekiyor", "izin gerekli", "baglanti",      "bağlantı",      "gerekli."};

// _result_looks_like_error: trimmed, lower-cased (capital I -> i, İ -> i), any marker in it.
// An empty result is no failure.
bool result_looks_like_error(std::string_view result);

// The outcome the dispatcher acts on: the tool's own; for a result without one (none of this
// build's tools), a failure when the text carries a marker, not supported when it says so
// ("... desteği yok", "... desteklenmiyor"), done otherwise.
ToolOutcome judged_outcome(const ToolResult& result);

// _should_play_success_sfx: only for a done outcome, and then by the entry's own rule.
bool should_play_success_sfx(const ToolEntry& entry, const ordered_json& args, const ToolResult& result);

// _focus_ui_section_for_tool: the panel the entry names for these arguments, if any.
void focus_ui_section_for_tool(WindowInterface& ui, const ToolEntry& entry, const ordered_json& args);

// An unexpected tool failure: log "ERR: {tool} — {first 120 characters}", the same as an
// ERROR debug line "{tool}: {short}", state ERROR.
void speak_error(WindowInterface& ui, std::string_view tool_name, std::string_view message);

}  // namespace ostrel
