#pragma once
// What the user is shown before an acting tool runs, while the confirmation setting is on: the
// exact action the call's arguments ask for. Pure functions, any thread.
#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

// The text with nothing hidden in it: invalid UTF-8 repaired; control characters other than
// line feed and tab, and the invisible and direction-changing marks (which can make a command
// read as another), written as "<U+XXXX>". Line feeds and tabs stay as they are.
std::string visible_action_text(std::string_view text);

// The actions of each acting tool for its call's arguments, read as the tool reads them.
std::string shell_run_action(const ordered_json& args);      // the command
std::string control_input_action(const ordered_json& args);  // the script
std::string edit_file_action(const ordered_json& args);      // the file, the mode, the anchor, the content
// The recipient (the number given, or the saved contact or phone book entry the name matches,
// as the tool finds it) and the message; nothing when the call only opens a draft (send_now
// false).
std::optional<std::string> whatsapp_send_action(const ordered_json& args);

}  // namespace ostrel
