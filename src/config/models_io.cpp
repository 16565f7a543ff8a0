/*
 * Converts the model catalogue between YAML text and records in two mirrored halves. On the way
 * in, the text is checked as UTF-8 and parsed into a tree of nodes, and one reader per record type
 * walks its node, handing its own keys to typed field readers and everything else to the record's
 * other_keys. On the way out, one writer per record type builds a mapping in a fixed key order,
 * appends those other keys, and the finished tree is emitted in one go. Errors travel up as
 * strings and the first one ends the read, so a caller gets a complete catalogue or none. A field
 * added to a reader needs the same key in the matching writer, or a save would drop it.
 */
#include "config/models_io.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "common/text.hpp"
#include "common/yaml.hpp"

namespace vexo::config::models {

namespace {

namespace yaml = common::yaml;
using Node = yaml::Node;
using ModelsFieldResult = std::expected<bool, std::string>;

// ---- reading ----

// Stores a successfully read value and reports the key as one of the record's own.
template <typename T>
ModelsFieldResult models_store(T& out, std::expected<T, std::string> value) {
  // On failure the target field stays as it was and the error is passed up, which makes the record
  // reader drop the whole record.
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return true;
}

// A key the record does not read: kept with its value, so that a save writes it back, and reported as not
// one of the record's own (a repeated one is kept twice rather than refused).
ModelsFieldResult models_keep_other(OtherKeys& other_keys, std::string_view key, const Node& value) {
  // The key is a view into text owned elsewhere, so it is copied into a string of its own before
  // it is stored with the value.
  other_keys.entries.emplace_back(std::string(key), value);
  return false;
}

// Equal as YAML values: kind, style, tag, text and contents; where the file had them does not count.
bool models_same_node(const Node& a, const Node& b) {
  // The cheap fields and the sizes are compared before any recursion. The size check also keeps
  // the index loops below within the bounds of b.
  if (a.kind != b.kind || a.style != b.style || a.tag != b.tag || a.text != b.text) return false;
  if (a.entries.size() != b.entries.size() || a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    // Entries are compared by position, so two mappings with the same keys in a different order
    // count as different, just as they would be written differently.
    if (!models_same_node(a.entries[i].first, b.entries[i].first)) return false;
    if (!models_same_node(a.entries[i].second, b.entries[i].second)) return false;
  }
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!models_same_node(a.items[i], b.items[i])) return false;
  }
  return true;
}

// A collection field written as `key:` with nothing after it reads as empty, like an empty record does.
bool models_is_empty_collection(const Node& node) { return node.is_plain_empty(); }

