#pragma once
// Advisor: a named internal persona the agent consults before it decides. Defined in an ADVISOR.md file
// (YAML front matter, Markdown persona) or an advisors row; this file also holds the prompt an advisor is
// asked with and the reading of its answer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/queries/advisors.hpp"

namespace vexo::agent::orchestration::advisors {

struct Advisor {
  std::string name{};  // identity and key of the set
  std::string role{};
  std::string description{};
  std::int32_t priority = 0;  // higher is consulted first
  bool enabled = true;
  bool memory_access = false;
  std::int32_t timeout_seconds = 30;  // below 1: 30
  std::string persona{};              // empty: a one-line introduction from name and role
  std::optional<std::filesystem::path> source_path{};

  // From a row: numbers narrowed to 32 bits, flags true when not 0.
  static Advisor from_row(const db::queries::AdvisorRecord& row);
  // The system prompt of one consultation: persona (or introduction), the task under a heading, and the
  // requested answer format.
  std::string render_prompt(std::string_view task) const;
};

// An ADVISOR.md: the shared front-matter split, then strict YAML (name, role and description required;
// priority and timeout_seconds must fit 32 bits; a key given twice is an error), the body as persona.
// Errors: the split's own text, "YAML parse error: ...", "advisor name is required", "advisor role is required".
std::expected<Advisor, std::string> parse_advisor(std::string_view content);

// One advisor's answer, read into its parts.
struct AdvisorResponse {
  std::string advisor_name{};
  std::string role{};
  std::string assessment{};
  std::string risks{};
  std::string suggestion{};
  std::int32_t confidence = 5;  // 1 to 10

  // Confidence from the first line that begins with "Confidence" (after "**" are removed and an item number
  // such as "2." is skipped), 5 when none; the sections by their headings; the whole answer as assessment
  // when it has no assessment section.
  static AdvisorResponse parse(std::string_view answer, std::string advisor_name, std::string role);
};

// The text under a heading ("**H**:", "**H**" or "H:", any letter case) up to the next line that begins with
// "**", else the next "## " heading, else the end; trimmed. Empty when no pattern yields text.
std::string extract_section(std::string_view answer, std::string_view heading);

}  // namespace vexo::agent::orchestration::advisors
