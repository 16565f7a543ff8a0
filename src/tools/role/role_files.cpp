/*
 * Writes the files of a role directory and builds the default texts for them.
 */
#include "tools/role/role_files.hpp"

#include <nlohmann/json.hpp>

#include "common/fs.hpp"
#include "common/text.hpp"

namespace vexo::tools::role_tool {

std::expected<void, std::error_code> write_role_file(const std::filesystem::path& dir, std::string_view file,
                                                     std::string_view text) {
  return common::fs::write_file_atomic(dir / file, text);
}

std::string user_manifest(const std::string& name, const std::string& description) {
  // nlohmann::json keeps object keys sorted, so the members come out in this order however they
  // are listed.
  const nlohmann::json manifest{{"description", description}, {"name", name}, {"type", "role"}, {"version", "1.0.0"}};
  return manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string generated_persona(const std::string& name, const std::string& description) {
  // The description appears twice: as front matter and as the persona's opening instruction.
  return "---\nname: " + name + "\ndescription: " + description + "\n---\nYou are " + name + ". " + description;
}

std::string persona_text(std::string text) {
  common::text::replace_all(text, "\\n", "\n");
  return text;
}

bool path_exists(const std::filesystem::path& path) {
  // With an error_code, exists returns false on failure instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace vexo::tools::role_tool
