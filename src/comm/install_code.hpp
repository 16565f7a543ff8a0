#pragma once
// Install codes: the short texts ("ROLE-7K3M-Q9XZ") that the cloud issues to grant this installation a
// connection, a skill, a workflow, a role or a loop membership. Parsing is purely syntactic: whether a code
// is valid is for the cloud to say when it is redeemed.
#include <optional>
#include <string>
#include <string_view>

namespace vexo::comm {

// What a code grants, chosen by its five-character prefix.
enum class CodeType {
  Vexo,   // "VEXO-": connects this installation to the user's cloud account
  Skill,  // "SKIL-": installs a skill
  Work,   // "WORK-": installs a workflow
  Role,   // "ROLE-": installs a role
  Loop,   // "LOOP-": joins the bot to a loop
};

// The variant name: "Vexo", "Skill", "Work", "Role", "Loop".
std::string_view to_string(CodeType type);

// A parsed code: its kind and the code as typed, white space around it removed (always 14 bytes).
struct InstallCode {
  CodeType code_type;
  std::string code;
  bool operator==(const InstallCode&) const = default;
};

// The install code the text is, or nothing. A code is PREFIX-XXXX-XXXX after trimming Unicode white space:
// one of the five prefixes and two groups of four Crockford base32 symbols, letters in either case.
std::optional<InstallCode> parse_code(std::string_view text);

}  // namespace vexo::comm
