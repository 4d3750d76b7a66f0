#pragma once
// The registry of AI API providers: 23 built-ins overlaid by the user's config/providers.json
// of the application folder. Reads never fail outward; write failures throw. Any thread.
#include <filesystem>
#include <string>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

std::filesystem::path providers_config_dir();  // app_dir() / "config"
std::filesystem::path providers_path();        // providers_config_dir() / "providers.json"

const ordered_json& default_providers();  // DEFAULT_PROVIDERS in their order

ordered_json load_providers();  // the merged map key -> entry
void add_provider(const std::string& key, const ordered_json& entry);
void save_user_providers(const ordered_json& user_entries);

}  // namespace ostrel
