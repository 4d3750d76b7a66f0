/*
 * Checks the provider table that merges a built-in list with a user's providers.json, through both
 * its read and its write functions. The tests plant file contents at providers_path(), call
 * load_providers or add_provider, then compare the merged JSON or the exact bytes left on disk.
 * Member order is part of what is checked, so the expectations use ordered_json and keys_of.
 * Reading is lenient: content that can't be used falls back to the built-in table. Writing is
 * stricter, because it must keep hand-written data, set it aside in a copy or throw.
 */
#include "store/providers.h"

#include "store_fixture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::keys_of;
using testing::read_text;
using testing::write_text;

// SetUp creates the application folder but not its config subfolder, so a test can observe
// load_providers creating it.
class ProvidersTest : public testing::StoreTest {};

TEST_F(ProvidersTest, BuiltInTable) {
  struct Row {
    const char* key;
    const char* name;
    bool requires_api_key;
  };
  // The rows stand in table order, because the loop below pairs them with entries by position. A
  // provider inserted in the middle of the built-in table needs its row at the same place here.
  const Row rows[] = {
      {"openai", "OpenAI", true},
      {"anthropic", "Anthropic", true},
      {"google", "Google AI", true},
      {"cohere", "Cohere", true},
      {"mistral", "Mistral AI", true},
      {"deepseek", "DeepSeek", true},
      {"groq", "Groq", true},
      {"together", "Together AI", true},
      {"fireworks", "Fireworks AI", true},
      {"perplexity", "Perplexity AI", true},
      {"replicate", "Replicate", true},
      {"huggingface", "Hugging Face", true},
      {"azure", "Azure OpenAI", true},
      {"aws_bedrock", "AWS Bedrock", true},
      {"google_vertex", "Google Cloud Vertex AI", true},
      {"openrouter", "OpenRouter", true},
      {"local", "Local (Ollama)", false},
      {"local_lmstudio", "Local (LM Studio)", false},
      {"local_textgen", "Local (text-generation-webui)", false},
      {"local_llamacpp", "Local (llama.cpp)", false},
      {"novita", "Novita AI", true},
      {"deepinfra", "DeepInfra", true},
      {"anyscale", "Anyscale", true},
  };
  const ordered_json& table = default_providers();
  // This has to be an ASSERT: a longer table would otherwise push rows[index++] past the end of
  // the array.
  ASSERT_EQ(table.size(), std::size(rows));
  size_t index = 0;
  for (const auto& [key, entry] : table.items()) {
    const Row& row = rows[index++];
    EXPECT_EQ(key, row.key);
    EXPECT_EQ(entry["name"], row.name) << key;
    EXPECT_EQ(entry["requires_api_key"], row.requires_api_key) << key;
    // The vector comparison pins the order of the five members as well as their presence.
    EXPECT_EQ(keys_of(entry),
              (std::vector<std::string>{"name", "base_url", "description", "requires_api_key", "docs"}));
    const std::string base = entry["base_url"];
    // The four local entries are exempt because they use plain http on the loopback address; their
    // exact URLs are checked after the loop.
    if (row.requires_api_key) {
      EXPECT_EQ(base.rfind("https://", 0), 0u) << key;
    }
    EXPECT_FALSE(entry["description"].get<std::string>().empty()) << key;
    EXPECT_EQ(entry["docs"].get<std::string>().rfind("https://", 0), 0u) << key;
  }
  EXPECT_FALSE(table.contains("google_cloud"));
  EXPECT_EQ(table["local"]["base_url"], "http://127.0.0.1:11434");
  EXPECT_EQ(table["local_lmstudio"]["base_url"], "http://127.0.0.1:1234/v1");
  EXPECT_EQ(table["local_textgen"]["base_url"], "http://127.0.0.1:5000/v1");
  EXPECT_EQ(table["local_llamacpp"]["base_url"], "http://127.0.0.1:8080");
  EXPECT_EQ(table["openrouter"]["base_url"], "https://openrouter.ai/api/v1");
  // The braces in these three URLs are placeholders that stay unfilled in the table.
  EXPECT_EQ(table["azure"]["base_url"], "https://{resource}.openai.azure.com");
  EXPECT_EQ(table["aws_bedrock"]["base_url"], "https://bedrock-runtime.{region}.amazonaws.com");
  EXPECT_EQ(table["google_vertex"]["base_url"], "https://{region}-aiplatform.googleapis.com");
}

TEST_F(ProvidersTest, LoadCreatesTheFolderAndOverlaysUserEntries) {
  // With no user file yet, the result is exactly the built-in table. This call must come before
  // the folder check, since loading is what creates config.
  EXPECT_EQ(load_providers(), default_providers());
  EXPECT_TRUE(fs::is_directory(app_dir() / "config"));
  EXPECT_EQ(providers_path(), app_dir() / "config" / "providers.json");

  write_text(providers_path(), R"({
    "zz_mine": {"name": "Mine", "requires_api_key": false},
    "openai": {"name": "My OpenAI"},
    "broken": "just a text",
    "listy": [1, 2],
    "aa_other": {"name": "Other"}
  })");
  ordered_json merged = load_providers();
  EXPECT_EQ(merged["openai"], (ordered_json{{"name", "My OpenAI"}}));  // whole, no member-wise merge
  EXPECT_EQ(merged.begin().key(), "openai");                           // a replaced entry keeps its place
  EXPECT_FALSE(merged.contains("broken"));
  EXPECT_FALSE(merged.contains("listy"));
  // 23 built-ins plus zz_mine and aa_other make 25, so the additions sit at indexes 23 and 24.
  // Their names run against alphabetical order to show that the keys aren't sorted.
  std::vector<std::string> keys = keys_of(merged);
  ASSERT_EQ(keys.size(), 25u);
  EXPECT_EQ(keys[23], "zz_mine");  // added after the built-ins, in file order
  EXPECT_EQ(keys[24], "aa_other");
}

