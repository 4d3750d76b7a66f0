#include "tools/conversation_recall.h"

#include <optional>
#include <regex>

#include "platform/text.h"
#include "store/memory_manager.h"

namespace ostrel {

namespace {

// An ISO date or date and time as the records write theirs (local time, no zone); a zone given
// is dropped, since the records carry none. Nothing for anything else.
std::optional<std::string> record_time_bound(const std::string& text, bool end_of_span) {
  static const std::regex DATE(
      R"(^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2}(?:\.\d{1,6})?)?))?(?:Z|[+-]\d{2}:?\d{2})?$)");
  std::smatch parts;
  if (!std::regex_match(text, parts, DATE)) return std::nullopt;
  std::string bound = parts[1].str();
  if (parts[2].matched) {
    bound += "T" + parts[2].str();
    // An end takes in the whole of its last unit: "09:15" the minute, "09:15:02" the second,
    // "09:15:02.1" the tenth; the records carry microseconds.
    if (end_of_span) {
      if (parts[2].length() == 5) bound += ":59";
      if (bound.find('.') == std::string::npos) bound += ".";
      bound.append(std::size_t{6} - (bound.size() - bound.find('.') - 1), '9');
    }
  } else if (end_of_span) {
    bound += "T23:59:59.999999";
  }
  return bound;
}

std::string cut(const std::string& text) {
  const std::string flat = trim(text);
  if (utf8_length(flat) <= RECALL_SIDE_CHARS) return flat;
  return std::string(utf8_prefix(flat, RECALL_SIDE_CHARS)) + "…";
}

// "2025-03-04T09:15:02.123456" -> "2025-03-04 09:15".
std::string shown_date(const std::string& time) {
  if (time.size() >= 16 && time[10] == 'T') return time.substr(0, 10) + " " + time.substr(11, 5);
  return time;
}

}  // namespace

ToolResult recall_conversations(const std::string& query_arg, const std::string& from_arg, const std::string& to_arg) {
  const std::string query = trim(query_arg);
  if (query.empty()) return ToolResult::failed("Arama sorgusu belirtilmedi.");
  const std::string from_iso = trim(from_arg);
  const std::string to_iso = trim(to_arg);
  std::optional<std::string> from = from_iso.empty() ? std::string() : record_time_bound(from_iso, false);
  if (!from) return ToolResult::failed("Tarih anlasilamadi: " + from_iso + " (ornek: 2025-03-04)");
  std::optional<std::string> to = to_iso.empty() ? std::string() : record_time_bound(to_iso, true);
  if (!to) return ToolResult::failed("Tarih anlasilamadi: " + to_iso + " (ornek: 2025-03-04)");

  const std::vector<HistoryRecord> found = search_conversations(query, *from, *to, RECALL_MAX_RESULTS);
  if (found.empty()) return ToolResult::done("Bu konuda eski bir konuşma bulamadım.");
  std::string answer = "Eski konuşmalardan bulunanlar (en uygun önce):";
  for (const HistoryRecord& record : found) {
    answer +=
        "\n- " + shown_date(record.time) + " | Kullanıcı: " + cut(record.user) + " | OSTREL: " + cut(record.assistant);
  }
  return ToolResult::done(std::move(answer));
}

}  // namespace ostrel
