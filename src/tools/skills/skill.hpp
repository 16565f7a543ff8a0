#pragma once
// Skill: one skill as the rest of the program reads it. Sixteen fields come from the SKILL.md front matter;
// body, path, dir and enabled are set by the parser and the loader. Records are plain values; the loader
// hands out copies.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::tools::skills {

// Where a skill was found: built-in and store-installed skills are "installed", the user's own "user".
enum class SkillSource { Installed, User };

struct Skill {
  std::string name{};                                // unique; the key of the loader's map
  std::string description{};                         // what the skill does, shown in skill lists
  std::string license{};                             // stored as written
  std::string compatibility{};                       // free text, at most 500 characters
  std::string allowed_tools{};                       // one text, stored as written
  std::map<std::string, nlohmann::json> metadata{};  // free-form; "allowed_domains" feeds the sandbox policy
  std::string version = "1.0.0";
  std::string author{};
  std::vector<std::string> dependencies{};  // names of skills this one needs
  std::vector<std::string> tags{};
  std::vector<std::string> platform{};  // operating systems the skill runs on; empty means all
  std::vector<std::string> triggers{};  // texts whose presence in a request selects the skill
  std::vector<std::string> capabilities{};
  std::int32_t priority = 0;  // higher ranks first
  std::int32_t max_turns = 0;
  SkillSource source = SkillSource::User;

  std::string body{};                           // the instructions: the Markdown after the front matter
  std::optional<std::filesystem::path> path{};  // the definition file, set by the loader
  std::optional<std::filesystem::path> dir{};   // the skill directory; none for legacy single-file skills
  bool enabled = false;                         // false for a skill the user switched off

  // The first failing naming or length rule as its error text.
  std::expected<void, std::string> validate() const;

  // True at the first trigger that occurs in the message, both lower-cased (full Unicode); an empty
  // trigger occurs in every message; a skill without triggers matches nothing.
  bool matches_triggers(std::string_view message) const;

  // The resource files below dir, as paths relative to it, depth first in listing order. Hidden entries,
  // manifest.json, signatures.json and SKILL.md (any case) are left out; links to directories are not
  // followed. A skill without dir has none.
  std::vector<std::string> list_resources() const;
  // The bytes of one resource. Refuses a path with "..", one outside dir, and one that resolves (through
  // links) outside the resolved dir with "path traversal not allowed".
  std::expected<std::string, std::string> read_resource(std::string_view relative) const;

  bool operator==(const Skill&) const = default;
};

// The name of the operating system that platform lists are compared with.
inline constexpr std::string_view kSkillPlatformName = "linux";

// True when a skill with this platform list may run here: an empty list, or one entry equal to
// kSkillPlatformName ignoring ASCII case.
bool platform_matches(const std::vector<std::string>& platforms);

}  // namespace vexo::tools::skills
