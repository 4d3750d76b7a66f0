// Cost of the long-term memory at 1,000, 10,000, 100,000 and 1,000,000 recorded exchanges:
//   save        one save_memory (a fact merged, memory.json rewritten with its window)
//   turn_end    one turn-end record (appended to the history; now and then the file's window
//               is brought up to date, which the mean includes)
//   start       a new process until its first connection's setup is built (memory read, block
//               rendered, prompt and tool declarations), with the child's RSS at that moment
//   delete_miss a delete_memory whose words match nothing (the whole history searched)
//   migration   the first start after an upgrade: an older release's memory.json of that many
//               records read as a stream and moved into the history (1k to 100k)
// The histories are generated once into bench-data/ beside this binary and reused (1M takes
// about a minute to generate); OSTREL_BENCH_MEMORY_MAX=100000 leaves the 1M size out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/console.h"
#include "platform/temp_dir.h"
#include "session/session_config.h"
#include "store/history_db.h"
#include "store/memory_files.h"
#include "store/memory_manager.h"

namespace fs = std::filesystem;
using ostrel::ordered_json;

namespace {

constexpr size_t SIDE_CHARS = 200;
constexpr long SIZES[] = {1000, 10000, 100000, 1000000};

long max_size() {
  const char* max = std::getenv("OSTREL_BENCH_MEMORY_MAX");
  return max ? std::atol(max) : 1000000;
}

fs::path bench_data() { return fs::canonical("/proc/self/exe").parent_path() / "bench-data"; }

// The data folder holding `records` exchanges in its history and a memory.json with facts,
// contacts and the window, made once.
fs::path data_folder(long records) {
  const fs::path folder = bench_data() / ("memory-" + std::to_string(records));
  const fs::path done = folder / "complete";
  ::setenv("APPDATA", folder.string().c_str(), 1);
  if (fs::exists(done)) return folder;
  fs::remove_all(folder);
  ostrel::history_close();
  std::cerr << "bench_memory: generating " << records << " exchanges in " << folder << "\n";
  for (long from = 0; from < records; from += 50000) {
    ostrel::HistoryTransaction transaction;
    for (long i = from; i < std::min(records, from + 50000); ++i) {
      const std::string time = ostrel::testing::record_time(i);
      ordered_json entry = {{"value",
                             {{"user", ostrel::testing::record_user(i, SIDE_CHARS)},
                              {"assistant", ostrel::testing::record_assistant(i, SIDE_CHARS)},
                              {"time", time}}}};
      transaction.put(time, entry, ostrel::OnExisting::replace, "bench");
    }
    transaction.commit();
  }
  ostrel::update_memory(ordered_json::parse(R"({
    "identity": {"name": {"value": "Çağrı"}, "city": {"value": "İzmir"}},
    "notes": {"wifi": {"value": "şifre 1234"}},
    "whatsapp_contacts": {"ayse": {"value": "+905321234567", "display_name": "Ayşe Yılmaz", "aliases": ["ayşe"]}}})"));
  std::ofstream(done) << records << "\n";
  return folder;
}

void BM_save(benchmark::State& state) {
  data_folder(state.range(0));
  int n = 0;
  for (auto _ : state) {
    ostrel::update_memory(ordered_json{{"notes", {{"bench", {{"value", "kayıt " + std::to_string(n++)}}}}}});
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(ostrel::memory_file()));
}

void BM_turn_end(benchmark::State& state) {
  data_folder(state.range(0));
  std::vector<std::string> added;
  long n = 0;
  for (auto _ : state) {
    const std::string time = ostrel::testing::record_time(state.range(0) + 10 + n++);
    ostrel::record_conversation(
        {time, ostrel::testing::record_user(n, SIDE_CHARS), ostrel::testing::record_assistant(n, SIDE_CHARS), "bench"});
    added.push_back(time);
  }
  // The generated history stays as it was for the next run.
  for (const std::string& time : added) ostrel::history_erase(time);
  ostrel::update_memory(ordered_json{{"notes", {{"bench", {{"value", "son"}}}}}});  // the window without them
}

// delete_memory with words no fact holds: every record of the history is searched, newest first.
void BM_delete_memory_miss(benchmark::State& state) {
  data_folder(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ostrel::delete_memory("", "", "zzqx bulunmayan kelime"));
}

// The child: builds the first connection's setup and reports how long that took since exec and
// its RSS then.
int start_child(long records) {
  const auto started = std::chrono::steady_clock::now();
  ostrel::console_to_stderr(true);
  ::setenv("APPDATA", (bench_data() / ("memory-" + std::to_string(records))).string().c_str(), 1);
  ostrel::SessionSetup setup = ostrel::build_session_setup();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  long rss_kb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss_kb = std::atol(line.c_str() + 6);
  }
  std::cout << ms << " " << rss_kb << " " << setup.system_instruction.size() << std::endl;
  return 0;
}

void BM_start(benchmark::State& state) {
  const long records = state.range(0);
  data_folder(records);
  ostrel::history_close();
  double rss_mb = 0;
  double in_child_ms = 0;
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::abort();
    const auto spawned = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDERR_FILENO);
      ::close(pipe_fds[0]);
      const std::string self = fs::canonical("/proc/self/exe").string();
      const std::string size = std::to_string(records);
      ::execl(self.c_str(), self.c_str(), "--start-child", size.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(pipe_fds[1]);
    std::string reply;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
      reply.append(buffer, static_cast<size_t>(got));
      if (reply.find('\n') != std::string::npos) break;
    }
    const auto answered = std::chrono::steady_clock::now();
    ::close(pipe_fds[0]);
    waitpid(child, nullptr, 0);
    state.SetIterationTime(std::chrono::duration<double>(answered - spawned).count());
    double ms = 0;
    long rss_kb = 0;
    std::sscanf(reply.c_str(), "%lf %ld", &ms, &rss_kb);
    in_child_ms = ms;
    rss_mb = static_cast<double>(rss_kb) / 1024.0;
  }
  state.counters["rss_mb"] = rss_mb;
  state.counters["setup_in_child_ms"] = in_child_ms;
}

void BM_migration(benchmark::State& state) {
  const long records = state.range(0);
  ostrel::testing::TempDir source_folder(ostrel::testing::memory_backed_temp_root());
  const fs::path source = source_folder / "memory.json";
  const std::uintmax_t bytes = ostrel::testing::write_memory_file(source, {records, SIDE_CHARS});
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ostrel::history_close();
    const fs::path folder = source_folder / ("run" + std::to_string(run++));
    ::setenv("APPDATA", folder.string().c_str(), 1);
    fs::create_directories(ostrel::memory_file().parent_path());
    fs::copy_file(source, ostrel::memory_file());
    state.ResumeTiming();
    benchmark::DoNotOptimize(ostrel::memory_block_for_prompt());
    state.PauseTiming();
    ostrel::history_close();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.counters["old_file_mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void sizes(benchmark::internal::Benchmark* bench) {
  for (long size : SIZES) {
    if (size <= max_size()) bench->Arg(size);
  }
}

}  // namespace

BENCHMARK(BM_save)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_turn_end)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_delete_memory_miss)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_start)->Apply(sizes)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_migration)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  ostrel::testing::ScopedEnv env;
  env.set("OSTREL_APP_DIR", (fs::canonical("/proc/self/exe").parent_path()).string());
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  if (argc == 3 && std::string(argv[1]) == "--start-child") return start_child(std::atol(argv[2]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
