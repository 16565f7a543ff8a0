#pragma once
// Skill: one skill as the rest of the program reads it (the parts that rank it, match it to a request and
// put its instructions into a prompt). Records are plain values; the loader hands out copies.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::tools::skills {

struct Skill {
  std::string name{};                   // unique; the key of the loader's map
  std::string description{};            // what the skill does, shown in skill lists
  std::vector<std::string> triggers{};  // texts whose presence in a request selects the skill
  std::int32_t priority = 0;            // higher ranks first
  bool enabled = false;                 // false for a skill the user switched off
  std::string body{};                   // the instructions: the Markdown after the front matter

  // True at the first trigger that occurs in the message, both lower-cased (full Unicode); an empty
  // trigger occurs in every message; a skill without triggers matches nothing.
  bool matches_triggers(std::string_view message) const;

  bool operator==(const Skill&) const = default;
};

}  // namespace vexo::tools::skills
