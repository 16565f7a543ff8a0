/*
 * Checks, by a table of names, which environment variables are treated as secrets.
 */
#include "tools/user_secrets.hpp"

#include <gtest/gtest.h>

namespace vexo::tools {
namespace {

TEST(SecretVariable, TheFiveWordsInAnyCaseAndTheCloudPrefixes) {
  // The words count anywhere in a name, so KEYBOARD_LAYOUT matches through KEY. The cloud prefixes
  // count only at the start and with their underscore, which is why AWSOME and MY_AWS_THING are
  // not secrets.
  const std::pair<std::string_view, bool> cases[] = {
      {"GITHUB_TOKEN", true},
      {"my_api_key", true},
      {"Db_Password", true},
      {"CLIENT_SECRET", true},
      {"GOOGLE_APPLICATION_CREDENTIALS", true},
      {"npm_config_credential", true},
      {"KEYBOARD_LAYOUT", true},  // a word inside a longer one counts: better one variable too many
      {"AWS_REGION", true},
      {"aws_profile", true},
      {"AZURE_TENANT_ID", true},
      {"PATH", false},
      {"HOME", false},
      {"HTTP_PROXY", false},
      {"SKILL_ARGS", false},
      {"AWSOME", false},
      {"MY_AWS_THING", false},
      {"", false},
  };
  for (const auto& [name, secret] : cases) EXPECT_EQ(is_secret_variable(name), secret) << name;
}

}  // namespace
}  // namespace vexo::tools
