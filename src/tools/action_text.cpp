/*
 * Builds the Turkish text that tells what a tool call is about to do, one function for each kind
 * of action. Argument text passes through visible_action_text before it is joined to the fixed
 * wording, so characters that would not show on screen appear as code point marks. The WhatsApp
 * text also looks up the contact, and is the one that may yield no text at all.
 */
#include "tools/action_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/text.h"
#include "tools/contacts.h"
#include "tools/tool_args.h"

namespace ostrel {

namespace {

// Decodes one UTF-8 character of valid text at `at`; returns its length.
std::size_t decode(std::string_view text, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // A sequence cut off at the end of the text is shortened, so no byte past the end is read.
  length = std::min(length, text.size() - at);
  // The lead byte gives its low bits and each later byte adds six: E2 80 8B gives 2, then 0x80,
  // then 0x200B.
  code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(i) & 0x3F);
  return length;
}

bool hidden(char32_t code) {
  // Line breaks and tabs stay as layout; a carriage return falls under the next test and is
  // marked.
  if (code == U'\n' || code == U'\t') return false;
  if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return true;  // control characters
  if (code == 0x061C || code == 0x180E || code == 0xFEFF || code == 0x00AD) return true;
  if (code >= 0x200B && code <= 0x200F) return true;  // zero-width marks, LRM, RLM
  if (code >= 0x202A && code <= 0x202E) return true;  // embeddings and overrides
  if (code >= 0x2060 && code <= 0x206F) return true;  // word joiner, isolates, invisible operators
  return false;
}

std::string action_arg(const ordered_json& args, std::string_view name) {
  return visible_action_text(text_arg(args, name));
}

}  // namespace

std::string visible_action_text(std::string_view raw) {
  // Repair comes first because decode() expects valid UTF-8.
  const std::string text = repair_utf8(raw);
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const std::size_t length = decode(text, at, code);
    if (hidden(code)) {
      // The highest code hidden() accepts is FEFF, so a mark takes eight characters and the
      // terminator.
      char mark[16];
      std::snprintf(mark, sizeof mark, "<U+%04X>", static_cast<unsigned>(code));
      shown += mark;
    } else {
      shown.append(text, at, length);
    }
    at += length;
  }
  return shown;
}

std::string shell_run_action(const ordered_json& args) {
  return "Komut çalıştırılacak:\n" + action_arg(args, "command");
}

std::string control_input_action(const ordered_json& args) {
  const auto actions = args.find("actions");
  // A missing or non-string value gives an empty script; get() would throw on another type.
  const std::string script = actions != args.end() && actions->is_string() ? actions->get<std::string>() : "";
  return "Klavye ve fare eylemleri:\n" + visible_action_text(script);
}

std::string edit_file_action(const ordered_json& args) {
  std::string mode = lower_neutral(trim(text_arg(args, "mode")));
  // An empty mode is shown as "replace", so the text always names one.
  if (mode.empty()) mode = "replace";
  std::string shown = "Dosya değiştirilecek: " + visible_action_text(trim(text_arg(args, "path"))) +
                      "\nKip: " + visible_action_text(mode) + "\n";
  // The anchor is shown for the two insert modes only.
  if (mode == "insert_after" || mode == "insert_before")
    shown += "Referans metin:\n" + action_arg(args, "anchor") + "\n";
  return shown + "İçerik:\n" + action_arg(args, "content");
}

std::optional<std::string> whatsapp_send_action(const ordered_json& args) {
  // Without send_now there is no action to describe.
  if (!flag_arg(args, "send_now", false)) return std::nullopt;
  // The recipient as the tool finds it: the number given, or the contact the name matches.
  std::string name = trim(text_arg(args, "recipient_name"));
  std::string number = trim(text_arg(args, "phone_number"));
  if (!number.empty()) {
    // A number that cannot be normalised stays as typed.
    if (std::optional<std::string> digits = normalize_phone(number)) number = "+" + *digits;
  } else if (!name.empty()) {
    // The contact is looked up only when no number was given. If its value cannot be normalised,
    // the number stays empty and the name stands alone.
    if (std::optional<ContactCandidate> contact = find_contact(name)) {
      if (std::optional<std::string> digits = normalize_phone(contact->value)) number = "+" + *digits;
      if (std::string found = trim(contact->display_name); !found.empty()) name = std::move(found);
    }
  }
  // Cleaned after the lookup, so a display name taken from the contacts is covered as well.
  name = visible_action_text(name);
  number = visible_action_text(number);
  const std::string to = name.empty() ? number : number.empty() ? name : name + " (" + number + ")";
  return "WhatsApp mesajı gönderilecek.\nKime: " + to + "\nMesaj:\n" + action_arg(args, "message");
}

}  // namespace ostrel
