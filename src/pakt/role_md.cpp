// ROLE.md: YAML front matter between "---" lines, then Markdown; and the loading of a whole role directory.
#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/yaml.hpp"
#include "pakt/role.hpp"

namespace vexo::pakt::role {
namespace {

namespace fs = std::filesystem;

// Both views point into the text given to split_front_matter, which must outlive them. An absent
// front_matter means there was no opening "---"; an empty one means the delimiters were there with
// nothing between.
struct Split {
  std::optional<std::string_view> front_matter;
  std::string_view body;
};

// The opening "---" may carry text on its line (it is YAML); the closing delimiter is the first line that
// begins with "---", and what follows the dashes on that line starts the body.
std::expected<Split, PaktError> split_front_matter(std::string_view text) {
  // Blank space before the opening dashes is allowed. Text that starts with anything else is all
  // body, even if a "---" line follows later.
  const std::string_view rest = common::text::trim_start(text);
  if (!rest.starts_with("---")) return Split{std::nullopt, common::text::trim(rest)};
  const std::string_view after = rest.substr(3);
  // The search starts right after the opening dashes and needs a line break before the closing
  // ones, so dashes inside a line do not close the block.
  const auto close = after.find("\n---");
  if (close == std::string_view::npos)
    return std::unexpected(PaktError::manifest("missing closing --- in frontmatter"));
  // The 4 is the length of "\n---". For "---\nname: x\n---\nBody", after is "\nname: x\n---\nBody"
  // and close is 8, which gives the front matter "name: x" and, from index 12, the body "Body".
  return Split{common::text::trim(after.substr(0, close)), common::text::trim(after.substr(close + 4))};
}

// Fills id, name and description from the YAML mapping and leaves body empty for parse_role_md.
// Errors are plain strings here; the caller adds the "role YAML: " prefix.
std::expected<RoleDef, std::string> read_role_def(std::string_view yaml_text) {
  namespace yaml = common::yaml;
  auto document = yaml::parse_document(yaml_text);
  if (!document) return std::unexpected(std::move(document.error()));
  if (document->kind != yaml::Node::Kind::Mapping) {
    return std::unexpected(yaml::invalid_type(*document, "struct RoleDef"));
  }
  RoleDef def;
  auto done = yaml::read_record(*document, "struct RoleDef",
                                [&](std::string_view key, const yaml::Node& value) -> std::expected<bool, std::string> {
                                  // Picks the member to write to by key. Returning false tells
                                  // read_record that the key is not one of these three.
                                  std::string* target = key == "id"            ? &def.id
                                                        : key == "name"        ? &def.name
                                                        : key == "description" ? &def.description
                                                                               : nullptr;
                                  if (!target) return false;
                                  auto text = yaml::read_text(value);
                                  if (!text) return std::unexpected(std::move(text.error()));
                                  *target = std::move(*text);
                                  return true;
                                });
  if (!done) return std::unexpected(std::move(done.error()));
  return def;
}

// Keeps the two failures apart: a read error passes on its own code, while bytes that were read
// but are not UTF-8 give illegal_byte_sequence.
std::expected<std::string, PaktError> read_utf8(const fs::path& path) {
  auto bytes = common::fs::read_file(path);
  if (!bytes) return std::unexpected(PaktError::io(bytes.error()));
  if (!common::text::is_valid_utf8(*bytes)) {
    return std::unexpected(
        PaktError::io(std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"));
  }
  return std::move(*bytes);
}

// A path whose status cannot be read counts as absent, and no exception is thrown.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

}  // namespace

std::expected<RoleDef, PaktError> parse_role_md(std::string_view text) {
  auto split = split_front_matter(text);
  if (!split) return std::unexpected(std::move(split.error()));
  // Without front matter the three fields stay empty and the whole text becomes the body, so a
  // plain Markdown file is a valid role. load_role_md then supplies the name.
  RoleDef def;
  if (split->front_matter) {
    auto read = read_role_def(*split->front_matter);
    if (!read) return std::unexpected(PaktError::manifest("role YAML: " + read.error()));
    def = std::move(*read);
  }
  def.body = std::string(split->body);
  return def;
}

// Loads ROLE.md, then role.json, then manifest.json. ROLE.md is required; role.json may be
// missing, but one that exists and is faulty fails the whole role; manifest.json only adds a
// version and cannot make the load fail.
std::expected<LoadedRole, PaktError> load_role_md(const fs::path& dir, bool is_user) {
  const fs::path role_md = dir / "ROLE.md";
  if (!path_exists(role_md)) {
    return std::unexpected(PaktError::not_found("ROLE.md not found in " + common::text::to_utf8_lossy(dir.native())));
  }
  auto text = read_utf8(role_md);
  if (!text) return std::unexpected(std::move(text.error()));
  auto def = parse_role_md(*text);
  if (!def) return std::unexpected(std::move(def.error()));
  // The directory's name stands in for a missing name, but only if it is valid UTF-8; otherwise
  // the name stays empty.
  if (def->name.empty()) {
    const std::string own_name = dir.filename().native();
    if (common::text::is_valid_utf8(own_name)) def->name = own_name;
  }

  LoadedRole role;
  role.def = std::move(*def);
  role.dir = dir;
  role.is_user = is_user;

  if (const fs::path role_json = dir / "role.json"; path_exists(role_json)) {
    auto json_text = read_utf8(role_json);
    if (!json_text) return std::unexpected(std::move(json_text.error()));
    auto config = parse_role_config(*json_text);
    if (!config) return std::unexpected(std::move(config.error()));
    role.config = std::move(*config);
  }
  if (const fs::path manifest = dir / "manifest.json"; path_exists(manifest)) {
    if (auto bytes = common::fs::read_file(manifest)) {
      // The last argument turns exceptions off, so malformed JSON comes back as a discarded value,
      // which is tested below, and the version stays unset.
      auto parsed = nlohmann::json::parse(*bytes, nullptr, false);
      if (!parsed.is_discarded()) role.version = read_manifest_version(parsed);
    }
  }
  return role;
}

// Accepts a string only: {"version": "2"} gives "2", while {"version": 2} gives no version.
std::optional<std::string> read_manifest_version(const nlohmann::json& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  const auto found = manifest.find("version");
  if (found == manifest.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace vexo::pakt::role
