#pragma once
// Turns one function call of the model into one function response: defaults, conversions,
// fallbacks, and from the tool's outcome the window state and success sound; panel focus.
// execute_tool runs on the session loop; worker-pool tools run on `workers` while it waits.
#include <memory>
#include <string>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "session/action_confirmation.h"
#include "session/live_types.h"
#include "session/tool_table.h"
#include "session/window_interface.h"

namespace ostrel {

class ToolDispatcher {
 public:
  // `ui` outlives the dispatcher; `workers` is the executor of the session's worker pool.
  ToolDispatcher(WindowInterface& ui, boost::asio::any_io_executor workers);
  // The same with another table (tests); `table` outlives the dispatcher.
  ToolDispatcher(WindowInterface& ui, boost::asio::any_io_executor workers, const ToolTable& table);
  // The same, asking the user's yes through `confirmation` (the session's, which also hears the
  // user's words); `confirmation` outlives the dispatcher. Without one the dispatcher has its
  // own, which only the window can answer.
  ToolDispatcher(WindowInterface& ui, boost::asio::any_io_executor workers, const ToolTable& table,
                 ActionConfirmation& confirmation);

  boost::asio::awaitable<FunctionResponse> execute_tool(FunctionCall call);
  // The same call with its outcome (always set): what execute_tool answers is its text.
  boost::asio::awaitable<ToolResult> run_call(const FunctionCall& call);

 private:
  WindowInterface& ui_;
  boost::asio::any_io_executor workers_;
  const ToolTable* table_;
  std::unique_ptr<ActionConfirmation> own_confirmation_;
  ActionConfirmation* confirmation_;
};

// The response to `call` that carries what the tool answered.
FunctionResponse function_response(const FunctionCall& call, ToolResult result);

// While the confirmation setting is on, a tool whose entry names an action for the call's
// arguments runs only once the user allowed it; otherwise the call is refused with
// NOT_CONFIRMED_TEXT and nothing runs.

// Runs one tool synchronously with the same table (defaults, fallbacks, outcomes, window calls),
// for `ostrel call-tool`. Returns the result, its outcome always set.
ToolResult run_tool_once(const std::string& name, const ordered_json& args, WindowInterface& ui);
ToolResult run_tool_once(const std::string& name, const ordered_json& args, WindowInterface& ui,
                         const ToolTable& table);

}  // namespace ostrel
