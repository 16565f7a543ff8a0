/*
 * Judges an environment variable by its name alone, upper-casing it first so that the upper-case
 * lists match any letter case.
 */
#include "tools/user_secrets.hpp"

#include <algorithm>
#include <string>

#include "common/text.hpp"

namespace vexo::tools {

bool is_secret_variable(std::string_view name) {
  static constexpr std::string_view kWords[] = {"KEY", "SECRET", "TOKEN", "PASSWORD", "CREDENTIAL"};
  static constexpr std::string_view kPrefixes[] = {"AWS_", "AZURE_"};
  const std::string upper = common::text::to_upper(name);
  const std::string_view u = upper;
  // Words match anywhere, prefixes only at the start: github_token matches through TOKEN,
  // AWS_REGION through its prefix, and MY_AWS_REGION not at all.
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view word) { return u.find(word) != std::string_view::npos; }) ||
         std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](std::string_view prefix) { return u.starts_with(prefix); });
}

}  // namespace vexo::tools
