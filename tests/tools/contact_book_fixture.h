#pragma once
// A private application folder (for the phone book) and data folder (for the memory document)
// per test, through OSTREL_APP_DIR and APPDATA.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tool_test_support.h"

namespace ostrel::testing {

class ContactBookTest : public ::testing::Test {
 protected:
  ContactBookTest()
      : app_dir_("OSTREL_APP_DIR", (dir_.path() / "app").string()),
        appdata_("APPDATA", (dir_.path() / "appdata").string()) {
    std::filesystem::create_directories(dir_.path() / "app" / "core");
  }

  std::filesystem::path phone_book_path() const { return dir_.path() / "app" / "memory" / "phone_book.json"; }
  std::filesystem::path memory_path() const {
    return dir_.path() / "appdata" / "OstrelAssistant" / "memory" / "memory.json";
  }

  void write_phone_book(const std::string& text) const { dir_.write("app/memory/phone_book.json", text); }
  void write_memory(const nlohmann::ordered_json& document) const {
    dir_.write("appdata/OstrelAssistant/memory/memory.json", document.dump(2));
  }
  // The stored whatsapp_contacts category, read straight from the file.
  nlohmann::ordered_json stored_contacts() const {
    const auto document = nlohmann::ordered_json::parse(read_text(memory_path()));
    return document.value("whatsapp_contacts", nlohmann::ordered_json::object());
  }

  TempDir dir_;
  ScopedEnv app_dir_;
  ScopedEnv appdata_;
};

}  // namespace ostrel::testing
