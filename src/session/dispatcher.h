#pragma once
// Turns one function call of the model into one function response: defaults, conversions,
// fallbacks, failure markers, window state, panel focus and success sound.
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

 private:
  WindowInterface& ui_;
  boost::asio::any_io_executor workers_;
  const ToolTable* table_;
};

// Runs one tool synchronously with the same table (defaults, fallbacks, markers, window calls),
// for `ostrel call-tool`. Returns the result text.
std::string run_tool_once(const std::string& name, const ordered_json& args, WindowInterface& ui);
std::string run_tool_once(const std::string& name, const ordered_json& args, WindowInterface& ui,
                          const ToolTable& table);

}  // namespace ostrel
