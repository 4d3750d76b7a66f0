#pragma once
// Memory files of real shapes and sizes, written as an older release wrote them (every
// exchange in memory.json), for the history tests and the memory benchmark.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::testing {

// The key (and time) of record `i`: ten minutes apart from 2024-01-01 on, in the store's form.
inline std::string record_time(long i) {
  std::time_t when = 1704067200 + static_cast<std::time_t>(i) * 600;
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, 100000 + i % 900000);
  return text;
}

// Both sides of record `i`, about `side_chars` characters each, with Turkish letters, quotes
// and line breaks, and a number naming the record.
inline std::string record_user(long i, size_t side_chars) {
  std::string text = "Soru " + std::to_string(i) + ": Çağrı'nın \"ışık\" ayarı\nnasıl? ";
  while (text.size() < side_chars) text += "Şu öğleden sonra İzmir'e gideceğim; hava güzel mi? ";
  return text;
}
inline std::string record_assistant(long i, size_t side_chars) {
  std::string text = "Yanıt " + std::to_string(i) + ": ";
  while (text.size() < side_chars) text += "Evet, İzmir'de güneşli ve ılık bir gün bekleniyor; şemsiye gerekmez. ";
  return text;
}

struct MemoryFileShape {
  long records = 0;
  size_t side_chars = 200;
  size_t note_chars = 0;  // one note of this size besides the usual facts
};

// Writes the file as the older release's writer did (2-space indentation, non-ASCII kept).
// Returns its size in bytes.
inline std::uintmax_t write_memory_file(const std::filesystem::path& path, const MemoryFileShape& shape) {
  using nlohmann::ordered_json;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto text = [](const std::string& value) { return ordered_json(value).dump(-1, ' ', false); };
  out << "{\n  \"identity\": {\n    \"name\": {\n      \"value\": \"Çağrı\"\n    },\n"
      << "    \"city\": {\n      \"value\": \"İzmir\"\n    }\n  },\n"
      << "  \"notes\": {\n    \"wifi\": {\n      \"value\": \"şifre 1234\"\n    }";
  if (shape.note_chars > 0)
    out << ",\n    \"big\": {\n      \"value\": " << text(std::string(shape.note_chars, 'n')) << "\n    }";
  out << "\n  },\n  \"conversations\": {";
  for (long i = 0; i < shape.records; ++i) {
    const std::string time = record_time(i);
    out << (i ? ",\n" : "\n") << "    " << text(time)
        << ": {\n      \"value\": {\n        \"user\": " << text(record_user(i, shape.side_chars))
        << ",\n        \"assistant\": " << text(record_assistant(i, shape.side_chars))
        << ",\n        \"time\": " << text(time) << "\n      }\n    }";
  }
  out << (shape.records ? "\n  },\n" : "},\n")
      << "  \"whatsapp_contacts\": {\n    \"ayse\": {\n      \"value\": \"+905321234567\",\n"
      << "      \"display_name\": \"Ayşe Yılmaz\",\n      \"aliases\": [\n        \"ayşe\"\n      ]\n    }\n  }\n}";
  out.close();
  return std::filesystem::file_size(path);
}

}  // namespace ostrel::testing
