/*
 * Pins the bcrypt output format, the 72-byte input limit and the refusal of malformed hashes, with
 * cost 4 where the cost itself is not under test.
 */
#include "auth/password.hpp"

#include <gtest/gtest.h>

namespace vexo::auth::password {
namespace {

TEST(PasswordTest, HashIsBcrypt2bAtCost12AndVerifies) {
  const auto hashed = hash("correct horse").value();
  EXPECT_TRUE(hashed.starts_with("$2b$12$")) << hashed;
  EXPECT_EQ(hashed.size(), 60u);
  EXPECT_TRUE(verify("correct horse", hashed));
  EXPECT_FALSE(verify("correct horsE", hashed));
  EXPECT_NE(hash("correct horse", 4).value(), hash("correct horse", 4).value());  // fresh salt each time
}

TEST(PasswordTest, OnlyTheFirst72BytesCount) {
  const std::string base(72, 'p');
  const auto hashed = hash(base + "tail-one", 4).value();
  EXPECT_TRUE(verify(base + "tail-two", hashed));
  // Dropping one byte leaves 71, so this change falls inside the counted range.
  EXPECT_FALSE(verify(base.substr(1), hashed));
}

TEST(PasswordTest, EmptyOrMalformedHashNeverVerifies) {
  const auto good = hash("", 4).value();
  EXPECT_TRUE(verify("", good));
  // The empty password matches good, so each refusal here comes from the hash's form, not from a
  // wrong password.
  for (const std::string& bad : {std::string(), std::string("*0"), std::string("$2b$04$short"), good.substr(0, 59),
                                 "$1$" + good.substr(3), std::string(60, '$')}) {
    EXPECT_FALSE(verify("", bad)) << bad;
  }
}

}  // namespace
}  // namespace vexo::auth::password
