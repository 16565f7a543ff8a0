/*
 * Splits a ROLE.md text into YAML front matter and body, and produces such texts again. Parsing
 * runs from parse_frontmatter through document_read, which hands skills and pricing to their own
 * readers; their errors travel up as plain strings until parse_frontmatter turns them into a
 * validation error. regenerate_role_md builds a fresh text from parsed parts, whereas
 * duplicate_role_md works on the raw lines without parsing. The functions keep no state between
 * calls.
 */
#include "server/handlers/roles/role_document.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/quoted.hpp"
#include "common/text.hpp"
#include "common/yaml.hpp"

namespace vexo::server::handlers::roles {

namespace {

namespace yaml = common::yaml;

std::expected<RolePricing, std::string> document_read_pricing(const yaml::Node& node) {
  RolePricing pricing;
  // The callback answers true for a key it has taken, false for one this record does not have, and
  // an error when the value is of the wrong kind.
  auto read = yaml::read_record(node, "struct RolePricing", [&](std::string_view key, const yaml::Node& value) {
    if (key == "model") {
      auto text = yaml::read_text(value);
      if (!text) return std::expected<bool, std::string>(std::unexpect, text.error());
      pricing.model = std::move(*text);
      return std::expected<bool, std::string>(true);
    }
    if (key == "cost") {
      auto cost = yaml::read_f64(value);
      if (!cost) return std::expected<bool, std::string>(std::unexpect, cost.error());
      pricing.cost = *cost;
      return std::expected<bool, std::string>(true);
    }
    return std::expected<bool, std::string>(false);
  });
  if (!read) return std::unexpected(read.error());
  return pricing;
}

// The first item that is not readable as text fails the whole list, so callers never see a partial
// one.
std::expected<std::vector<std::string>, std::string> document_read_skills(const yaml::Node& node) {
  if (node.kind != yaml::Node::Kind::Sequence) return std::unexpected(yaml::invalid_type(node, "a sequence"));
  std::vector<std::string> skills;
  for (const auto& item : node.items) {
    auto text = yaml::read_text(item);
    if (!text) return std::unexpected(text.error());
    skills.push_back(std::move(*text));
  }
  return skills;
}

std::expected<RoleFrontmatter, std::string> document_read(std::string_view yaml_text) {
  auto document = yaml::parse_document(yaml_text);
  if (!document) {
    // A front matter of blanks and comments holds no value at all.
    if (document.error().starts_with("no YAML document")) return std::unexpected("EOF while parsing a value");
    return std::unexpected(document.error());
  }
  // A front matter that is a list or a single value has no keys to read and is refused with the
  // type found.
  if (document->kind != yaml::Node::Kind::Mapping) {
    return std::unexpected(yaml::invalid_type(*document, "struct RoleFrontmatter"));
  }
  RoleFrontmatter record;
  auto read = yaml::read_record(*document, "struct RoleFrontmatter",
                                [&](std::string_view key, const yaml::Node& value) -> std::expected<bool, std::string> {
                                  if (key == "name" || key == "description") {
                                    auto text = yaml::read_text(value);
                                    if (!text) return std::unexpected(text.error());
                                    (key == "name" ? record.name : record.description) = std::move(*text);
                                    return true;
                                  }
                                  if (key == "skills") {
                                    // A key with nothing after it, as in "skills:", is null in
                                    // YAML. It counts as not given, and the list stays empty.
                                    if (value.is_null()) return true;
                                    auto skills = document_read_skills(value);
                                    if (!skills) return std::unexpected(skills.error());
                                    record.skills = std::move(*skills);
                                    return true;
                                  }
                                  if (key == "pricing") {
                                    // Null means no pricing, which leaves the optional unset
                                    // instead of holding a default record.
                                    if (value.is_null()) return true;
                                    auto pricing = document_read_pricing(value);
                                    if (!pricing) return std::unexpected(pricing.error());
                                    record.pricing = std::move(*pricing);
                                    return true;
                                  }
                                  return false;
                                });
  if (!read) return std::unexpected(read.error());
  return record;
}

// The shortest plain decimal that reads back as the same value, without an exponent ("5", "0.1").
std::string document_decimal(double value) {
  // to_chars would write infinity and NaN as words that are not YAML's float forms, so these go to
  // the YAML formatter.
  if (!std::isfinite(value)) return yaml::format_float(value);
  // Enough for any finite double in fixed form: the largest has 309 digits, and the smallest need
  // a little over 320 characters.
  char buffer[512];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (written.ec != std::errc()) return yaml::format_float(value);
  // to_chars adds no terminating zero, so the length comes from its end pointer.
  return std::string(buffer, written.ptr);
}

}  // namespace

std::expected<ParsedRoleMd, common::AppError> parse_frontmatter(std::string_view text) {
  // Trimming first allows blank lines before the opening marker.
  const std::string_view trimmed = common::text::trim(text);
  if (trimmed.size() < 3 || !trimmed.starts_with("---")) {
    return std::unexpected(common::AppError::validation("ROLE.md must start with YAML frontmatter (---)"));
  }
  const std::string_view rest = trimmed.substr(3);
  // The first three dashes after the opening marker end the front matter, wherever they stand. In
  // "---\nname: A\n---\nHi" they are at offset 9 of rest, so the YAML is rest's first 9 characters
  // and the body, from offset 12, trims to "Hi".
  const auto end = rest.find("---");
  if (end == std::string_view::npos) {
    return std::unexpected(common::AppError::validation("missing closing --- in frontmatter"));
  }
  auto record = document_read(rest.substr(0, end));
  if (!record) return std::unexpected(common::AppError::validation("invalid YAML frontmatter: " + record.error()));
  return ParsedRoleMd{std::move(*record), std::string(common::text::trim(rest.substr(end + 3)))};
}

nlohmann::json pricing_json(const RolePricing& pricing) {
  // JSON has no infinity or NaN, so such a cost becomes null.
  return nlohmann::json{{"model", pricing.model},
                        {"cost", std::isfinite(pricing.cost) ? nlohmann::json(pricing.cost) : nlohmann::json(nullptr)}};
}

std::string regenerate_role_md(std::string_view name, std::string_view description, const ParsedRoleMd& parsed) {
  std::string text =
      "---\nname: " + common::double_quoted(name) + "\ndescription: " + common::double_quoted(description) + "\n";
  const auto& front = parsed.frontmatter;
  // Empty skills and absent pricing are left out, which parses back to the same record.
  if (!front.skills.empty()) {
    text += "skills:\n";
    for (const auto& skill : front.skills) text += "  - " + common::double_quoted(skill) + "\n";
  }
  if (front.pricing) {
    text += "pricing:\n  model: " + common::double_quoted(front.pricing->model) +
            "\n  cost: " + document_decimal(front.pricing->cost) + "\n";
  }
  text += "---\n";
  // parse_frontmatter has trimmed the body, so the text gets exactly one blank line before it and
  // one newline at its end.
  if (!parsed.body.empty()) text += "\n" + parsed.body + "\n";
  return text;
}

std::string duplicate_role_md(std::string_view role_md, std::string_view new_name) {
  // Without "name:" anywhere the text is returned byte for byte. Otherwise it is rebuilt line by
  // line below.
  if (role_md.find("name:") == std::string_view::npos) return std::string(role_md);
  std::string out;
  bool replaced = false;
  std::size_t start = 0;
  while (start < role_md.size()) {
    auto end = role_md.find('\n', start);
    if (end == std::string_view::npos) end = role_md.size();
    std::string_view line = role_md.substr(start, end - start);
    // Turns CRLF line ends into LF. A last line without a newline keeps its carriage return.
    if (end < role_md.size() && line.ends_with('\r')) line.remove_suffix(1);
    // Only the first matching line is replaced, and its indentation is dropped; later ones, for
    // instance in the body, stay as they are.
    if (!replaced && common::text::trim_start(line).starts_with("name:")) {
      out += "name: " + common::double_quoted(new_name) + "\n";
      replaced = true;
    } else {
      out += std::string(line) + "\n";
    }
    // Steps over the newline. "a\n" ends after one line with no extra blank one, while "a" without
    // a newline gains one.
    start = end + 1;
  }
  return out;
}

}  // namespace vexo::server::handlers::roles
