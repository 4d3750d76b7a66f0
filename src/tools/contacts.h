#pragma once
// The WhatsApp contact book. Two sources: contacts the assistant saved, kept in the category
// "whatsapp_contacts" of the memory document, and the phone book memory/phone_book.json of the
// application folder, which the user supplies and the program only reads. Phone numbers are
// normalised to international digits, names are compared after lookup folding
// (fold_for_lookup, the same folding as the memory store's), and a spoken name finds the
// best-scoring entry.
//
// Nothing is cached: every lookup reads both sources again. Saving goes through the memory
// store's serialised update. Any thread (the tools run on the dispatcher's workers).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "tools/tool_result.h"

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

inline constexpr const char* WHATSAPP_CONTACTS_CATEGORY = "whatsapp_contacts";
inline constexpr const char* PHONE_FORMAT_MESSAGE = "Telefon numarası uluslararası formatta olmalı. Örn: +905551112233";
// A phone book file larger than this counts as empty (it is not read at all).
inline constexpr std::uintmax_t PHONE_BOOK_MAX_BYTES = std::uintmax_t{16} * 1024 * 1024;

// The digits of the number, international form, no plus sign: a Turkish national number
// (11 digits starting with 0, or 10 digits) gets the country code 90. Nothing when fewer
// than 8 or more than 15 digits remain; the caller answers PHONE_FORMAT_MESSAGE.
// "0555 111 22 33", "555 111 22 33", "+90 555 111 22 33" -> "905551112233".
std::optional<std::string> normalize_phone(std::string_view phone);

// The key a saved contact is stored under: the folded name with every run of characters other
// than a-z and 0-9 turned into one "_", no "_" at either end; "contact" when nothing is left.
// "Ahmet Yılmaz" -> "ahmet_yilmaz", "Çağrı Şahin" -> "cagri_sahin".
std::string contact_key(std::string_view name);

// The stored `whatsapp_contacts` object (empty when absent or not an object), and the phone
// book object (empty when the file is missing, not a regular file, too large, not JSON or not
// an object).
ordered_json load_contacts();
ordered_json load_phone_book();

enum class ContactSource { whatsapp, phone_book };
std::string_view source_name(ContactSource source);  // "whatsapp" or "phone_book"

// One entry of either source, as matching and listing see it. Fields of the wrong type count
// as absent; a number where a text belongs is read as its digits.
struct ContactCandidate {
  ContactSource source = ContactSource::whatsapp;
  std::string key;                   // the entry's key
  std::string display_name;          // the entry's `display_name`, or the key when it has none
  std::string value;                 // the entry's `value` (the phone number as written)
  std::vector<std::string> numbers;  // the entry's `numbers` (a single text is one number)
  std::vector<std::string> aliases;  // the entry's `aliases` (a single non-empty text is one alias)
};

// Every saved contact in stored order, then every phone book entry in file order; entries
// that are not objects are skipped.
std::vector<ContactCandidate> contact_candidates();

// How well a name fits the (already folded) needle, 0 to 300: 300 equal, 220 one begins with
// the other, 160 the needle inside the name, 120 every word of the needle inside it, 100 some
// word inside it, else 0. The name is folded here; an empty one scores 0.
int match_score(std::string_view needle, std::string_view candidate_name);

// The best candidate for a spoken name over its display name, key and aliases; the earlier
// candidate wins a tie (saved contacts before the phone book). Nothing when no name scores.
std::optional<ContactCandidate> find_contact(std::string_view recipient_name);

// The tools. save_whatsapp_contact takes the aliases as comma-separated text (failed for an
// empty name or a number that is no phone number); it throws when the memory document cannot
// be written (the dispatcher reports it). list_whatsapp_contacts is done, finding nobody too.
ToolResult save_whatsapp_contact(const std::string& display_name, const std::string& phone_number,
                                 const std::string& aliases = "");
ToolResult list_whatsapp_contacts(const std::string& query = "");

}  // namespace ostrel
