/*
 * Turns the JSON text of a workflow definition into a checked WorkflowDef. WorkflowDef::parse
 * reads generic JSON, tests its nesting depth, maps it to records through the field table of
 * definition_reader, and lets validate apply the rules on contents. Each stage needs the result of
 * the one before, and the first failure ends the parse: the first three give parse errors, the
 * last a validation error. Syntax messages are reworded with the help of the source text. The
 * field table is built once and shared by later calls.
 */
#include "workflow/definition.hpp"

#include <cstdio>
#include <unordered_set>
#include <utility>

#include "common/json_generic.hpp"
#include "common/json_record.hpp"

namespace vexo::workflow {
namespace {

namespace jr = common::json_record;
using jr::Value;

// Definitions may nest 127 levels of arrays and objects; the shared reader would take one more.
constexpr std::size_t kDefinitionMaxDepth = 127;

// A record read only from its object form (the shared reader also takes an array of field values).
template <class T>
jr::Reader<T> object_only(std::string name, std::vector<jr::Field<T>> fields) {
  auto inner = jr::record<T>(name, std::move(fields));
  // The closure owns the name and the inner reader, so it stays usable after this function has
  // returned. Arrays are turned away before the inner reader sees them, with an error that names,
  // for example, "struct OnError".
  auto read = [name = "struct " + name,
               inner = std::move(inner.read)](const Value& value) -> std::expected<T, std::string> {
    if (value.kind == Value::Kind::Array) return std::unexpected(jr::invalid_type(value, name));
    return inner(value);
  };
  return {std::move(read), false};
}

// Any JSON value; null or a left-out key is no default.
jr::Reader<std::optional<nlohmann::json>> any_default() {
  auto read = [](const Value& value) -> std::expected<std::optional<nlohmann::json>, std::string> {
    if (value.kind == Value::Kind::Null) return std::nullopt;
    return jr::to_generic(value);
  };
  return {std::move(read), true};
}

// Names are matched exactly, so "Skip" is rejected. The position is that of the name itself, which
// lets the error point at it in both the string and the object form.
std::expected<FallbackPolicy, std::string> fallback_named(const std::string& name, jr::Position at) {
  if (name == "notify_owner") return FallbackPolicy::NotifyOwner;
  if (name == "skip") return FallbackPolicy::Skip;
  if (name == "abort") return FallbackPolicy::Abort;
  return std::unexpected(
      jr::with_position("unknown variant `" + name + "`, expected one of `notify_owner`, `skip`, `abort`", at));
}

// One of the three names, also in the object form {"skip": null}.
jr::Reader<FallbackPolicy> fallback_reader() {
  auto read = [](const Value& value) -> std::expected<FallbackPolicy, std::string> {
    if (value.kind == Value::Kind::String) return fallback_named(value.text, value.at);
    // The object needs exactly one key, and its value has to be null: {"skip": 1} or an object
    // with two keys gets the type error below. The key at index 0 belongs to the item at index 0.
    if (value.kind == Value::Kind::Object && value.items.size() == 1 && value.items[0].kind == Value::Kind::Null) {
      return fallback_named(value.keys[0].text, value.keys[0].at);
    }
    return std::unexpected(jr::invalid_type(value, "enum FallbackPolicy"));
  };
  return {std::move(read), false};
}

const jr::Reader<WorkflowDef>& definition_reader() {
  // Built on the first call; the language guarantees a single initialisation even when several
  // threads arrive together. The returned reference stays valid for later calls.
  static const auto reader = [] {
    auto strings = jr::list(jr::text());
    auto input = object_only<InputParam>(
        "InputParam", {jr::field("type", &InputParam::type), jr::field("required", &InputParam::required).or_default(),
                       jr::field("default", &InputParam::default_value, any_default())});
    // Readers are built from the inside out, because the table of an outer record takes the
    // readers of its nested records: token_budget and on_error have to exist before activity, and
    // activity before WorkflowDef.
    auto token_budget = object_only<TokenBudget>("TokenBudget", {jr::field("max", &TokenBudget::max).or_default()});
    auto on_error =
        object_only<OnError>("OnError", {jr::field("retry", &OnError::retry).or_default(),
                                         jr::field("fallback", &OnError::fallback, fallback_reader()).or_default()});
    auto activity = object_only<Activity>(
        "Activity",
        {jr::field("id", &Activity::id), jr::field("intent", &Activity::intent),
         jr::field("skills", &Activity::skills, strings).or_default(),
         jr::field("mcps", &Activity::mcps, strings).or_default(),
         jr::field("cmds", &Activity::cmds, strings).or_default(), jr::field("model", &Activity::model).or_default(),
         jr::field("steps", &Activity::steps, strings).or_default(),
         jr::field("token_budget", &Activity::token_budget, token_budget).or_default(),
         jr::field("on_error", &Activity::on_error, on_error).or_default()});
    auto dependencies = object_only<Dependencies>(
        "Dependencies", {jr::field("skills", &Dependencies::skills, strings).or_default(),
                         jr::field("workflows", &Dependencies::workflows, strings).or_default()});
    auto budget = object_only<Budget>("Budget", {jr::field("total_per_run", &Budget::total_per_run).or_default(),
                                                 jr::field("cost_estimate", &Budget::cost_estimate).or_default()});
    // Records start from their member initialisers, so an empty object gives max 4096, retry 1, "notify_owner".
    return object_only<WorkflowDef>(
        "WorkflowDef",
        {jr::field("version", &WorkflowDef::version), jr::field("id", &WorkflowDef::id),
         jr::field("name", &WorkflowDef::name), jr::field("inputs", &WorkflowDef::inputs, jr::map(input)).or_default(),
         jr::field("activities", &WorkflowDef::activities, jr::list(activity)),
         jr::field("dependencies", &WorkflowDef::dependencies, dependencies).or_default(),
         jr::field("budget", &WorkflowDef::budget, budget).or_default()});
  }();
  return reader;
}

// The innermost container open at the end of a cut-off text: '{', '[', '"' (inside a string) or 0.
char open_at_end(std::string_view text) {
  // For a text cut off after {"a": [1, the stack holds "{[" and the answer is '['; once the list
  // is closed it is '{'.
  std::string stack;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // An escape covers just the next character: in \" the quote does not end the string, while
      // in \\" it does.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      // Brackets inside a string are text and must not reach the stack.
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '{' || c == '[') stack.push_back(c);
    // A closer removes the top entry without comparing kinds, and one with nothing open is
    // ignored.
    if ((c == '}' || c == ']') && !stack.empty()) stack.pop_back();
  }
  if (in_string) return '"';
  return stack.empty() ? 0 : stack.back();
}

