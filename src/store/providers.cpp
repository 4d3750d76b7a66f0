/*
 * Builds the built-in provider table once and overlays it with the entries of the user's JSON file
 * each time load_providers is called. The file holds only the user's own entries: add_provider
 * reads it, changes one key and hands the whole object to save_user_providers, so built-ins are
 * never copied into it. Loading ignores what it cannot use, while adding throws rather than
 * replace a non-empty value that is no object. The built-in table is shared by reference, and
 * load_providers works on a copy of it.
 */
#include "store/providers.h"

#include <stdexcept>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/console.h"
#include "platform/json_file.h"

namespace fs = std::filesystem;

namespace ostrel {

namespace {

// The fields keep this order in the result because ordered_json preserves insertion order. An
// entry written by the user is not passed through here, so it may lack any of these fields.
ordered_json provider(const char* name, const char* base_url, const char* description, bool requires_api_key,
                      const char* docs) {
  ordered_json entry = ordered_json::object();
  entry["name"] = name;
  entry["base_url"] = base_url;
  entry["description"] = description;
  entry["requires_api_key"] = requires_api_key;
  entry["docs"] = docs;
  return entry;
}

// The keys are what a user entry must repeat exactly to replace a built-in. The order of the
// assignments is the order in which callers iterate the table, so moving a line changes the order
// they see.
ordered_json build_default_providers() {
  ordered_json table = ordered_json::object();
  table["openai"] = provider("OpenAI", "https://api.openai.com/v1", "GPT models through the OpenAI API.", true,
                             "https://platform.openai.com/docs");
  table["anthropic"] = provider("Anthropic", "https://api.anthropic.com/v1", "Claude models through the Anthropic API.",
                                true, "https://docs.anthropic.com");
  table["google"] = provider("Google AI", "https://generativelanguage.googleapis.com/v1beta",
                             "Gemini models through Google AI Studio.", true, "https://ai.google.dev/gemini-api/docs");
  table["cohere"] = provider("Cohere", "https://api.cohere.com/v2", "Command models and embeddings from Cohere.", true,
                             "https://docs.cohere.com");
  table["mistral"] = provider("Mistral AI", "https://api.mistral.ai/v1", "Mistral and Mixtral models.", true,
                              "https://docs.mistral.ai");
  table["deepseek"] = provider("DeepSeek", "https://api.deepseek.com/v1", "DeepSeek chat and reasoning models.", true,
                               "https://api-docs.deepseek.com");
  table["groq"] = provider("Groq", "https://api.groq.com/openai/v1", "Fast inference of open models on Groq LPUs.",
                           true, "https://console.groq.com/docs");
  table["together"] = provider("Together AI", "https://api.together.xyz/v1", "Hosted open-source models.", true,
                               "https://docs.together.ai");
  table["fireworks"] = provider("Fireworks AI", "https://api.fireworks.ai/inference/v1",
                                "Hosted open models with fast inference.", true, "https://docs.fireworks.ai");
  table["perplexity"] = provider("Perplexity AI", "https://api.perplexity.ai", "Sonar models with web search.", true,
                                 "https://docs.perplexity.ai");
  table["replicate"] = provider("Replicate", "https://api.replicate.com/v1", "Run community models in the cloud.", true,
                                "https://replicate.com/docs");
  table["huggingface"] = provider("Hugging Face", "https://api-inference.huggingface.co",
                                  "Serverless inference for models on the Hugging Face Hub.", true,
                                  "https://huggingface.co/docs/api-inference");
  // The part in braces is stored literally, here and in the next two entries. Nothing in this
  // table fills it in, so such a base_url is a pattern and not yet an address to call.
  table["azure"] =
      provider("Azure OpenAI", "https://{resource}.openai.azure.com", "OpenAI models hosted in your Azure resource.",
               true, "https://learn.microsoft.com/azure/ai-services/openai/");
  table["aws_bedrock"] =
      provider("AWS Bedrock", "https://bedrock-runtime.{region}.amazonaws.com",
               "Foundation models through Amazon Bedrock.", true, "https://docs.aws.amazon.com/bedrock/");
  table["google_vertex"] =
      provider("Google Cloud Vertex AI", "https://{region}-aiplatform.googleapis.com",
               "Gemini and partner models on Google Cloud Vertex AI.", true, "https://cloud.google.com/vertex-ai/docs");
  table["openrouter"] = provider("OpenRouter", "https://openrouter.ai/api/v1", "One API for many model providers.",
                                 true, "https://openrouter.ai/docs");
  // The local servers are the entries with requires_api_key false; their addresses are loopback
  // ones with a fixed port, so a server on another port needs a user entry under the same key.
  table["local"] = provider("Local (Ollama)", "http://127.0.0.1:11434", "Models served locally by Ollama.", false,
                            "https://github.com/ollama/ollama/blob/main/docs/api.md");
  table["local_lmstudio"] =
      provider("Local (LM Studio)", "http://127.0.0.1:1234/v1", "The OpenAI-compatible local server of LM Studio.",
               false, "https://lmstudio.ai/docs");
  table["local_textgen"] = provider("Local (text-generation-webui)", "http://127.0.0.1:5000/v1",
                                    "The OpenAI-compatible API of text-generation-webui.", false,
                                    "https://github.com/oobabooga/text-generation-webui/wiki");
  table["local_llamacpp"] = provider("Local (llama.cpp)", "http://127.0.0.1:8080", "The llama.cpp HTTP server.", false,
                                     "https://github.com/ggerganov/llama.cpp/tree/master/examples/server");
  table["novita"] = provider("Novita AI", "https://api.novita.ai/v3/openai", "Hosted open models on Novita AI.", true,
                             "https://novita.ai/docs");
  table["deepinfra"] = provider("DeepInfra", "https://api.deepinfra.com/v1/openai", "Hosted open models on DeepInfra.",
                                true, "https://deepinfra.com/docs");
  table["anyscale"] = provider("Anyscale", "https://api.endpoints.anyscale.com/v1",
                               "Open models on Anyscale Endpoints.", true, "https://docs.anyscale.com");
  return table;
}

// Every operation starts here, reads included. A folder that cannot be made is no failure for a
// read (the read then finds no file); writes report it themselves.
void ensure_config_dir() {
  // The error code overload keeps a failure from throwing, and ec is dropped on purpose. An
  // existing folder is no error either, so repeated calls cost little.
  std::error_code ec;
  fs::create_directories(providers_config_dir(), ec);
}

// Content that counts as "nothing stored yet": null, "", [], 0, false.
bool is_empty_value(const ordered_json& value) {
  // Objects are not tested and give false, even {}; add_provider handles objects before it asks.
  // The number test compares by value, so 0 and 0.0 both count as empty.
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_array()) return value.empty();
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value == 0;
  return false;
}

}  // namespace

