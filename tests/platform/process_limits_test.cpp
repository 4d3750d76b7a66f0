// Output bounds and the end of a command's process group.
#include <csignal>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_probe.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::process_gone;
using testing::wait_until_gone;

TEST(ProcessOutputLimit, KeepsTheFirstBytesOfEachStreamAndDrainsTheRest) {
  // 100 MB on standard output: the child must run to its end (the pipe is drained, not left
  // full) while only the first bytes are kept. Standard error has its own bound.
  ProcessOptions options;
  options.output_limit = 4096;
  options.timeout = 60s;
  ProcessResult result = run_process(
      {"sh", "-c",
       "printf head; head -c 100000000 /dev/zero; printf 'err-start' >&2; head -c 9000 /dev/zero >&2; exit 3"},
      options);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_TRUE(result.output_truncated);
  ASSERT_EQ(result.out.size(), 4096u);
  EXPECT_EQ(result.out.substr(0, 4), "head");
  ASSERT_EQ(result.err.size(), 4096u);
  EXPECT_EQ(result.err.substr(0, 9), "err-start");
}

TEST(ProcessOutputLimit, OutputWithinTheLimitIsWholeAndUnmarked) {
  ProcessOptions options;
  options.output_limit = 6;
  ProcessResult result = run_process({"sh", "-c", "printf 123456; printf ab >&2"}, options);
  EXPECT_EQ(result.out, "123456");
  EXPECT_EQ(result.err, "ab");
  EXPECT_FALSE(result.output_truncated);
}

TEST(ProcessGroupEnd, WhatTheCommandLeftRunningEndsWithItOnlyWhenAsked) {
  struct Case {
    bool end_group_on_exit;
    bool left_running;
  };
  for (const Case& c : {Case{true, false}, Case{false, true}}) {
    ProcessOptions options;
    options.new_process_group = true;
    options.end_group_on_exit = c.end_group_on_exit;
    options.timeout = 20s;
    // The background sleep closes its copy of the output so the call returns at once.
    ProcessResult result = run_process({"sh", "-c", "sleep 100 >/dev/null 2>&1 & echo $!"}, options);
    ASSERT_TRUE(result.ok()) << result.error;
    const long sleeper = std::stol(result.out);
    if (c.left_running) {
      EXPECT_FALSE(process_gone(sleeper));
      ::kill(static_cast<pid_t>(sleeper), SIGKILL);
    } else {
      EXPECT_TRUE(wait_until_gone(sleeper)) << "background process " << sleeper << " outlived its command";
    }
  }
}

}  // namespace
}  // namespace ostrel