// The last character before the error position that is not white space.
char last_significant_before(std::string_view text, std::size_t line, std::size_t column) {
  std::size_t offset = 0;
  // Stops just after the line break that precedes the wanted line, so the offset is that line's
  // first character.
  for (std::size_t l = 1; l < line && offset < text.size(); ++offset) {
    if (text[offset] == '\n') ++l;
  }
  offset += column == 0 ? 0 : column - 1;  // the offending character
  while (offset > 0) {
    const char c = text[--offset];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
  }
  return 0;
}

// The reader's syntax messages, told in the definitions' own vocabulary.
std::string definition_syntax_message(std::string_view text, const std::string& reader_message) {
  const auto at = reader_message.rfind(" at line ");
  if (at == std::string::npos) return reader_message;
  const std::string message = reader_message.substr(0, at);
  const std::string where = reader_message.substr(at);
  // If the position cannot be read, both stay 0; the search for a preceding comma then starts at
  // the beginning of the text and finds nothing.
  std::size_t line = 0;
  std::size_t column = 0;
  (void)std::sscanf(where.c_str(), " at line %zu column %zu", &line, &column);
  if (message.find("unexpected byte-order mark") != std::string::npos) return "expected value" + where;
  // Tested ahead of the endings below, so that a cut-off text is reported as EOF even when its
  // message also ends with an expected token. The reader's message does not decide the wording;
  // the text is scanned again for what was still open.
  if (message.find("unexpected end of input") != std::string::npos ||
      message.find("missing closing quote") != std::string::npos) {
    switch (open_at_end(text)) {
      case '"':
        return "EOF while parsing a string" + where;
      case '{':
        return "EOF while parsing an object" + where;
      case '[':
        return "EOF while parsing a list" + where;
      default:
        return "EOF while parsing a value" + where;
    }
  }
  if (!message.starts_with("syntax error")) return reader_message;  // depth, types and fields: already worded
  const bool closes =
      message.find("unexpected ']'") != std::string::npos || message.find("unexpected '}'") != std::string::npos;
  // Goes before the general endings, so that a closer right after a comma is reported as the
  // comma's mistake and not as a missing key or value.
  if (closes && last_significant_before(text, line, column) == ',') return "trailing comma" + where;
  if (message.ends_with("expected ':'")) return "expected `:`" + where;
  if (message.ends_with("expected '}'")) return "expected `,` or `}`" + where;
  if (message.ends_with("expected ']'")) return "expected `,` or `]`" + where;
  if (message.ends_with("expected end of input")) return "trailing characters" + where;
  if (message.ends_with("expected string literal")) return "key must be a string" + where;
  return "expected value" + where;
}

