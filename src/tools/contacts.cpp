#include "tools/contacts.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/app_paths.h"
#include "platform/json_file.h"
#include "platform/text.h"
#include "store/memory_manager.h"

namespace fs = std::filesystem;

namespace ostrel {

namespace {

constexpr const char* EMPTY_NAME_MESSAGE = "Kişi adı boş olamaz.";
constexpr const char* NOTHING_FOUND_MESSAGE = "Heç bir WhatsApp əlaqəsi tapılmadı.";
constexpr const char* NO_NAME_TEXT = "(ad yoxdur)";
constexpr const char* NO_NUMBER_TEXT = "(nömrə yoxdur)";

fs::path phone_book_file() { return app_dir() / "memory" / "phone_book.json"; }

// A field read as text: a text as it is, a number in its JSON form; anything else is absent.
std::optional<std::string> text_of(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

// A missing field and one of an unusable type both give nothing, so the callers' fallback values
// cover the two cases alike.
std::optional<std::string> text_field(const ordered_json& entry, const char* name) {
  const auto found = entry.find(name);
  if (found == entry.end()) return std::nullopt;
  return text_of(*found);
}

// A list of texts, or one text standing for a list of one; elements of other types are skipped.
std::vector<std::string> texts_field(const ordered_json& entry, const char* name, bool skip_empty_single) {
  std::vector<std::string> texts;
  const auto found = entry.find(name);
  if (found == entry.end()) return texts;
  if (found->is_array()) {
    for (const ordered_json& element : *found) {
      if (std::optional<std::string> text = text_of(element)) texts.push_back(std::move(*text));
    }
  } else if (std::optional<std::string> text = text_of(*found)) {
    // Only a lone empty text can be dropped here; empty texts inside an array are kept whatever
    // the flag says.
    if (!(skip_empty_single && text->empty())) texts.push_back(std::move(*text));
  }
  return texts;
}

// Design note: only the fields the book uses are taken out of an entry, never a copy of the
// whole entry, so a hostile phone book with deeply nested extra fields costs nothing here.
ContactCandidate candidate_of(ContactSource source, const std::string& key, const ordered_json& entry) {
  ContactCandidate candidate;
  candidate.source = source;
  candidate.key = key;
  // The key stands in only when display_name is absent or not text or a number. A stored empty
  // name stays empty, and the listing handles that case itself.
  candidate.display_name = text_field(entry, "display_name").value_or(key);
  candidate.value = text_field(entry, "value").value_or("");
  candidate.numbers = texts_field(entry, "numbers", false);
  candidate.aliases = texts_field(entry, "aliases", true);
  return candidate;
}

void append_candidates(std::vector<ContactCandidate>& out, ContactSource source, const ordered_json& entries) {
  for (const auto& [key, entry] : entries.items()) {
    if (entry.is_object()) out.push_back(candidate_of(source, key, entry));
  }
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Runs of spaces produce no empty words. This matters to match_score, since an empty word is
// contained in every name and would count as a hit.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// The aliases of a comma-separated text: each part trimmed, empty parts dropped.
std::vector<std::string> parse_aliases(std::string_view text) {
  std::vector<std::string> aliases;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string alias = trim(text.substr(start, end - start));
    if (!alias.empty()) aliases.push_back(std::move(alias));
    start = end + 1;
  }
  return aliases;
}

// The folded name a stored contact entry stands for: its display name, or its key.
std::string stored_name(const std::string& key, const ordered_json& entry) {
  return fold_for_lookup(text_field(entry, "display_name").value_or(key));
}

// Design note: a key keeps only a-z and 0-9, so different people can share one (every name in
// non-Latin letters or emoji alone becomes "contact"). A save replaces the entry under its key
// only when that entry is the same name after folding ("Ece" and "ECE"); another person gets
// the next free key ("contact_2", "contact_3", ...), so a saved contact is never overwritten by
// somebody else. An entry that is not an object is left alone as well.
std::string key_for_save(const ordered_json& contacts, const std::string& base_key, const std::string& folded_name) {
  // The loop ends because the stored contacts are finite, so some number is free. If "contact"
  // belongs to another name and "contact_2" is unused, the result is "contact_2".
  for (std::size_t number = 1;; ++number) {
    const std::string key = number == 1 ? base_key : base_key + "_" + std::to_string(number);
    const auto found = contacts.find(key);
    if (found == contacts.end()) return key;
    if (found->is_object() && stored_name(key, *found) == folded_name) return key;
  }
}

}  // namespace

// Keeps the digits only and puts Turkey's country code 90 before national numbers: "0555 000 00
// 00" has 11 digits and a leading 0, "555 000 00 00" has 10, and both become "905550000000". Other
// lengths pass unchanged, so an international number keeps its own code and loses its plus sign.
std::optional<std::string> normalize_phone(std::string_view phone) {
  std::string digits;
  for (const char c : phone) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.size() == 11 && digits.front() == '0') {
    digits.replace(0, 1, "90");
  } else if (digits.size() == 10) {
    digits.insert(0, "90");
  }
  // The length is checked after the prefix is added, so the 8 to 15 range applies to the full
  // number.
  if (digits.size() < 8 || digits.size() > 15) return std::nullopt;
  return digits;
}

// Each run of other characters becomes one underscore, written only once another kept character
// follows. The key therefore never starts or ends with one: folded text "ali - can!" gives
// "ali_can".
std::string contact_key(std::string_view name) {
  const std::string folded = fold_for_lookup(name);
  std::string key;
  bool pending_separator = false;
  for (const char c : folded) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (pending_separator && !key.empty()) key.push_back('_');
      pending_separator = false;
      key.push_back(c);
    } else {
      pending_separator = true;
    }
  }
  return key.empty() ? "contact" : key;
}

