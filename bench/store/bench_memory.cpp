// Cost of the long-term memory at 0, 1,000, 10,000 and 100,000 conversation records: one
// update_memory (merge and atomic rewrite of memory.json; the parse is skipped while the file
// is the one this process wrote), one format_memory_for_prompt (the block built at every
// connection, which renders only the records that fit), and the whole block build of a
// connection's setup: memory_block_for_prompt, with the file already read once and cold
// (parsed again, as at start-up).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/json_file.h"
#include "platform/temp_dir.h"
#include "store/memory_manager.h"

namespace {

using ostrel::ordered_json;

ordered_json document_with(int records) {
  ordered_json document = ordered_json::object();
  document["identity"]["name"] = {{"value", "Çağrı"}};
  document["preferences"]["music"] = {{"value", "caz"}};
  document["whatsapp_contacts"]["ayse"] = {{"value", "+905321234567"}, {"display_name", "Ayşe"}, {"aliases", {"ayşe"}}};
  document["conversations"] = ordered_json::object();
  // Appended to the map's storage directly: its own insert looks for the key first, which
  // makes building 100,000 records take minutes.
  auto& conversations = static_cast<std::vector<std::pair<const std::string, ordered_json>>&>(
      document["conversations"].get_ref<ordered_json::object_t&>());
  conversations.reserve(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2025-03-%02dT%02d:%02d:%02d.%06d", 1 + i / 86400 % 28, i / 3600 % 24,
                  i / 60 % 60, i % 60, i);
    conversations.emplace_back(
        stamp, ordered_json{{"value",
                             {{"user", "Bugün hava nasıl olacak, şemsiye alayım mı?"},
                              {"assistant", "İstanbul'da bugün parçalı bulutlu, akşama doğru hafif yağmur bekleniyor."},
                              {"time", stamp}}}});
  }
  return document;
}

struct Folder {
  ostrel::testing::TempDir temp;
  ostrel::testing::ScopedEnv env;
  Folder() {
    env.set("APPDATA", temp.path().string());
    env.set("OSTREL_APP_DIR", temp.path().string());
  }
};

void BM_update_memory(benchmark::State& state) {
  Folder folder;
  ostrel::write_json_file(ostrel::memory_file(), document_with(static_cast<int>(state.range(0))), 2);
  ordered_json record = {
      {"conversations",
       {{"2026-01-01T00:00:00.000001",
         {{"value", {{"user", "selam"}, {"assistant", "merhaba"}, {"time", "2026-01-01T00:00:00.000001"}}}}}}}};
  ostrel::load_memory();  // the program has read its memory once before its first save
  for (auto _ : state) ostrel::update_memory(record);
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(ostrel::memory_file()));
}

void BM_format_memory_for_prompt(benchmark::State& state) {
  ordered_json document = document_with(static_cast<int>(state.range(0)));
  size_t length = 0;
  for (auto _ : state) {
    std::string block = ostrel::format_memory_for_prompt(document);
    length = block.size();
    benchmark::DoNotOptimize(block);
  }
  state.counters["block_bytes"] = static_cast<double>(length);
}

void BM_setup_memory_block(benchmark::State& state) {
  Folder folder;
  ostrel::write_json_file(ostrel::memory_file(), document_with(static_cast<int>(state.range(0))), 2);
  const bool cold = state.range(1) != 0;
  if (!cold) ostrel::memory_block_for_prompt();  // read once, as by the first connection
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      // A copy of the file under a new identity: read as at start-up.
      std::filesystem::copy_file(ostrel::memory_file(), ostrel::memory_file().string() + ".copy",
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::rename(ostrel::memory_file().string() + ".copy", ostrel::memory_file());
      state.ResumeTiming();
    }
    std::string block = ostrel::memory_block_for_prompt();
    benchmark::DoNotOptimize(block);
  }
}

BENCHMARK(BM_update_memory)->Arg(0)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_format_memory_for_prompt)->Arg(0)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_setup_memory_block)
    ->ArgNames({"records", "cold"})
    ->ArgsProduct({{0, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
