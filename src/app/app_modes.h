#pragma once
// The program's faces, chosen by main from the command line.

namespace ostrel {

int run_gui(int argc, char** argv);        // the HUD window with the session thread
int run_console(int argc, char** argv);    // ostrel --console: the session on a terminal
int run_call_tool(int argc, char** argv);  // ostrel call-tool NAME [ARGS_JSON]

}  // namespace ostrel
