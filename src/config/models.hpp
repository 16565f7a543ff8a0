#pragma once
// The model catalogue, models.yaml in the data directory: the providers and their models, the agent
// command-line programs, the default model with its fallbacks, per-task and per-lane routing and model
// aliases. A catalogue compiled into the program stands in for the file while it is missing or broken.
//
// A model reference is "provider/model" (the provider part ends at the first "/") or a bare provider id,
// which stands for that provider's default model.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/yaml.hpp"

namespace vexo::config::models {

// The keys of a record that this program does not read, with their values as the file holds them, so that
// a save writes them back. Two sets are equal when their keys and values are (positions in the file aside).
struct OtherKeys {
  std::vector<std::pair<std::string, common::yaml::Node>> entries{};
  bool operator==(const OtherKeys& other) const;
};

// The default model and the models tried in order when it fails.
struct Defaults {
  std::string primary{};
  std::vector<std::string> fallbacks{};
  OtherKeys other_keys{};  // kept as read
  bool operator==(const Defaults&) const = default;
};

// The model per task kind, and per task kind the models tried in order after it.
struct TaskRouting {
  std::string vision{};
  std::string audio{};
  std::string reasoning{};
  std::string code{};
  std::string general{};
  std::map<std::string, std::vector<std::string>> fallbacks{};
  OtherKeys other_keys{};  // kept as read
  bool operator==(const TaskRouting&) const = default;
};

// The model per work lane.
struct LaneRouting {
  std::string heartbeat{};
  std::string events{};
  std::string comm{};
  std::string subagent{};
  OtherKeys other_keys{};  // kept as read
  bool operator==(const LaneRouting&) const = default;
};

// An alternative name for a model.
struct ModelAlias {
  std::string alias{};
  std::string model_id{};  // key "modelId"
  OtherKeys other_keys{};  // kept as read
  bool operator==(const ModelAlias&) const = default;
};

// Prices per million tokens.
struct ModelPricing {
  double input = 0;
  double output = 0;
  double cached_input = 0;  // key "cachedInput"
  OtherKeys other_keys{};   // kept as read
  bool operator==(const ModelPricing&) const = default;
};

// One model of an API provider.
struct ModelDef {
  std::string id{};                 // required in the file
  std::string display_name{};       // key "displayName"
  std::int64_t context_window = 0;  // key "contextWindow", tokens
  std::optional<ModelPricing> pricing{};
  std::vector<std::string> capabilities{};  // vision, tools, streaming, code, reasoning, thinking, embeddings
  std::vector<std::string> kind{};          // e.g. fast, smart, code
  bool preferred = false;
  std::optional<bool> active{};  // absent counts as active at start-up
  OtherKeys other_keys{};        // kept as read
  bool operator==(const ModelDef&) const = default;
};

// One agent command-line program that can act as a provider.
struct CliProviderDef {
  std::string id{};            // required in the file
  std::string display_name{};  // key "displayName"
  std::string command{};       // the program's name on PATH
  std::string install_hint{};  // key "installHint"
  std::vector<std::string> models{};
  std::string default_model{};   // key "defaultModel"
  std::optional<bool> active{};  // only true switches the program on
  OtherKeys other_keys{};        // kept as read
  bool operator==(const CliProviderDef&) const = default;
};

// The whole catalogue; keys are written in member order. Every member has an initializer so that callers
// can build records with designated initializers.
struct ModelsConfig {
  std::string version{};
  std::optional<Defaults> defaults{};
  std::optional<TaskRouting> task_routing{};
  std::optional<LaneRouting> lane_routing{};
  std::vector<ModelAlias> aliases{};
  std::map<std::string, std::vector<ModelDef>> providers{};  // provider id -> its models in order
  std::vector<CliProviderDef> cli_providers{};
  OtherKeys other_keys{};  // kept as read
  bool operator==(const ModelsConfig&) const = default;

  // The provider's default model: the model part of the first "provider/..." entry among the primary and
  // the fallbacks of `defaults`, else the provider's first listed model, else nothing.
  std::optional<std::string> resolve_model(std::string_view provider_id) const;
};

// The catalogue from models.yaml with the built-in command-line providers and gateway models merged in,
// or the built-in catalogue when the file is missing or broken (a broken file is logged). Never writes.
ModelsConfig load_models_config();

// Replaces models.yaml with the catalogue (atomically; concurrent saves in this process take turns; a link
// is written through). A file without any write permission is refused; one that did not parse is kept as
// models.yaml.bak. Fails with "data directory error: ...", "failed to create
// data dir: ...", "failed to serialize: ..." or "failed to write models.yaml: ...".
std::expected<void, std::string> save_models_config(const ModelsConfig& config);

// The built-in catalogue, parsed from the embedded text as it is (no merging).
ModelsConfig default_models_config();

}  // namespace vexo::config::models

namespace vexo::config {
using models::ModelsConfig;
}  // namespace vexo::config