// The result is an object in every case, so callers can iterate it or search it without checking
// its type.
ordered_json load_contacts() {
  const ordered_json document = load_memory();
  const auto found = document.find(WHATSAPP_CONTACTS_CATEGORY);
  if (found == document.end() || !found->is_object()) return ordered_json::object();
  return *found;
}

ordered_json load_phone_book() {
  const fs::path path = phone_book_file();
  std::error_code ec;
  // A regular file only: a FIFO would block the read, a device would never end.
  if (!fs::is_regular_file(path, ec)) return ordered_json::object();
  const std::uintmax_t size = fs::file_size(path, ec);
  // The size is checked before the file is read, so an oversized book is never loaded into memory.
  // It then counts as empty, and the WhatsApp contacts remain usable.
  if (ec || size > PHONE_BOOK_MAX_BYTES) return ordered_json::object();
  std::optional<ordered_json> book = read_json_file(path);
  if (!book || !book->is_object()) return ordered_json::object();
  return std::move(*book);
}

std::string_view source_name(ContactSource source) {
  return source == ContactSource::whatsapp ? "whatsapp" : "phone_book";
}

// WhatsApp entries must stay first: find_contact keeps the earlier of two equal scores, and the
// listing's stable sort keeps this order for equal names.
std::vector<ContactCandidate> contact_candidates() {
  std::vector<ContactCandidate> candidates;
  append_candidates(candidates, ContactSource::whatsapp, load_contacts());
  append_candidates(candidates, ContactSource::phone_book, load_phone_book());
  return candidates;
}

// The needle must already be folded; only the candidate is folded here. For the candidate "ali
// can", the needle "ali can" scores 300, "ali" 220, "can" 160, "can ali" 120 and "can veli" 100.
// The checks run from strongest to weakest, so the first hit is the highest score.
int match_score(std::string_view needle, std::string_view candidate_name) {
  const std::string candidate = fold_for_lookup(candidate_name);
  // An empty text is a prefix of every text, so without this check a blank name or alias would
  // score 220.
  if (candidate.empty() || needle.empty()) return 0;
  if (candidate == needle) return 300;
  if (starts_with(candidate, needle) || starts_with(needle, candidate)) return 220;
  if (contains(candidate, needle)) return 160;
  const std::vector<std::string> words = split_words(needle);
  const auto inside = [&](const std::string& word) { return contains(candidate, word); };
  // The emptiness check is needed because all_of is true for an empty list, which a needle made
  // only of spaces would produce.
  if (!words.empty() && std::all_of(words.begin(), words.end(), inside)) return 120;
  if (std::any_of(words.begin(), words.end(), inside)) return 100;
  return 0;
}

