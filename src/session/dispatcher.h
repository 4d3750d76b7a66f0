#pragma once
// Turns one function call of the model into one function response: defaults, conversions,
// fallbacks, and from the tool's outcome the window state and success sound; panel focus.
// execute_tool runs on the session loop; worker-pool tools run on `workers` while it waits.
#include <string>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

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

  boost::asio::awaitable<FunctionResponse> execute_tool(FunctionCall call);
  // The same call with its outcome (always set): what execute_tool answers is its text.
  boost::asio::awaitable<ToolResult> run_call(const FunctionCall& call);

 private:
  WindowInterface& ui_;
  boost::asio::any_io_executor workers_;
  const ToolTable* table_;
};

// Runs one tool synchronously with the same table (defaults, fallbacks, outcomes, window calls),
// for `ostrel call-tool`. Returns the result, its outcome always set.
ToolResult run_tool_once(const std::string& name, const ordered_json& args, WindowInterface& ui);
ToolResult run_tool_once(const std::string& name, const ordered_json& args, WindowInterface& ui,
                         const ToolTable& table);

}  // namespace ostrel
