#pragma once
// What a tool reports: what happened (its outcome) and the text the model gets. The dispatcher
// chooses the window state and the success sound from the outcome alone, never from words in
// the text. Plain values; any thread.
#include <optional>
#include <string>
#include <utility>

namespace ostrel {

enum class ToolOutcome {
  done,         // what was asked was done (a partial answer that still answers counts)
  failed,       // it was tried and did not work, or the request could not be read
  unsupported,  // this system has no way to do it; nothing was tried
  refused,      // not done on purpose (outside the allowed places, unsafe)
  asked,        // nothing done yet: the user is asked to choose or confirm
};

struct ToolResult {
  // Unset only for answers from outside this build's tools: the dispatcher then falls back to
  // reading the failure markers of the text.
  std::optional<ToolOutcome> outcome;
  std::string text;

  static ToolResult done(std::string text) { return {ToolOutcome::done, std::move(text)}; }
  static ToolResult failed(std::string text) { return {ToolOutcome::failed, std::move(text)}; }
  static ToolResult unsupported(std::string text) { return {ToolOutcome::unsupported, std::move(text)}; }
  static ToolResult refused(std::string text) { return {ToolOutcome::refused, std::move(text)}; }
  static ToolResult asked(std::string text) { return {ToolOutcome::asked, std::move(text)}; }
  static ToolResult unmarked(std::string text) { return {std::nullopt, std::move(text)}; }

  bool is(ToolOutcome wanted) const { return outcome == wanted; }
};

// "done", "failed", "unsupported", "refused", "asked"; "unmarked" for no outcome.
const char* outcome_name(const std::optional<ToolOutcome>& outcome);

}  // namespace ostrel
