#include <cstring>

#include "app/app_modes.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--console") == 0) return ostrel::run_console(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "call-tool") == 0) return ostrel::run_call_tool(argc, argv);
  return ostrel::run_gui(argc, argv);
}
