/*
 * Checks that parse_code recognises an install code and names its kind. Input passes through one
 * table of accepted texts and one of refused texts, both compared with an optional result. A code
 * has 14 bytes: a four-letter prefix, a hyphen, four characters, a hyphen and four more. White
 * space around it is dropped, but other surrounding text makes it invalid.
 */
#include "comm/install_code.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexo::comm {
namespace {

struct InstallCodeCase {
  const char* name;
  std::string input;
  // Empty means that the input must be refused.
  std::optional<InstallCode> expected;
};

TEST(ParseCode, AcceptsTheFivePrefixesWithTwoGroupsAndKeepsTheCodeAsTyped) {
  // Prefixes match in either case, yet the stored code keeps the typed letters and loses only the
  // outer white space. That includes Unicode spaces of several bytes, such as U+3000, so trimming
  // byte by byte for ASCII blanks would not do. The digits 0 and 1 are valid in a group, as W0RK
  // and 5K1Z show.
  const InstallCodeCase cases[] = {
      {"connect", "VEXO-7K3M-Q9XZ", InstallCode{CodeType::Vexo, "VEXO-7K3M-Q9XZ"}},
      {"skill", "SKIL-0000-ZZZZ", InstallCode{CodeType::Skill, "SKIL-0000-ZZZZ"}},
      {"workflow", "WORK-ABCD-EFGH", InstallCode{CodeType::Work, "WORK-ABCD-EFGH"}},
      {"role", "ROLE-JKMN-PQRS", InstallCode{CodeType::Role, "ROLE-JKMN-PQRS"}},
      {"loop", "LOOP-TVWX-YZ12", InstallCode{CodeType::Loop, "LOOP-TVWX-YZ12"}},
      {"lower case kept", "role-7k3m-q9xz", InstallCode{CodeType::Role, "role-7k3m-q9xz"}},
      {"mixed case prefix", "SkIl-7K3m-Q9xZ", InstallCode{CodeType::Skill, "SkIl-7K3m-Q9xZ"}},
      {"spaces and line breaks around", " \t\r\nLOOP-AAAA-BBBB\n ", InstallCode{CodeType::Loop, "LOOP-AAAA-BBBB"}},
      {"ideographic and no-break spaces", "\u3000\u00a0WORK-1234-5678\u2003\u0085",
       InstallCode{CodeType::Work, "WORK-1234-5678"}},
      {"groups never compared with the kind", "ROLE-W0RK-5K1Z", InstallCode{CodeType::Role, "ROLE-W0RK-5K1Z"}},
  };
  for (const InstallCodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_code(c.input), c.expected);
  }
}

TEST(ParseCode, RefusesTextThatIsNotExactlyACode) {
  // Many entries keep the length of 14 so that a length check alone can't refuse them.
  // SKILL7K3M-Q9XZ puts a letter where the first hyphen belongs, and the É case reaches 14 because
  // that letter takes two bytes. I, L, O and U are barred from the groups in either case, though
  // prefixes such as ROLE and SKIL contain them.
  const InstallCodeCase cases[] = {
      {"empty", "", std::nullopt},
      {"only white space", " \t\n", std::nullopt},
      {"shorter than a prefix", "ROLE", std::nullopt},
      {"bare prefix", "ROLE-", std::nullopt},
      {"13 bytes", "ROLE-7K3M-Q9X", std::nullopt},
      {"15 bytes", "ROLE-7K3M-Q9XZA", std::nullopt},
      {"unknown prefix", "CODE-7K3M-Q9XZ", std::nullopt},
      {"five-letter word for the prefix", "SKILL7K3M-Q9XZ", std::nullopt},
      {"no hyphen between the groups", "ROLE-7K3MXQ9XZ", std::nullopt},
      {"groups of three and five", "ROLE-7K3-MQ9XZ", std::nullopt},
      {"groups of five and three", "ROLE-7K3MQ-9XZ", std::nullopt},
      {"two hyphens", "ROLE-7K-M-Q9XZ", std::nullopt},
      {"letter I", "ROLE-7KIM-Q9XZ", std::nullopt},
      {"letter l", "ROLE-7K3M-Q9lZ", std::nullopt},
      {"letter O", "ROLE-7K3M-QOXZ", std::nullopt},
      {"letter u", "ROLE-uK3M-Q9XZ", std::nullopt},
      {"letter U", "ROLE-UK3M-Q9XZ", std::nullopt},
      {"punctuation in a group", "ROLE-7K3M-Q9X!", std::nullopt},
      {"space instead of the hyphen", "ROLE-7K3M Q9XZ", std::nullopt},
      {"space inside a group", "ROLE-7K M-Q9XZ", std::nullopt},
      {"underscore instead of the hyphen", "ROLE-7K3M_Q9XZ", std::nullopt},
      {"non-ASCII letter in a group", "ROLE-7K3\u00c9-Q9X", std::nullopt},
      {"prefix with a non-ASCII letter", "R\u00d6LE-7K3M-Q9XZ", std::nullopt},
      {"code inside a sentence", "use ROLE-7K3M-Q9XZ", std::nullopt},
      {"invalid UTF-8 around a code",
       "\xff"
       "ROLE-7K3M-Q9XZ",
       std::nullopt},
  };
  for (const InstallCodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_code(c.input), c.expected);
  }
}

TEST(ParseCode, KindNamesAreTheVariantNames) {
  // The names can't be taken from the prefixes: SKIL belongs to Skill, and the prefixes are
  // written in capitals.
  const std::pair<CodeType, std::string_view> names[] = {
      {CodeType::Vexo, "Vexo"}, {CodeType::Skill, "Skill"}, {CodeType::Work, "Work"},
      {CodeType::Role, "Role"}, {CodeType::Loop, "Loop"},
  };
  for (const auto& [type, name] : names) EXPECT_EQ(to_string(type), name);
}

}  // namespace
}  // namespace vexo::comm
