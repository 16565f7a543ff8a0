/*
 * Loads advisor definitions, builds their prompts and reads their answers. A definition comes
 * either from a database row or from text with YAML frontmatter, whose body becomes the persona.
 * render_prompt puts the task and a fixed response format after the persona, and
 * AdvisorResponse::parse later looks for the headings that format asks for. Definitions are read
 * strictly and report errors, while answers are read leniently: whatever the model wrote yields a
 * response, with defaults for what is not found.
 */
#include "agent/orchestration/advisors/advisor.hpp"

#include <limits>

#include "common/text.hpp"
#include "common/yaml.hpp"
#include "tools/skills/skill_md.hpp"

namespace vexo::agent::orchestration::advisors {

namespace {

namespace yaml = common::yaml;

constexpr std::string_view kTaskHeading = "\n\n---\n\n## Current Task\n\n";
// The four bold headings are the names AdvisorResponse::parse and advisor_confidence_of_line look
// for, so they must be renamed together.
constexpr std::string_view kResponseFormat =
    "\n"
    "\n"
    "---\n"
    "\n"
    "## Response Format\n"
    "\n"
    "Provide your analysis in a concise, structured format:\n"
    "\n"
    "1. **Assessment**: Your main critique or observation (2-3 sentences)\n"
    "2. **Confidence**: How confident are you in this assessment? (1-10)\n"
    "3. **Risks**: What could go wrong? (optional, 1-2 sentences)\n"
    "4. **Suggestion**: What action do you recommend? (optional, 1 sentence)\n"
    "\n"
    "Be direct. No fluff. Focus on what matters.";

// Keeps the low 32 bits and reports nothing: 4294967297 becomes 1. Used for database rows, whereas
// YAML numbers go through advisor_read_i32.
std::int32_t advisor_narrow(std::int64_t value) { return static_cast<std::int32_t>(value); }

// Reads as 64 bits first, so that a number outside the 32-bit range, such as 3000000000, gives an
// error instead of a changed value.
std::expected<std::int32_t, std::string> advisor_read_i32(const yaml::Node& node) {
  auto value = yaml::read_i64(node);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(yaml::invalid_value(node, "i32"));
  }
  return static_cast<std::int32_t>(*value);
}

std::expected<Advisor, std::string> advisor_from_yaml(std::string_view text) {
  // Nothing between the markers reads as an empty mapping, so the first missing key is reported.
  auto document = common::text::trim(text).empty() ? std::expected<yaml::Node, std::string>(yaml::Node())
                                                   : yaml::parse_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  Advisor advisor;
  // These flags tell a missing key from one present with empty text. Here only absence is an
  // error; parse_advisor rejects an empty name or role afterwards, and an empty description is
  // accepted.
  bool has_name = false;
  bool has_role = false;
  bool has_description = false;
  auto read = yaml::read_record(
      *document, "struct AdvisorFrontmatter",
      [&](std::string_view key, const yaml::Node& value) -> std::expected<bool, std::string> {
        const auto assign_text = [&](std::string& target, bool& seen) -> std::expected<bool, std::string> {
          auto got = yaml::read_text(value);
          if (!got) return std::unexpected(std::move(got.error()));
          target = std::move(*got);
          seen = true;
          return true;
        };
        const auto assign_i32 = [&](std::int32_t& target) -> std::expected<bool, std::string> {
          auto got = advisor_read_i32(value);
          if (!got) return std::unexpected(std::move(got.error()));
          target = *got;
          return true;
        };
        const auto assign_bool = [&](bool& target) -> std::expected<bool, std::string> {
          auto got = yaml::read_bool(value);
          if (!got) return std::unexpected(std::move(got.error()));
          target = *got;
          return true;
        };
        if (key == "name") return assign_text(advisor.name, has_name);
        if (key == "role") return assign_text(advisor.role, has_role);
        if (key == "description") return assign_text(advisor.description, has_description);
        // This key and the three below are optional: when absent, the member keeps the default
        // that Advisor gives it.
        if (key == "priority") return assign_i32(advisor.priority);
        if (key == "timeout_seconds") return assign_i32(advisor.timeout_seconds);
        if (key == "enabled") return assign_bool(advisor.enabled);
        if (key == "memory_access") return assign_bool(advisor.memory_access);
        return false;
      });
  if (!read) return std::unexpected(std::move(read.error()));
  // With several keys missing, only the first in the order name, role, description is reported.
  if (!has_name) return std::unexpected(yaml::missing_field("name"));
  if (!has_role) return std::unexpected(yaml::missing_field("role"));
  if (!has_description) return std::unexpected(yaml::missing_field("description"));
  return advisor;
}

// Changes ASCII letters only and keeps the length, so a position found in the lowered copy is
// valid in the original. extract_section depends on this.
std::string advisor_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The rest of the line after an item number such as "2." and the blanks after it.
std::string_view advisor_skip_item_number(std::string_view line) {
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  // Digits count as an item number only with a dot right after them; "10 risks" comes back whole.
  if (digits == 0 || digits >= line.size() || line[digits] != '.') return line;
  return common::text::trim_start(line.substr(digits + 1));
}

// Finds the score on one line, or nothing when the line does not start with "Confidence" (case
// matters) or has no digit. "2. **Confidence**: 8/10" loses its asterisks, then its item number,
// and gives 8.
std::optional<std::int32_t> advisor_confidence_of_line(std::string line) {
  common::text::replace_all(line, "**", "");
  const std::string_view rest = advisor_skip_item_number(common::text::trim_start(line));
  if (!rest.starts_with("Confidence")) return std::nullopt;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char d = rest[i];
    if (d < '0' || d > '9') continue;
    // The first digit decides, except that "10" is taken whole; without this test a full score
    // would read as 1.
    if (d == '1' && i + 1 < rest.size() && rest[i + 1] == '0') return 10;
    // Raises a zero to the lowest score of the 1 to 10 scale.
    if (d == '0') return 1;
    return d - '0';
  }
  return std::nullopt;
}

}  // namespace