// Reports only the first rule broken, going through the workflow's own fields, then the activities
// in order, then the budget.
std::expected<void, WorkflowError> validate(const WorkflowDef& def) {
  if (def.id.empty()) return std::unexpected(WorkflowError::validation("workflow id is required"));
  if (def.name.empty()) return std::unexpected(WorkflowError::validation("workflow name is required"));
  if (def.activities.empty()) return std::unexpected(WorkflowError::validation("at least one activity is required"));
  // The set holds views of the ids inside def, which outlives it and is not changed here, so no id
  // is copied.
  std::unordered_set<std::string_view> seen;
  for (const auto& activity : def.activities) {
    if (activity.id.empty()) return std::unexpected(WorkflowError::validation("activity id is required"));
    if (!seen.insert(activity.id).second) {
      return std::unexpected(WorkflowError::validation("duplicate activity id: " + activity.id));
    }
  }
  // A total of 0 means no overall limit. Otherwise two activities with the default of 4096 sum to
  // 8192: a total of 8192 is accepted, one of 8000 is not.
  if (def.budget.total_per_run > 0) {
    // Summed in 64 bits, so that large budgets do not wrap round to a small sum that passes.
    std::uint64_t sum = 0;
    for (const auto& activity : def.activities) sum += activity.token_budget.max;
    if (sum > def.budget.total_per_run) {
      return std::unexpected(WorkflowError::validation("activity token budgets sum (" + std::to_string(sum) +
                                                       ") exceeds total_per_run (" +
                                                       std::to_string(def.budget.total_per_run) + ")"));
    }
  }
  return {};
}

}  // namespace

// The names have to stay the ones fallback_named accepts, or a policy written out could not be
// read back.
std::string_view to_string(FallbackPolicy policy) {
  switch (policy) {
    case FallbackPolicy::NotifyOwner:
      return "notify_owner";
    case FallbackPolicy::Skip:
      return "skip";
    case FallbackPolicy::Abort:
      return "abort";
  }
  // Reached only by a value outside the enumerators, which is shown as the default policy.
  return "notify_owner";
}

std::expected<WorkflowDef, WorkflowError> WorkflowDef::parse(std::string_view text) {
  auto value = jr::parse(text);
  if (!value) return std::unexpected(WorkflowError::parse(definition_syntax_message(text, value.error())));
  // Runs before the typed read, so excess depth is reported ahead of any type or field error.
  if (const Value* deep = jr::too_deep(*value, kDefinitionMaxDepth)) {
    return std::unexpected(WorkflowError::parse(jr::with_position("recursion limit exceeded", deep->at)));
  }
  auto def = definition_reader().read(*value);
  if (!def) return std::unexpected(WorkflowError::parse(std::move(def.error())));
  if (auto valid = validate(*def); !valid) return std::unexpected(std::move(valid.error()));
  return std::move(*def);
}

}  // namespace vexo::workflow