fs::path providers_config_dir() { return app_dir() / "config"; }
fs::path providers_path() { return providers_config_dir() / "providers.json"; }

// The local static is built on the first call, and the language makes that initialisation happen
// once even when threads race. The reference stays valid until the program's static objects are
// destroyed.
const ordered_json& default_providers() {
  static const ordered_json table = build_default_providers();
  return table;
}

ordered_json load_providers() {
  ensure_config_dir();
  ordered_json merged = default_providers();
  std::optional<ordered_json> user = read_json_file(providers_path());
  if (user && user->is_object()) {
    for (const auto& [key, entry] : user->items()) {
      // A user entry replaces the built-in one whole; texts, lists and the like are ignored.
      if (entry.is_object()) merged[key] = entry;
    }
  }
  return merged;
}

// Starts from the user's file and not from load_providers, whose result would write all the
// built-ins into the file and hide later changes to them. Failures of the final write reach the
// caller.
void add_provider(const std::string& key, const ordered_json& entry) {
  ensure_config_dir();
  // This empty object is also what remains when the file holds an empty value such as [] or null:
  // none of the branches below applies, and the file is rewritten as an object with the one new
  // entry.
  ordered_json user = ordered_json::object();
  std::optional<ordered_json> stored = read_json_file(providers_path());
  if (stored && stored->is_object()) {
    user = std::move(*stored);  // entries that loading ignores (texts) stay in the file
  } else if (stored && !is_empty_value(*stored)) {
    // A list or another value is not ours to replace: the user wrote it by hand.
    throw std::runtime_error(providers_path().string() +
                             " does not hold a JSON object; fix or remove it before adding a provider");
  } else if (!stored) {
    // Not JSON at all (a hand edit cut short): the new file starts empty, the old one is kept.
    if (std::optional<fs::path> kept = keep_unreadable_copy(providers_path())) {
      // Printed only when a path came back, so a run that kept no copy stays silent and simply
      // begins a new file.
      console_line("[Providers] ⚠️ providers.json okunamadi; eski hali saklandi: " + kept->string());
    }
  }
  // An existing entry under this key is replaced whole. The value is stored as given, but
  // load_providers picks up objects only, so callers should pass an object.
  user[key] = entry;
  save_user_providers(user);
}

// Replaces the file's content with exactly these entries. Callers must pass the complete user map,
// since a key left out here is gone from the file.
void save_user_providers(const ordered_json& user_entries) {
  ensure_config_dir();
  write_json_file(providers_path(), user_entries, 2);
}

}  // namespace ostrel