// A row names no source file, so source_path stays empty; the integer flags count as true for
// anything but 0.
Advisor Advisor::from_row(const db::queries::AdvisorRecord& row) {
  return Advisor{.name = row.name,
                 .role = row.role,
                 .description = row.description,
                 .priority = advisor_narrow(row.priority),
                 .enabled = row.enabled != 0,
                 .memory_access = row.memory_access != 0,
                 .timeout_seconds = advisor_narrow(row.timeout_seconds),
                 .persona = row.persona,
                 .source_path = std::nullopt};
}

std::string Advisor::render_prompt(std::string_view task) const {
  // A non-empty persona replaces the generated introduction entirely, so name and role then appear
  // only if the persona mentions them.
  std::string prompt = persona.empty() ? "You are " + name + ". Your role is: " + role + "." : persona;
  prompt += kTaskHeading;
  prompt += task;
  prompt += kResponseFormat;
  return prompt;
}

std::expected<Advisor, std::string> parse_advisor(std::string_view content) {
  auto split = tools::skills::split_frontmatter(content);
  if (!split) return std::unexpected(std::move(split.error()));
  auto advisor = advisor_from_yaml(split->yaml);
  // The prefix marks errors from the frontmatter's content; a failed split is passed on unchanged.
  if (!advisor) return std::unexpected("YAML parse error: " + advisor.error());
  advisor->persona = std::move(split->body);
  if (advisor->name.empty()) return std::unexpected(std::string("advisor name is required"));
  if (advisor->role.empty()) return std::unexpected(std::string("advisor role is required"));
  return advisor;
}

AdvisorResponse AdvisorResponse::parse(std::string_view answer, std::string advisor_name, std::string role) {
  // The middle score 5 stands when no line yields a confidence.
  AdvisorResponse response{.advisor_name = std::move(advisor_name),
                           .role = std::move(role),
                           .assessment = {},
                           .risks = {},
                           .suggestion = {},
                           .confidence = 5};
  std::size_t start = 0;
  // The <= lets an empty answer or an empty last line get its turn. After the last line start is
  // size + 1, which ends the loop.
  while (start <= answer.size()) {
    std::size_t end = answer.find('\n', start);
    if (end == std::string_view::npos) end = answer.size();
    std::string_view line = answer.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The first line with a score wins. A "Confidence" line without a digit does not stop the
    // search.
    if (auto confidence = advisor_confidence_of_line(std::string(line))) {
      response.confidence = *confidence;
      break;
    }
    start = end + 1;
  }
  response.risks = extract_section(answer, "Risks");
  response.suggestion = extract_section(answer, "Suggestion");
  response.assessment = extract_section(answer, "Assessment");
  // An answer that ignores the requested format is kept whole as the assessment, so its text is
  // not lost.
  if (response.assessment.empty()) response.assessment = std::string(answer);
  return response;
}

// Searches the lowered copy but cuts from the original, so headings match in any ASCII case and
// the text keeps its own. For "Risks", "**Risks**: Data loss\n**Suggestion**: Wait" gives "Data
// loss".
std::string extract_section(std::string_view answer, std::string_view heading) {
  const std::string lower = advisor_ascii_lower(answer);
  const std::string name = advisor_ascii_lower(heading);
  // Ordered from most to least specific, so a bold heading is preferred to a plain "risks:" that
  // may occur earlier in running text.
  for (const std::string& pattern : {"**" + name + "**:", "**" + name + "**", name + ":"}) {
    const auto found = lower.find(pattern);
    if (found == std::string::npos) continue;
    const std::size_t from = found + pattern.size();
    // A line starting with "**" ends the section; a "## " heading is considered only when no such
    // line follows, and without either the text runs to the end.
    std::size_t to = answer.find("\n**", from);
    if (to == std::string_view::npos) to = answer.find("\n## ", from);
    if (to == std::string_view::npos) to = answer.size();
    const std::string_view section = common::text::trim(answer.substr(from, to - from));
    if (!section.empty()) return std::string(section);
  }
  return {};
}

}  // namespace vexo::agent::orchestration::advisors
