#pragma once
// `ostrel call-tool NAME [ARGS_JSON]`: one tool through the dispatcher, without a connection.
// The result text alone goes to standard output; console diagnostics and the window's lines
// (state, log, debug, focus, sound) go to standard error. Call from the main thread.
#include <string>
#include <vector>

namespace ostrel {

// `arguments` are the words after "call-tool". Returns the exit status: 1 when the tool failed
// (an unknown name included), 0 for any other answer (done, not supported here, refused, asked),
// 2 for a missing name or ARGS_JSON that is not a JSON object.
int call_tool_main(const std::vector<std::string>& arguments);

}  // namespace ostrel
