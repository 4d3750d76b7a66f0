#pragma once
// Every store test runs against its own application folder and data folder, and with the
// Secret Service out of reach (the credential store then uses its file in the data folder), so
// no test ever touches the keyring of the person running the tests.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/temp_dir.h"

namespace ostrel::testing {

// The member names of an object, in stored order.
inline std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(app_dir());
    std::filesystem::create_directories(app_dir() / "core");
    env_.set("OSTREL_APP_DIR", app_dir().string());
    env_.set("APPDATA", appdata().string());
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (temp_ / "no-bus").string());
    env_.unset("DISPLAY");
  }

  std::filesystem::path app_dir() const { return temp_ / "app"; }
  std::filesystem::path appdata() const { return temp_ / "appdata"; }
  std::filesystem::path data_dir() const { return appdata() / "OstrelAssistant"; }

  TempDir temp_;
  ScopedEnv env_;
};

}  // namespace ostrel::testing
