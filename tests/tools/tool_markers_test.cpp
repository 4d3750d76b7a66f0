// Small readings of outside text as tables: the first video id of a results page and the words
// that mark a helper's permission failure.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/browser_control.h"
#include "tools/helper_bridge.h"

namespace ostrel {
namespace {

// Holds text scanners to fixed answers: an id finder must return the first well-formed id in page
// order, and two predicates must recognise a refused permission in a helper's output.
TEST(FindVideoId, PageOrderAndExactShape) {
  struct Case {
    const char* page;
    std::optional<std::string> id;
  };
  // An id is 11 characters closed by a quote: 10 or 12 give nothing. A malformed first id is
  // passed over, so the scan goes on to the B id.
  const std::vector<Case> cases = {
      {R"("videoId":"AAAAAAAAAAA" "videoId":"BBBBBBBBBBB")", "AAAAAAAAAAA"},
      {R"("videoId":"AAAA.AAAAAA" "videoId":"BBBBBBBBBBB")", "BBBBBBBBBBB"},
      {R"("videoId":"AAAAAAAAAAAA")", std::nullopt},
      {R"("videoId":"AAAAAAAAAA")", std::nullopt},
      {R"("videoId" : "AAAAAAAAAAA")", std::nullopt},
      {R"(videoId:"AAAAAAAAAAA")", std::nullopt},
      {R"("videoId":"AAAAAAAAAAA)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(find_video_id(c.page), c.id);
  }
}

// The predicates differ: "not authorized" counts as a run failure but not as a detail.
TEST(HelperPermissionMarkers, RunFailuresAndDetails) {
  EXPECT_TRUE(is_permission_failure("Error: PERMISSION_DENIED by TCC"));
  EXPECT_TRUE(is_permission_failure("Not Authorized to send Apple events"));
  EXPECT_TRUE(is_permission_failure("execution error: (mach error 4099)"));
  EXPECT_FALSE(is_permission_failure("permission missing"));
  EXPECT_TRUE(is_permission_detail("Calendar Permission was not granted"));
  EXPECT_TRUE(is_permission_detail("MACH ERROR 4099"));
  EXPECT_FALSE(is_permission_detail("not authorized"));
}

}  // namespace
}  // namespace ostrel
