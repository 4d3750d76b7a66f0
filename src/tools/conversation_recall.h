#pragma once
// recall_conversations: finds what was said in earlier conversations ("geçen hafta ne
// konuşmuştuk", "sana daha önce ... demiştim") in the conversation history, by the words of
// the question, optionally within a time span. Reads only; any thread (a worker).
#include <string>

#include "tools/tool_result.h"

namespace ostrel {

inline constexpr std::size_t RECALL_MAX_RESULTS = 8;
inline constexpr std::size_t RECALL_SIDE_CHARS = 300;  // each side of a match is cut to this

// `query`: the words; `from_iso`/`to_iso`: an ISO 8601 date ("2025-03-04") or date and time
// ("2025-03-04T09:15"), each optional; a date alone as `to_iso` takes in that whole day.
// Answers the best matches, each on its own line with its date, or
// "Bu konuda eski bir konuşma bulamadım." (done: the search ran); an empty query or a date that
// does not read fails.
ToolResult recall_conversations(const std::string& query, const std::string& from_iso = "",
                                const std::string& to_iso = "");

}  // namespace ostrel