// Reads a sequence of texts. The first item that is not text fails the whole list, so no shortened
// list ever reaches a record.
std::expected<std::vector<std::string>, std::string> models_read_text_list(const Node& node) {
  std::vector<std::string> out;
  // This test has to come before the kind check, because a key with nothing after it is not a
  // sequence node and would otherwise be refused as the wrong type.
  if (models_is_empty_collection(node)) return out;
  if (node.kind != Node::Kind::Sequence) return std::unexpected(yaml::at(node, yaml::invalid_type(node, "a sequence")));
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    auto text = yaml::read_text(item);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

// Walks a mapping with text keys (an unordered map: a key given twice keeps the later value).
template <typename T, typename ReadValue>
std::expected<std::map<std::string, T>, std::string> models_read_map(const Node& node, const ReadValue& read_value) {
  // The ordered map sorts by key, so the file's order of providers or task kinds is not remembered
  // and a save writes them sorted.
  std::map<std::string, T> out;
  if (models_is_empty_collection(node)) return out;
  if (node.kind != Node::Kind::Mapping) return std::unexpected(yaml::at(node, yaml::invalid_type(node, "a map")));
  for (const auto& [key_node, value_node] : node.entries) {
    auto key = yaml::read_text(key_node);
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = read_value(value_node);
    if (!value) return std::unexpected(std::move(value.error()));
    // With entries a: 1, b: 2, a: 3 the result is a = 3 and b = 2. This differs from a record's
    // own keys, where a repetition is an error.
    out.insert_or_assign(std::move(*key), std::move(*value));
  }
  return out;
}

// Follows the same rules as models_read_text_list, but leaves each item to read_item. Items keep
// their order and the first failing one ends the read.
template <typename T, typename ReadItem>
std::expected<std::vector<T>, std::string> models_read_list(const Node& node, const ReadItem& read_item) {
  std::vector<T> out;
  if (models_is_empty_collection(node)) return out;
  if (node.kind != Node::Kind::Sequence) return std::unexpected(yaml::at(node, yaml::invalid_type(node, "a sequence")));
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    auto value = read_item(item);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
  return out;
}

// A record that may be null: null (or `key:` alone) is absent, anything else must read as the record.
template <typename T, typename ReadRecord>
std::expected<std::optional<T>, std::string> models_read_optional(const Node& node, const ReadRecord& read_record) {
  // Null is tested before the record reader runs, because a record reader accepts an empty value
  // and would turn an absent section into a present one filled with default values.
  if (node.is_null()) return std::optional<T>();
  auto value = read_record(node);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// Keeps three states apart: absent, true and false. The writers put null for the absent state, so
// a flag that was never set does not turn into false after a save.
std::expected<std::optional<bool>, std::string> models_read_optional_bool(const Node& node) {
  if (node.is_null()) return std::optional<bool>();
  auto value = yaml::read_bool(node);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<bool>(*value);
}

// Shows the pattern of all record readers here: the callback fills out by reference and returns
// true for a key of the record, false for a foreign one, or an error. A key missing from the file
// leaves its field at the value it has in a new Defaults.
std::expected<Defaults, std::string> models_read_defaults(const Node& node) {
  Defaults out;
  auto read =
      yaml::read_record(node, "struct Defaults", [&](std::string_view key, const Node& value) -> ModelsFieldResult {
        if (key == "primary") return models_store(out.primary, yaml::read_text(value));
        if (key == "fallbacks") return models_store(out.fallbacks, models_read_text_list(value));
        return models_keep_other(out.other_keys, key, value);
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// The named tasks are single texts, while fallbacks is a nested map from a task kind to its list
// of models. A named task missing from the file keeps its initial value and is no error.
std::expected<TaskRouting, std::string> models_read_task_routing(const Node& node) {
  TaskRouting out;
  auto read =
      yaml::read_record(node, "struct TaskRouting", [&](std::string_view key, const Node& value) -> ModelsFieldResult {
        if (key == "vision") return models_store(out.vision, yaml::read_text(value));
        if (key == "audio") return models_store(out.audio, yaml::read_text(value));
        if (key == "reasoning") return models_store(out.reasoning, yaml::read_text(value));
        if (key == "code") return models_store(out.code, yaml::read_text(value));
        if (key == "general") return models_store(out.general, yaml::read_text(value));
        if (key == "fallbacks") {
          // Two readers are combined here: the map reader handles the task kinds and calls the
          // text list reader for each value. For vision: [a, b] the map holds the key "vision"
          // with a and b in that order.
          return models_store(out.fallbacks, models_read_map<std::vector<std::string>>(value, models_read_text_list));
        }
        return models_keep_other(out.other_keys, key, value);
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// Uses the same callback pattern as models_read_defaults. All four lanes are optional, and a lane
// under another name goes to other_keys instead of failing the read.
std::expected<LaneRouting, std::string> models_read_lane_routing(const Node& node) {
  LaneRouting out;
  auto read =
      yaml::read_record(node, "struct LaneRouting", [&](std::string_view key, const Node& value) -> ModelsFieldResult {
        if (key == "heartbeat") return models_store(out.heartbeat, yaml::read_text(value));
        if (key == "events") return models_store(out.events, yaml::read_text(value));
        if (key == "comm") return models_store(out.comm, yaml::read_text(value));
        if (key == "subagent") return models_store(out.subagent, yaml::read_text(value));
        return models_keep_other(out.other_keys, key, value);
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// Neither key is required, so an alias entry lacking one of them is accepted with that field at
// its initial value. Only the model and command-line provider readers insist on a key.
std::expected<ModelAlias, std::string> models_read_alias(const Node& node) {
  ModelAlias out;
  auto read =
      yaml::read_record(node, "struct ModelAlias", [&](std::string_view key, const Node& value) -> ModelsFieldResult {
        if (key == "alias") return models_store(out.alias, yaml::read_text(value));
        if (key == "modelId") return models_store(out.model_id, yaml::read_text(value));
        return models_keep_other(out.other_keys, key, value);
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// The file uses camel case while the field is cached_input, so the spelling here must match the
// one in models_pricing_node. A mismatch would not fail: the key would quietly land in other_keys.
std::expected<ModelPricing, std::string> models_read_pricing(const Node& node) {
  ModelPricing out;
  auto read =
      yaml::read_record(node, "struct ModelPricing", [&](std::string_view key, const Node& value) -> ModelsFieldResult {
        if (key == "input") return models_store(out.input, yaml::read_f64(value));
        if (key == "output") return models_store(out.output, yaml::read_f64(value));
        if (key == "cachedInput") return models_store(out.cached_input, yaml::read_f64(value));
        return models_keep_other(out.other_keys, key, value);
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// Reads one model and, once all keys are through, checks that an id was among them. The other keys
// may be missing and then leave their fields at their initial values.
std::expected<ModelDef, std::string> models_read_model(const Node& node) {
  ModelDef out;
  bool has_id = false;
  auto read =
      yaml::read_record(node, "struct ModelDef", [&](std::string_view key, const Node& value) -> ModelsFieldResult {
        if (key == "id") {
          // Records that the key was present, not that it has content, so an id given as a quoted
          // empty text still passes the check after the read.
          has_id = true;
          return models_store(out.id, yaml::read_text(value));
        }
        if (key == "displayName") return models_store(out.display_name, yaml::read_text(value));
        if (key == "contextWindow") return models_store(out.context_window, yaml::read_i64(value));
        // Pricing that is null or absent stays an empty optional, which keeps a model with unknown
        // prices apart from one whose prices are given as zero.
        if (key == "pricing")
          return models_store(out.pricing, models_read_optional<ModelPricing>(value, models_read_pricing));
        if (key == "capabilities") return models_store(out.capabilities, models_read_text_list(value));
        if (key == "kind") return models_store(out.kind, models_read_text_list(value));
        if (key == "preferred") return models_store(out.preferred, yaml::read_bool(value));
        if (key == "active") return models_store(out.active, models_read_optional_bool(value));
        return models_keep_other(out.other_keys, key, value);
      });
  if (!read) return std::unexpected(std::move(read.error()));
  // Tested only after the record has been read without error, so a wrongly shaped value in another
  // field is reported ahead of the missing id.
  if (!has_id) return std::unexpected(yaml::at(node, yaml::missing_field("id")));
  return out;
}

// Works like models_read_model: id is the one required key, tracked by a flag because an empty
// out.id alone could not tell a missing key from an empty text.
std::expected<CliProviderDef, std::string> models_read_cli_provider(const Node& node) {
  CliProviderDef out;
  bool has_id = false;
  auto read = yaml::read_record(node, "struct CliProviderDef",
                                [&](std::string_view key, const Node& value) -> ModelsFieldResult {
                                  if (key == "id") {
                                    has_id = true;
                                    return models_store(out.id, yaml::read_text(value));
                                  }
                                  if (key == "displayName")
                                    return models_store(out.display_name, yaml::read_text(value));
                                  if (key == "command") return models_store(out.command, yaml::read_text(value));
                                  if (key == "installHint")
                                    return models_store(out.install_hint, yaml::read_text(value));
                                  // These are plain texts, unlike the models of an ordinary
                                  // provider, which are full ModelDef records.
                                  if (key == "models") return models_store(out.models, models_read_text_list(value));
                                  if (key == "defaultModel")
                                    return models_store(out.default_model, yaml::read_text(value));
                                  if (key == "active")
                                    return models_store(out.active, models_read_optional_bool(value));
                                  return models_keep_other(out.other_keys, key, value);
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!has_id) return std::unexpected(yaml::at(node, yaml::missing_field("id")));
  return out;
}

// Gives the list reader the one-argument form that models_read_map expects, so that providers can
// be read as a map from provider id to a list of models.
std::expected<std::vector<ModelDef>, std::string> models_read_model_list(const Node& node) {
  return models_read_list<ModelDef>(node, models_read_model);
}

// ---- writing ----

Node models_null() { return Node::scalar("null"); }
// Written as a bare word, since a quoted "true" would read back as text and not as a boolean.
Node models_bool(bool value) { return Node::scalar(value ? "true" : "false"); }
// Text goes through text_scalar and not scalar, so that a value such as true, null or 12 is quoted
// and comes back as text.
Node models_text(std::string_view text) { return Node::text_scalar(text); }

// The shortest decimal that reads back to the same double, always with a fraction part so that it reads
// as a float in every YAML schema (5.0, 0.5, 1.0e+21), and YAML's names for the special values.
Node models_float(double value) {
  // The special values are handled first because to_chars would give "nan" and "inf", which YAML
  // reads as text and not as numbers.
  if (std::isnan(value)) return Node::scalar(".nan");
  if (std::isinf(value)) return Node::scalar(value > 0 ? ".inf" : "-.inf");
  // The shortest form of a double takes at most 24 characters, for example
  // -2.2250738585072014e-308, so the conversion cannot run out of room and result.ec needs no
  // check.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string digits(buffer, result.ptr);
  // The fraction must go before the exponent, so the digits are split there. 1e+21 becomes "1" and
  // "e+21", gains ".0" and is joined to 1.0e+21. Without an exponent the whole text is the
  // mantissa: 5 becomes 5.0 and 0.5 stays as it is.
  const auto exponent = digits.find_first_of("eE");
  std::string mantissa = digits.substr(0, exponent);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  if (exponent != std::string::npos) mantissa += digits.substr(exponent);
  return Node::scalar(std::move(mantissa));
}

// An empty list still yields a sequence node, so the key is written with [] and is not left out.
Node models_text_list(const std::vector<std::string>& texts) {
  Node out = Node::sequence();
  for (const auto& text : texts) out.push(models_text(text));
  return out;
}

// A mapping entry whose key is caller text (provider ids, task kinds), quoted when it needs to be.
void models_add_text_key(Node& mapping, std::string_view key, Node value) {
  // Goes straight to entries because the key itself has to be a text node. A provider named "123"
  // or "true" would otherwise come back as a key of another type.
  mapping.entries.emplace_back(models_text(key), std::move(value));
}

// The record's mapping with the keys it does not read appended as they were read.
Node models_with_other_keys(Node mapping, const OtherKeys& other_keys) {
  // Foreign keys go after the record's own ones, so one that stood in the middle of the file moves
  // to the end on the first save, while their order among themselves stays. The values are copied,
  // which leaves the record unchanged.
  for (const auto& [key, value] : other_keys.entries) models_add_text_key(mapping, key, value);
  return mapping;
}

// Writes both keys even when they are empty, so the saved file shows the full set of settings. The
// same holds for the other record writers.
Node models_defaults_node(const Defaults& defaults) {
  Node out = Node::mapping();
  out.add("primary", models_text(defaults.primary));
  out.add("fallbacks", models_text_list(defaults.fallbacks));
  return models_with_other_keys(std::move(out), defaults.other_keys);
}

// The counterpart of models_read_task_routing. The nested fallbacks mapping is filled before it is
// moved into out.
Node models_task_routing_node(const TaskRouting& routing) {
  Node out = Node::mapping();
  out.add("vision", models_text(routing.vision));
  out.add("audio", models_text(routing.audio));
  out.add("reasoning", models_text(routing.reasoning));
  out.add("code", models_text(routing.code));
  out.add("general", models_text(routing.general));
  Node fallbacks = Node::mapping();
  // The task kinds are caller text, so they need the quoting of models_add_text_key, unlike the
  // fixed keys above. They come out in the map's sorted order.
  for (const auto& [kind, models] : routing.fallbacks) models_add_text_key(fallbacks, kind, models_text_list(models));
  out.add("fallbacks", std::move(fallbacks));
  return models_with_other_keys(std::move(out), routing.other_keys);
}

// The four keys must be spelled as in models_read_lane_routing. A key renamed on one side only
// would come back through other_keys and leave its field empty.
Node models_lane_routing_node(const LaneRouting& routing) {
  Node out = Node::mapping();
  out.add("heartbeat", models_text(routing.heartbeat));
  out.add("events", models_text(routing.events));
  out.add("comm", models_text(routing.comm));
  out.add("subagent", models_text(routing.subagent));
  return models_with_other_keys(std::move(out), routing.other_keys);
}

// The field model_id is stored under "modelId", the spelling that models_read_alias looks for.
Node models_alias_node(const ModelAlias& alias) {
  Node out = Node::mapping();
  out.add("alias", models_text(alias.alias));
  out.add("modelId", models_text(alias.model_id));
  return models_with_other_keys(std::move(out), alias.other_keys);
}

// Whole prices get a fraction on the way out: an input price of 3 is written as 3.0 and reads back
// as the same double.
Node models_pricing_node(const ModelPricing& pricing) {
  Node out = Node::mapping();
  out.add("input", models_float(pricing.input));
  out.add("output", models_float(pricing.output));
  out.add("cachedInput", models_float(pricing.cached_input));
  return models_with_other_keys(std::move(out), pricing.other_keys);
}

// Key order here is the order in the file, whatever order the model was read in. Both optional
// fields are always written, as null when they hold nothing.
Node models_model_node(const ModelDef& model) {
  Node out = Node::mapping();
  out.add("id", models_text(model.id));
  out.add("displayName", models_text(model.display_name));
  // Written as a bare number without quotes, so that read_i64 gets an integer scalar back.
  out.add("contextWindow", Node::scalar(std::to_string(model.context_window)));
  // The optional is tested before it is dereferenced. The null written for an empty one is what
  // models_read_optional turns back into an empty optional.
  out.add("pricing", model.pricing ? models_pricing_node(*model.pricing) : models_null());
  out.add("capabilities", models_text_list(model.capabilities));
  out.add("kind", models_text_list(model.kind));
  out.add("preferred", models_bool(model.preferred));
  out.add("active", model.active ? models_bool(*model.active) : models_null());
  return models_with_other_keys(std::move(out), model.other_keys);
}

// Mirrors models_read_cli_provider key by key. An unset active flag becomes null, so it stays
// apart from an explicit false.
Node models_cli_provider_node(const CliProviderDef& cli) {
  Node out = Node::mapping();
  out.add("id", models_text(cli.id));
  out.add("displayName", models_text(cli.display_name));
  out.add("command", models_text(cli.command));
  out.add("installHint", models_text(cli.install_hint));
  out.add("models", models_text_list(cli.models));
  out.add("defaultModel", models_text(cli.default_model));
  out.add("active", cli.active ? models_bool(*cli.active) : models_null());
  return models_with_other_keys(std::move(out), cli.other_keys);
}

}  // namespace

// The order of the keys counts, and so do repeated ones. Passing both end iterators makes lists of
// different length unequal and stops the comparison from running past the shorter one. Values are
// compared node by node, without their position in the file.
bool OtherKeys::operator==(const OtherKeys& other) const {
  return std::equal(
      entries.begin(), entries.end(), other.entries.begin(), other.entries.end(),
      [](const auto& a, const auto& b) { return a.first == b.first && models_same_node(a.second, b.second); });
}

// Checks the encoding first so that the parser and every text copied into the records deal with
// valid UTF-8 only.
std::expected<ModelsConfig, std::string> parse_models_yaml(std::string_view text) {
  if (!common::text::is_valid_utf8(text)) return std::unexpected(std::string("the file is not valid UTF-8"));
  auto document = yaml::parse_document(text);
  if (!document) return std::unexpected(std::move(document.error()));

  ModelsConfig out;
  // The top level is read as a record too, so it follows the same rules: a repeated key of its own
  // is an error, and an unknown section is kept for the next save.
  auto read = yaml::read_record(
      *document, "struct ModelsConfig", [&](std::string_view key, const Node& value) -> ModelsFieldResult {
        if (key == "version") return models_store(out.version, yaml::read_text(value));
        // The three optional sections are absent when null. The lists and maps below have no
        // absent state and are simply empty.
        if (key == "defaults")
          return models_store(out.defaults, models_read_optional<Defaults>(value, models_read_defaults));
        if (key == "task_routing") {
          return models_store(out.task_routing, models_read_optional<TaskRouting>(value, models_read_task_routing));
        }
        if (key == "lane_routing") {
          return models_store(out.lane_routing, models_read_optional<LaneRouting>(value, models_read_lane_routing));
        }
        if (key == "aliases") return models_store(out.aliases, models_read_list<ModelAlias>(value, models_read_alias));
        if (key == "providers") {
          // Three readers are nested here: the map takes the provider ids, the list takes the
          // models of each provider, and models_read_model takes one model. An error in a single
          // model therefore fails the whole document.
          return models_store(out.providers, models_read_map<std::vector<ModelDef>>(value, models_read_model_list));
        }
        if (key == "cli_providers") {
          return models_store(out.cli_providers, models_read_list<CliProviderDef>(value, models_read_cli_provider));
        }
        return models_keep_other(out.other_keys, key, value);
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// Builds the complete tree before any text is produced. The only failure comes from yaml::emit,
// since the record writers cannot report one.
std::expected<std::string, std::string> emit_models_yaml(const ModelsConfig& config) {
  Node document = Node::mapping();
  document.add("version", models_text(config.version));
  document.add("defaults", config.defaults ? models_defaults_node(*config.defaults) : models_null());
  document.add("task_routing", config.task_routing ? models_task_routing_node(*config.task_routing) : models_null());
  document.add("lane_routing", config.lane_routing ? models_lane_routing_node(*config.lane_routing) : models_null());
  Node aliases = Node::sequence();
  for (const auto& alias : config.aliases) aliases.push(models_alias_node(alias));
  document.add("aliases", std::move(aliases));
  Node providers = Node::mapping();
  // A provider without models keeps its entry with an empty list, so it is not lost between a save
  // and the next read.
  for (const auto& [provider, models] : config.providers) {
    Node list = Node::sequence();
    for (const auto& model : models) list.push(models_model_node(model));
    models_add_text_key(providers, provider, std::move(list));
  }
  document.add("providers", std::move(providers));
  Node cli_providers = Node::sequence();
  for (const auto& cli : config.cli_providers) cli_providers.push(models_cli_provider_node(cli));
  document.add("cli_providers", std::move(cli_providers));
  // Unknown top-level keys go last, after all known sections, as they do within each record.
  return yaml::emit(models_with_other_keys(std::move(document), config.other_keys));
}

}  // namespace vexo::config::models