std::optional<ContactCandidate> find_contact(std::string_view recipient_name) {
  const std::string needle = fold_for_lookup(recipient_name);
  if (needle.empty()) return std::nullopt;
  std::optional<ContactCandidate> best;
  int best_score = 0;
  for (ContactCandidate& candidate : contact_candidates()) {
    // A contact is worth its best score over display name, key and aliases; the scores are not
    // added up.
    int score = std::max(match_score(needle, candidate.display_name), match_score(needle, candidate.key));
    for (const std::string& alias : candidate.aliases) score = std::max(score, match_score(needle, alias));
    // The strict comparison keeps the earliest of equal candidates and leaves the result empty
    // when every score is 0. Moving the candidate out is fine because its fields are not read
    // again in this pass.
    if (score > best_score) {
      best_score = score;
      best = std::move(candidate);
    }
  }
  return best;
}

ToolResult save_whatsapp_contact(const std::string& display_name, const std::string& phone_number,
                                 const std::string& aliases_text) {
  const std::string name = trim(display_name);
  if (name.empty()) return ToolResult::failed(EMPTY_NAME_MESSAGE);
  const std::optional<std::string> digits = normalize_phone(phone_number);
  if (!digits) return ToolResult::failed(PHONE_FORMAT_MESSAGE);
  const std::vector<std::string> aliases = parse_aliases(aliases_text);

  ordered_json entry = ordered_json::object();
  entry["value"] = "+" + *digits;
  entry["display_name"] = name;
  entry["aliases"] = aliases;
  const std::string base_key = contact_key(name);
  const std::string folded_name = fold_for_lookup(name);
  update_memory_with([&](const ordered_json& document) {
    static const ordered_json no_contacts = ordered_json::object();
    const auto found = document.find(WHATSAPP_CONTACTS_CATEGORY);
    const ordered_json& stored = found != document.end() && found->is_object() ? *found : no_contacts;
    ordered_json partial = ordered_json::object();
    partial[WHATSAPP_CONTACTS_CATEGORY][key_for_save(stored, base_key, folded_name)] = entry;
    return partial;
  });

  if (aliases.empty()) return ToolResult::done(name + " WhatsApp kişilerine kaydedildi.");
  return ToolResult::done(name + " WhatsApp kişilerine kaydedildi. Takma adlar: " + join(aliases, ", "));
}

ToolResult list_whatsapp_contacts(const std::string& query) {
  std::vector<ContactCandidate> candidates = contact_candidates();
  const std::string needle = fold_for_lookup(query);
  if (!needle.empty()) {
    std::erase_if(candidates, [&](const ContactCandidate& candidate) {
      return !contains(fold_for_lookup(candidate.display_name), needle) &&
             !contains(fold_for_lookup(candidate.key), needle) &&
             !contains(fold_for_lookup(join(candidate.aliases, " ")), needle);
    });
  }
  // Finding nobody is an answer too.
  if (candidates.empty()) return ToolResult::done(NOTHING_FOUND_MESSAGE);

  std::stable_sort(candidates.begin(), candidates.end(), [](const ContactCandidate& a, const ContactCandidate& b) {
    return a.display_name < b.display_name;
  });
  std::vector<std::string> lines;
  lines.reserve(candidates.size());
  for (const ContactCandidate& candidate : candidates) {
    std::string name = !candidate.display_name.empty() ? candidate.display_name
                       : !candidate.key.empty()        ? candidate.key
                                                       : NO_NAME_TEXT;
    std::string number = !candidate.value.empty() ? candidate.value : join(candidate.numbers, ", ");
    if (number.empty()) number = NO_NUMBER_TEXT;
    lines.push_back(name + " — " + number + " (" + std::string(source_name(candidate.source)) + ")");
  }
  return ToolResult::done(join(lines, "\n"));
}

}  // namespace ostrel
