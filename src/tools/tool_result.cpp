/*
 * Maps a tool's outcome to a constant word; a value outside the enum's names falls past the switch
 * and reads as unmarked.
 */
#include "tools/tool_result.h"

namespace ostrel {

const char* outcome_name(const std::optional<ToolOutcome>& outcome) {
  if (!outcome) return "unmarked";
  switch (*outcome) {
    case ToolOutcome::done: return "done";
    case ToolOutcome::failed: return "failed";
    case ToolOutcome::unsupported: return "unsupported";
    case ToolOutcome::refused: return "refused";
    case ToolOutcome::asked: return "asked";
  }
  return "unmarked";
}

}  // namespace ostrel
