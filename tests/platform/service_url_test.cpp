// Service base addresses: the environment's override, and only encrypted or loopback ones.
#include <gtest/gtest.h>

#include "platform/http.h"
#include "platform/temp_dir.h"

namespace ostrel {
namespace {

TEST(ServiceBaseUrl, EnvironmentOverridesDefault) {
  testing::ScopedEnv env;
  // Unsetting first keeps a value from the machine's own environment out of the default case.
  env.unset("OSTREL_TEST_SERVICE_URL");
  EXPECT_EQ(service_base_url("OSTREL_TEST_SERVICE_URL", "https://api.example.org/v1/"), "https://api.example.org/v1");
  // A variable that is set but empty counts as not set, so the default is used.
  env.set("OSTREL_TEST_SERVICE_URL", "");
  EXPECT_EQ(service_base_url("OSTREL_TEST_SERVICE_URL", "https://api.example.org"), "https://api.example.org");
  env.set("OSTREL_TEST_SERVICE_URL", "http://127.0.0.1:4567//");
  EXPECT_EQ(service_base_url("OSTREL_TEST_SERVICE_URL", "https://api.example.org"), "http://127.0.0.1:4567");
}

TEST(ServiceBaseUrl, OverridesMustBeEncryptedUnlessLoopback) {
  struct Case {
    const char* value;
    const char* base;
  };
  const std::vector<Case> cases = {
      {"https://mirror.example.org/", "https://mirror.example.org"},
      {"HTTPS://Mirror.example.org", "HTTPS://Mirror.example.org"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:1/x", "http://localhost:1/x"},
      {"http://[::1]:99", "http://[::1]:99"},
      {"http://example.org", "https://default.example"},
      {"http://127.0.0.1.evil.org", "https://default.example"},
      {"http://localhost.evil.org", "https://default.example"},
      {"http://127.0.0.1@evil.org", "https://default.example"},
      {"ftp://127.0.0.1", "https://default.example"},
      {"https://a.org/ b", "https://default.example"},
      {"music://music.example", "https://default.example"},
  };
  testing::ScopedEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    env.set("OSTREL_TEST_SERVICE_URL", c.value);
    EXPECT_EQ(checked_service_base_url("OSTREL_TEST_SERVICE_URL", "https://default.example/"), c.base);
  }
  env.set("OSTREL_TEST_SERVICE_URL", "music://music.example");
  // The third argument admits one more scheme: the value refused in the table's last row is now
  // returned as it stands.
  EXPECT_EQ(checked_service_base_url("OSTREL_TEST_SERVICE_URL", "music://a", "music://"), "music://music.example");
}

}  // namespace
}  // namespace ostrel
