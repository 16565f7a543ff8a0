/*
 * Checks that body_text returns UTF-8, converting the body from the charset that the Content-Type
 * header names, quoted or not.
 */
#include "net/body_text.hpp"

#include <gtest/gtest.h>

namespace vexo::net {
namespace {

HttpResponseHead head_with(std::vector<HttpHeader> headers) {
  HttpResponseHead head;
  head.status = 500;
  head.headers = std::move(headers);
  return head;
}

TEST(BodyTextTest, TheBodyIsDecodedByItsCharset) {
  EXPECT_EQ(body_text(head_with({{"Content-Type", "text/plain; charset=ISO-8859-1"}}), "caf\xe9"), "café");
  EXPECT_EQ(body_text(head_with({{"Content-Type", "text/plain; charset=\"latin1\""}}), "caf\xe9"), "café");
  // No charset is given here, and a lone 0xE9 is invalid UTF-8, so U+FFFD (EF BF BD) replaces it.
  EXPECT_EQ(body_text(head_with({{"Content-Type", "application/json"}}), "caf\xe9"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(body_text(head_with({}), "café"), "café");
}

}  // namespace
}  // namespace vexo::net
