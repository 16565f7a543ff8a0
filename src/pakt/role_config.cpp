// Reading role.json into its records, and the checks that go beyond single fields.
#include <set>

#include "common/json_record.hpp"
#include "pakt/json_value.hpp"
#include "pakt/role.hpp"

namespace vexo::pakt {
namespace {

namespace jr = common::json_record;
using Value = jr::Value;

// Reports at the position of the value itself. An unknown name given as an object key needs the
// key's position instead, so fallback_reader builds that message by hand.
std::string unknown_variant(const Value& at, const std::string& given, std::string_view expected) {
  return jr::with_position("unknown variant `" + given + "`, expected one of " + std::string(expected), at.at);
}

// Reads the fields of one variant and wraps them as a RoleTrigger, so four different record types
// end up in one return type. An error from the field reader passes through unchanged, with its
// position already in it.
template <class T>
std::expected<RoleTrigger, std::string> read_variant(const Value& value, const jr::Reader<T>& reader) {
  auto fields = reader.read(value);
  if (!fields) return std::unexpected(std::move(fields.error()));
  return RoleTrigger{std::move(*fields)};
}

// An internally tagged enum: the "type" key names the variant, the other keys are its fields.
jr::Reader<RoleTrigger> trigger_reader() {
  // The four field readers are static because the lambda below uses them after this function has
  // returned. They are built on the first call and need no capture; as plain locals they would be
  // gone by the time a trigger is read.
  static const auto schedule =
      jr::record<RoleTrigger::Schedule>("Schedule", {jr::field("cron", &RoleTrigger::Schedule::cron)});
  static const auto heartbeat = jr::record<RoleTrigger::Heartbeat>(
      "Heartbeat",
      {jr::field("interval", &RoleTrigger::Heartbeat::interval), jr::field("window", &RoleTrigger::Heartbeat::window)});
  static const auto event =
      jr::record<RoleTrigger::Event>("Event", {jr::field("sources", &RoleTrigger::Event::sources)});
  static const auto manual = jr::record<RoleTrigger::Manual>("Manual", {});

  // Works in two passes over the same object: first find and check "type", then hand the whole
  // object, "type" included, to the reader of the chosen variant.
  auto read = [](const Value& value) -> std::expected<RoleTrigger, std::string> {
    if (value.kind != Value::Kind::Object) {
      return std::unexpected(jr::invalid_type(value, "internally tagged enum RoleTrigger"));
    }
    const Value* type = nullptr;
    // keys and items run in parallel, so keys[i] names items[i]. The loop does not stop at the
    // first "type", because a second one further on must be found: {"type": "manual", "type":
    // "event"} fails at the second key instead of picking either.
    for (std::size_t i = 0; i < value.items.size(); ++i) {
      if (value.keys[i].text != "type") continue;
      if (type) return std::unexpected(jr::with_position("duplicate field `type`", value.keys[i].at));
      type = &value.items[i];
    }
    // There is no key to point at here, so the error carries the end position of the object.
    if (!type) return std::unexpected(jr::with_position("missing field `type`", value.end));
    if (type->kind != Value::Kind::String) return std::unexpected(jr::invalid_type(*type, "variant identifier"));
    // The names are matched exactly, including letter case. A new variant needs a reader above, a
    // line here and its name in the message below.
    if (type->text == "schedule") return read_variant(value, schedule);
    if (type->text == "heartbeat") return read_variant(value, heartbeat);
    if (type->text == "event") return read_variant(value, event);
    if (type->text == "manual") return read_variant(value, manual);
    return std::unexpected(unknown_variant(*type, type->text, "`schedule`, `heartbeat`, `event`, `manual`"));
  };
  return {std::move(read), false};
}

// Inverse of fallback_name, so a name added to one must be added to the other. The empty result
// leaves the wording of the error to the caller, which knows whether the name stood in a string or
// in a key.
std::optional<RoleFallback> fallback_from(std::string_view name) {
  if (name == "notify_owner") return RoleFallback::NotifyOwner;
  if (name == "skip") return RoleFallback::Skip;
  if (name == "abort") return RoleFallback::Abort;
  return std::nullopt;
}

// A unit enum: "skip", or {"skip": null}.
jr::Reader<RoleFallback> fallback_reader() {
  auto read = [](const Value& value) -> std::expected<RoleFallback, std::string> {
    constexpr std::string_view kNames = "`notify_owner`, `skip`, `abort`";
    // The string form is tried first: "skip" gives Skip at once, and an unknown string fails here
    // without being looked at as an object.
    if (value.kind == Value::Kind::String) {
      if (auto fallback = fallback_from(value.text)) return *fallback;
      return std::unexpected(unknown_variant(value, value.text, kNames));
    }
    if (value.kind != Value::Kind::Object) return std::unexpected(jr::with_position("expected value", value.at));
    // An object must have exactly one key, since that key is the variant. {} fails with "invalid
    // length 0", and {"skip": null, "abort": null} with "invalid length 2". The check also makes
    // the keys[0] and items[0] accesses below valid.
    if (value.items.size() != 1) {
      return std::unexpected(jr::with_position(
          "invalid length " + std::to_string(value.items.size()) + ", expected map with a single key", value.at));
    }
    auto fallback = fallback_from(value.keys[0].text);
    if (!fallback) {
      return std::unexpected(jr::with_position(
          "unknown variant `" + value.keys[0].text + "`, expected one of " + std::string(kNames), value.keys[0].at));
    }
    // The name is checked before the value, so {"other": 1} reports the unknown name, while
    // {"skip": 1} gets this far and is refused because the variant carries no data.
    if (value.items[0].kind != Value::Kind::Null) return std::unexpected(jr::invalid_type(value.items[0], "unit"));
    return *fallback;
  };
  return {std::move(read), false};
}

// Builds the reader on the first call and returns a reference to that one static object on later
// calls. The nested readers come first because the record's field list takes them as arguments.
const jr::Reader<RoleActivity>& activity_reader() {
  static const auto token_budget =
      jr::record<RoleTokenBudget>("RoleTokenBudget", {jr::field("max", &RoleTokenBudget::max).or_default()});
  static const auto on_error = jr::record<RoleOnError>(
      "RoleOnError", {jr::field("retry", &RoleOnError::retry).or_default(),
                      jr::field("fallback", &RoleOnError::fallback, fallback_reader()).or_default()});
  // Only id and intent lack or_default. The duplicate check in parse_role_config still allows for
  // an id that is present but empty.
  static const auto reader = jr::record<RoleActivity>(
      "RoleActivity", {
                          jr::field("id", &RoleActivity::id),
                          jr::field("intent", &RoleActivity::intent),
                          jr::field("skills", &RoleActivity::skills).or_default(),
                          jr::field("mcps", &RoleActivity::mcps).or_default(),
                          jr::field("cmds", &RoleActivity::cmds).or_default(),
                          jr::field("model", &RoleActivity::model).or_default(),
                          jr::field("steps", &RoleActivity::steps).or_default(),
                          jr::field("token_budget", &RoleActivity::token_budget, token_budget).or_default(),
                          jr::field("on_error", &RoleActivity::on_error, on_error).or_default(),
                      });
  return reader;
}

// Combines the trigger, activity and budget readers into the reader of one workflow. Here trigger
// and emit are the fields without or_default.
const jr::Reader<WorkflowBinding>& binding_reader() {
  static const auto budget =
      jr::record<RoleBudget>("RoleBudget", {jr::field("total_per_run", &RoleBudget::total_per_run).or_default(),
                                            jr::field("cost_estimate", &RoleBudget::cost_estimate).or_default()});
  // The values of inputs are read with any_json_value, so an input may have a default of whatever
  // JSON type, while its name is the map key.
  static const auto reader = jr::record<WorkflowBinding>(
      "WorkflowBinding",
      {
          jr::field("trigger", &WorkflowBinding::trigger, trigger_reader()),
          jr::field("description", &WorkflowBinding::description).or_default(),
          jr::field("inputs", &WorkflowBinding::inputs, jr::map(any_json_value())).or_default(),
          jr::field("activities", &WorkflowBinding::activities, jr::list(activity_reader())).or_default(),
          jr::field("budget", &WorkflowBinding::budget, budget).or_default(),
          jr::field("emit", &WorkflowBinding::emit),
      });
  return reader;
}

// The root of the reader tree and the one parse_role_config starts from: it reaches binding_reader
// through the workflows map, and through that the activities and triggers.
const jr::Reader<RoleConfig>& config_reader() {
  static const auto pricing = jr::record<RolePricing>(
      "RolePricing", {jr::field("model", &RolePricing::model), jr::field("cost", &RolePricing::cost).or_default()});
  static const auto defaults =
      jr::record<RoleDefaults>("RoleDefaults", {jr::field("timezone", &RoleDefaults::timezone).or_default(),
                                                jr::field("configurable", &RoleDefaults::configurable).or_default()});
  // pricing and defaults go through jr::optional, unlike workflows and skills, which fall back to
  // a default value.
  static const auto reader = jr::record<RoleConfig>(
      "RoleConfig", {
                        jr::field("workflows", &RoleConfig::workflows, jr::map(binding_reader())).or_default(),
                        jr::field("skills", &RoleConfig::skills).or_default(),
                        jr::field("pricing", &RoleConfig::pricing, jr::optional(pricing)),
                        jr::field("defaults", &RoleConfig::defaults, jr::optional(defaults)),
                    });
  return reader;
}

// "@org/skills/name" (an "@version" suffix ignored) or a skill install code "SKIL-...".
bool is_skill_ref(std::string_view ref) {
  // Checks the shape of the reference only; whether such a skill exists is not looked up.
  if (ref.empty()) return false;
  if (ref.starts_with("SKIL-")) return true;
  if (!ref.starts_with('@')) return false;
  std::string_view rest = ref.substr(1);
  rest = rest.substr(0, rest.find('@'));
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Splits at each "/" and keeps empty pieces, so that the test below can see them: "org/skills/"
  // gives "org", "skills" and "". The last piece, the one with no slash after it, ends the loop.
  while (true) {
    const auto slash = rest.find('/', start);
    pieces.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Exactly three pieces are needed, so "org/skills/a/b" fails with four and "org/name" with two.
  return pieces.size() == 3 && pieces[1] == "skills" && !pieces[0].empty() && !pieces[2].empty();
}

}  // namespace

// These strings are the spellings fallback_from accepts. They also go into the definition that
// to_inline_workflow writes, so a changed name changes that output too.
std::string_view fallback_name(RoleFallback fallback) {
  switch (fallback) {
    case RoleFallback::NotifyOwner:
      return "notify_owner";
    case RoleFallback::Skip:
      return "skip";
    case RoleFallback::Abort:
      return "abort";
  }
  // Reached only by a value that is none of the enumerators, since each case above returns.
  return "notify_owner";
}

namespace role {

// Reads the text with the record readers, then applies rules that a single field's reader cannot
// see. The first violation ends the parse, workflows before skills, and each error becomes a
// manifest error.
std::expected<RoleConfig, PaktError> parse_role_config(std::string_view text) {
  auto config = jr::read(text, config_reader());
  if (!config) return std::unexpected(PaktError::manifest("role.json: " + config.error()));

  for (const auto& [name, binding] : config->workflows) {
    // get_if yields null for the other trigger kinds, so the rule touches event triggers alone.
    // The sources field may be present and still be an empty list, which the field reader does not
    // refuse.
    if (const auto* event = std::get_if<RoleTrigger::Event>(&binding.trigger.kind); event && event->sources.empty()) {
      return std::unexpected(
          PaktError::manifest("workflow '" + name + "' event trigger must have at least one source"));
    }
    // A new set for each workflow: ids must be unique within one workflow, but two workflows may
    // both use the id "fetch".
    std::set<std::string> seen;
    for (const auto& activity : binding.activities) {
      // Activities with an empty id are left out of the comparison, so several of them do not
      // count as duplicates of each other.
      if (activity.id.empty()) continue;
      // insert reports false when the id is already in the set: for "a", "b", "a" the third insert
      // fails and "a" is named in the error.
      if (!seen.insert(activity.id).second) {
        return std::unexpected(
            PaktError::manifest("workflow '" + name + "' has duplicate activity id: " + activity.id));
      }
    }
  }
  // Covers the role's own skills list; the skills named inside activities are not run through this
  // check.
  for (const auto& ref : config->skills) {
    if (!is_skill_ref(ref)) {
      return std::unexpected(PaktError::manifest("skill ref must be a qualified name (@org/skills/name): " + ref));
    }
  }
  return std::move(*config);
}

}  // namespace role

}  // namespace vexo::pakt