TEST_F(ProvidersTest, UnusableUserFilesLeaveTheBuiltIns) {
  // In turn: a list at the top level, JSON cut short, null, a bare string and an empty file. None
  // is an object at the top level, so none may change the table or make loading throw.
  for (const char* content : {"[{\"openai\": {\"name\": \"x\"}}]", "{\"openai\": ", "null", "\"text\"", ""}) {
    write_text(providers_path(), content);
    EXPECT_EQ(load_providers(), default_providers()) << content;
  }
}

TEST_F(ProvidersTest, AddProviderKeepsWhatLoadingIgnores) {
  // The "note" member isn't an object, so loading skips it, yet adding a provider must write it
  // back.
  write_text(providers_path(), R"({"note": "hand-written text", "mine": {"name": "Old"}})");
  ordered_json entry = {{"name", "Yerel Sunucum"},
                        {"base_url", "http://127.0.0.1:9999"},
                        {"description", "Manuel eklenen provider."},
                        {"requires_api_key", true},
                        {"docs", ""}};
  add_provider("mine", entry);
  add_provider("second", ordered_json{{"name", "İkinci"}});
  // Comparing the whole text fixes the two-space indent, the unescaped UTF-8 letters and the
  // absence of a final newline. "mine" is replaced where it stood and "second" goes to the end.
  EXPECT_EQ(read_text(providers_path()),
            "{\n"
            "  \"note\": \"hand-written text\",\n"
            "  \"mine\": {\n"
            "    \"name\": \"Yerel Sunucum\",\n"
            "    \"base_url\": \"http://127.0.0.1:9999\",\n"
            "    \"description\": \"Manuel eklenen provider.\",\n"
            "    \"requires_api_key\": true,\n"
            "    \"docs\": \"\"\n"
            "  },\n"
            "  \"second\": {\n"
            "    \"name\": \"İkinci\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(load_providers()["mine"], entry);
}

// Counts the copies by prefix, whatever follows the last dash. rfind with position 0 can match
// only at the start of the name, and each match adds 1 through the bool. The folder must exist, or
// the iterator throws.
size_t unreadable_copies(const fs::path& folder) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    count += entry.path().filename().string().rfind("providers.json.unreadable-", 0) == 0;
  }
  return count;
}

TEST_F(ProvidersTest, AddProviderStartsEmptyOrRefusesToReplaceAList) {
  // An empty file, null and an empty list hold no entries, so add_provider replaces them with a
  // new object and makes no copy.
  for (const char* content : {"", "null", "[]"}) {
    write_text(providers_path(), content);
    add_provider("mine", ordered_json{{"name", "Mine"}});
    EXPECT_EQ(ordered_json::parse(read_text(providers_path())), (ordered_json{{"mine", {{"name", "Mine"}}}}))
        << content;
  }
  EXPECT_EQ(unreadable_copies(providers_config_dir()), 0u);  // nothing there was worth keeping

  // A hand edit cut short starts a new file too, but what it held is kept beside it.
  const std::string broken = "{\"hand\": {\"name\": \"Elle eklenen\"},";
  write_text(providers_path(), broken);
  add_provider("mine", ordered_json{{"name", "Mine"}});
  EXPECT_EQ(ordered_json::parse(read_text(providers_path())), (ordered_json{{"mine", {{"name", "Mine"}}}}));
  // Asserted before the loop, which would pass without comparing anything if no copy existed.
  ASSERT_EQ(unreadable_copies(providers_config_dir()), 1u);
  for (const auto& entry : fs::directory_iterator(providers_config_dir())) {
    if (entry.path().filename() != "providers.json") {
      EXPECT_EQ(read_text(entry.path()), broken);
    }
  }

  // Unlike the empty list above, a list with content is valid JSON that can't take a named member.
  // The call throws and the file keeps its exact bytes.
  const std::string list = "[{\"name\": \"hand-made\"}]";
  write_text(providers_path(), list);
  EXPECT_THROW(add_provider("mine", ordered_json{{"name", "Mine"}}), std::runtime_error);
  EXPECT_EQ(read_text(providers_path()), list);
}

TEST_F(ProvidersTest, WriteFailuresReachTheCaller) {
  // The application folder now names a regular file, so no config folder can be created beneath it
  // and a write has nowhere to go.
  env_.set("OSTREL_APP_DIR", (temp_ / "plain-file").string());
  write_text(temp_ / "plain-file", "not a folder");
  EXPECT_EQ(load_providers(), default_providers());  // reads still answer
  EXPECT_THROW(save_user_providers(ordered_json::object()), std::runtime_error);
  EXPECT_THROW(add_provider("x", ordered_json::object()), std::runtime_error);
}

}  // namespace
}  // namespace ostrel
