// The shell runner family. Running a shell command.
#include "tools/registry/families.h"

#include "tools/action_text.h"
#include "tools/shell_runner.h"
#include "tools/tool_args.h"

namespace ostrel {

namespace {

constexpr std::string_view SHELL_RUN_DECLARATION = R"json(
    {
      "name": "shell_run",
      "description": "Windows veya macOS üzerinde yerel kabuk komutunu çalıştırır. Windows için cmd, macOS için bash/zsh kullanır.",
      "parameters": {
        "type": "OBJECT",
        "properties": {
          "command": {
            "type": "STRING",
            "description": "Çalıştırılacak kabuk komutu"
          }
        },
        "required": [
          "command"
        ]
      }
    }
    )json";

}  // namespace

ToolFamily shell_runner_tools() {
  return {
      {SHELL_RUN_DECLARATION,
       {ToolPlace::worker,
        [](const ordered_json& a) { return shell_run(text_arg(a, "command")); },
        fixed_text("Komut çalıştırıldı."),
        {},
        {},
        shell_run_action}},
  };
}

}  // namespace ostrel
