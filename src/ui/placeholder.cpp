// The window library's sources replace this file.
namespace ostrel::ui_placeholder {}
