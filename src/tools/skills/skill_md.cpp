/*
 * Turns the bytes of a SKILL.md file into a Skill. The text is first split at its "---" lines into
 * front matter and body, then the front matter is parsed as YAML and its keys are read into the
 * fields one by one, and last the finished record is validated. Each stage returns its error as
 * text, and the first failure ends the parse, so callers get a complete skill or a reason. The
 * path, dir and enabled fields are not set here; the loader fills them in.
 */
#include "tools/skills/skill_md.hpp"

#include <cmath>
#include <limits>

#include "common/text.hpp"
#include "common/yaml.hpp"

namespace vexo::tools::skills {

namespace {

namespace yaml = common::yaml;
using Json = nlohmann::json;

// The decoder's description of the first malformed sequence.
std::optional<std::string> skill_md_utf8_fault(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // The start is kept because decoding moves the position. The message must name the byte where
    // the bad sequence begins: two ASCII letters followed by the byte 0xFF give index 2.
    const std::size_t start = pos;
    if (!common::text::next_code_point(bytes, pos)) {
      return "invalid utf-8 sequence from index " + std::to_string(start);
    }
  }
  return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> skill_md_list(const yaml::Node& node) {
  std::vector<std::string> out;
  // A key with nothing after it, such as "tags:", is an empty list. A single text where a list
  // belongs is an error, not a list of one.
  if (node.is_plain_empty()) return out;
  if (node.kind != yaml::Node::Kind::Sequence) return std::unexpected(yaml::invalid_type(node, "a sequence"));
  for (const auto& item : node.items) {
    auto text = yaml::read_text(item);
    // One unreadable item fails the whole list, so a skill does not load with part of its
    // dependencies or platforms.
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

std::expected<std::int32_t, std::string> skill_md_i32(const yaml::Node& node) {
  // The value is read in 64 bits and then checked, so 2147483648 is reported as invalid instead of
  // wrapping to a negative number in the cast below.
  auto value = yaml::read_i64(node);
  if (!value) return std::unexpected(value.error());
  if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(yaml::invalid_value(node, "i32"));
  }
  return static_cast<std::int32_t>(*value);
}

// YAML's core schema for plain scalars; quoted scalars, and values JSON cannot hold (non-finite numbers,
// integers beyond 64 bits), stay text.
Json skill_md_json(const yaml::Node& node) {
  switch (node.kind) {
    case yaml::Node::Kind::Mapping: {
      Json object = Json::object();
      // Nested values go through the same conversion, so the typing rules hold at any depth. Keys
      // are taken as their text, since JSON object keys are strings.
      for (const auto& [key, value] : node.entries) object[key.text] = skill_md_json(value);
      return object;
    }
    case yaml::Node::Kind::Sequence: {
      Json array = Json::array();
      for (const auto& item : node.items) array.push_back(skill_md_json(item));
      return array;
    }
    case yaml::Node::Kind::Scalar:
      break;
  }
  if (node.style != yaml::Node::Style::Plain) return node.text;
  if (node.is_null()) return nullptr;
  if (auto flag = yaml::as_bool(node)) return *flag;
  if (auto integer = yaml::as_integer(node)) {
    if (!integer->negative) return integer->magnitude;
    // The negative range reaches one further than the positive: a magnitude of 9223372036854775808
    // is still allowed, one more stays text. The subtraction is done unsigned, where wrapping is
    // defined, so a magnitude of 5 becomes -5 after the cast and the largest allowed one becomes
    // the lowest 64-bit value.
    if (integer->magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      return static_cast<std::int64_t>(0 - integer->magnitude);
    }
    return node.text;
  }
  if (auto number = yaml::as_float(node); number && std::isfinite(*number)) return *number;
  return node.text;
}

std::expected<SkillSource, std::string> skill_md_source(const yaml::Node& node) {
  auto text = yaml::read_text(node);
  if (!text) return std::unexpected(text.error());
  // The comparison is exact, so "User" is an unknown variant.
  if (*text == "installed") return SkillSource::Installed;
  if (*text == "user") return SkillSource::User;
  return std::unexpected(yaml::at(node, "unknown variant `" + *text + "`, expected `installed` or `user`"));
}

// Reads one listed key into the skill; false for keys that are not the skill's.
std::expected<bool, std::string> skill_md_field(Skill& skill, std::string_view key, const yaml::Node& value,
                                                bool& allowed_tools_seen) {
  // The three helpers below share one contract: true means the key belongs to the skill and was
  // stored, an error means its value had the wrong form. The field is assigned only after a
  // successful read.
  const auto text_into = [&](std::string& field) -> std::expected<bool, std::string> {
    auto text = yaml::read_text(value);
    if (!text) return std::unexpected(text.error());
    field = std::move(*text);
    return true;
  };
  const auto list_into = [&](std::vector<std::string>& field) -> std::expected<bool, std::string> {
    auto list = skill_md_list(value);
    if (!list) return std::unexpected(list.error());
    field = std::move(*list);
    return true;
  };
  const auto int_into = [&](std::int32_t& field) -> std::expected<bool, std::string> {
    auto number = skill_md_i32(value);
    if (!number) return std::unexpected(number.error());
    field = *number;
    return true;
  };
  if (key == "name") return text_into(skill.name);
  if (key == "description") return text_into(skill.description);
  if (key == "license") return text_into(skill.license);
  if (key == "compatibility") return text_into(skill.compatibility);
  if (key == "allowed_tools" || key == "allowed-tools") {
    // Two spellings of one field: the second of them is a repeated key.
    if (allowed_tools_seen) return std::unexpected(yaml::at(value, "duplicate field `allowed_tools`"));
    allowed_tools_seen = true;
    return text_into(skill.allowed_tools);
  }
  if (key == "metadata") {
    // An empty "metadata:" counts as no entries, in the same way as an empty list.
    if (value.is_plain_empty()) return true;
    if (value.kind != yaml::Node::Kind::Mapping) return std::unexpected(yaml::invalid_type(value, "a map"));
    for (const auto& [entry_key, entry_value] : value.entries)
      skill.metadata[entry_key.text] = skill_md_json(entry_value);
    return true;
  }
  // Without this key the record keeps its default version, 1.0.0.
  if (key == "version") return text_into(skill.version);
  if (key == "author") return text_into(skill.author);
  if (key == "dependencies") return list_into(skill.dependencies);
  if (key == "tags") return list_into(skill.tags);
  if (key == "platform") return list_into(skill.platform);
  if (key == "triggers") return list_into(skill.triggers);
  if (key == "capabilities") return list_into(skill.capabilities);
  if (key == "priority") return int_into(skill.priority);
  if (key == "max_turns") return int_into(skill.max_turns);
  if (key == "source") {
    auto source = skill_md_source(value);
    if (!source) return std::unexpected(source.error());
    skill.source = *source;
    return true;
  }
  return false;
}

// The sixteen front-matter fields, or the YAML reader's description of why they cannot be read.
std::expected<Skill, std::string> skill_md_deserialize(std::string_view frontmatter) {
  auto document = yaml::parse_document(frontmatter);
  if (!document) return std::unexpected(document.error());
  // Checked before any key is read: front matter that is a list or a lone text has no fields to
  // offer.
  if (document->kind != yaml::Node::Kind::Mapping) {
    return std::unexpected(yaml::invalid_type(*document, "struct Skill"));
  }
  Skill skill;
  // These flags record that a key was present, not that it had a value. A missing name fails below
  // as a missing field, while an empty one gets through here and is refused later by
  // Skill::validate.
  bool has_name = false;
  bool has_description = false;
  // Kept outside the callback because it has to last across keys: it links the two spellings
  // allowed_tools and allowed-tools, which differ as YAML keys.
  bool allowed_tools_seen = false;
  auto read = yaml::read_record(*document, "struct Skill", [&](std::string_view key, const yaml::Node& value) {
    has_name = has_name || key == "name";
    has_description = has_description || key == "description";
    return skill_md_field(skill, key, value, allowed_tools_seen);
  });
  if (!read) return std::unexpected(read.error());
  if (!has_name) return std::unexpected(yaml::missing_field("name"));
  if (!has_description) return std::unexpected(yaml::missing_field("description"));
  return skill;
}

}  // namespace

std::expected<Frontmatter, std::string> split_frontmatter(std::string_view bytes) {
  // The body is checked along with the front matter, so the later steps and the users of the
  // skill's text get valid UTF-8. The reported index counts from the start of the file, as nothing
  // has been trimmed yet.
  if (auto fault = skill_md_utf8_fault(bytes)) return std::unexpected("invalid UTF-8: " + *fault);
  const std::string_view text = common::text::trim_start(bytes);
  if (!text.starts_with("---")) return std::unexpected("no YAML frontmatter found (must start with ---)");
  std::string_view rest = text.substr(3);
  // Whatever follows the opening "---" on its line is dropped with it, so the YAML starts on the
  // next line.
  if (const auto line_end = rest.find('\n'); line_end != std::string_view::npos) rest = rest.substr(line_end + 1);
  // The line break in the search text means a "---" in the middle of a line does not close the
  // block. For "---\nname: a\n---\nBody" the rest is "name: a\n---\nBody" and the match is at 7:
  // the first 7 characters are the YAML, and the text from 11 on, trimmed, is "Body".
  const auto close = rest.find("\n---");
  if (close == std::string_view::npos) return std::unexpected("no closing --- found for frontmatter");
  std::string_view after = rest.substr(close + 4);
  if (after.starts_with('\n')) after.remove_prefix(1);
  return Frontmatter{std::string(rest.substr(0, close)), std::string(common::text::trim(after))};
}

std::expected<Skill, std::string> parse_skill_md(std::string_view bytes) {
  auto parts = split_frontmatter(bytes);
  if (!parts) return std::unexpected(parts.error());
  auto skill = skill_md_deserialize(parts->yaml);
  // The prefix marks faults of the YAML itself; errors from splitting and from validation are
  // passed on without it.
  if (!skill) return std::unexpected("YAML parse error: " + skill.error());
  skill->body = std::move(parts->body);
  // Validation comes last because it needs the filled-in fields. A skill returned from here
  // therefore meets the naming and length rules.
  if (auto valid = skill->validate(); !valid) return std::unexpected(valid.error());
  return std::move(*skill);
}

}  // namespace vexo::tools::skills
