#pragma once
#include <string>
// The program's faces, chosen by main from the command line.

namespace ostrel {

// The HUD window with the session thread; `platforms` (when not empty) is the list of window
// system plugins the toolkit tries in order.
int run_gui(int argc, char** argv, const std::string& platforms);
int run_console(int argc, char** argv);    // ostrel --console: the session on a terminal
int run_call_tool(int argc, char** argv);  // ostrel call-tool NAME [ARGS_JSON]
int run_list_devices();                    // ostrel --list-devices: the audio devices by name

}  // namespace ostrel
