/*
 * Builds a PaktError through each of its factory functions and checks the kind, the display text
 * and, for IO and HTTP errors, that the wrapped error can still be read back.
 */
#include "pakt/error.hpp"

#include <gtest/gtest.h>

namespace vexo::pakt {
namespace {

TEST(PaktErrorTest, DisplayTextIsPrefixAndPayload) {
  // Two rows build their text from a wrapped error: IO takes the message of the error code, HTTP
  // takes the message but not its Connect kind. The last row, other, has no prefix at all, so its
  // payload is the whole text.
  const struct {
    PaktError error;
    PaktError::Kind kind;
    std::string text;
  } cases[] = {
      {PaktError::manifest("bad id"), PaktError::Kind::Manifest, "manifest error: bad id"},
      {PaktError::signing("bad sig"), PaktError::Kind::Signing, "signing error: bad sig"},
      {PaktError::extraction("truncated gzip input"), PaktError::Kind::Extraction,
       "extraction error: truncated gzip input"},
      {PaktError::sandbox("binary is a symlink"), PaktError::Kind::Sandbox, "sandbox error: binary is a symlink"},
      {PaktError::runtime("no socket"), PaktError::Kind::Runtime, "runtime error: no socket"},
      {PaktError::not_found("x not found in y"), PaktError::Kind::NotFound, "not found: x not found in y"},
      {PaktError::permission_denied("net"), PaktError::Kind::PermissionDenied, "permission denied: net"},
      {PaktError::revoked("key 1"), PaktError::Kind::Revoked, "revoked: key 1"},
      {PaktError::io(std::make_error_code(std::errc::no_such_file_or_directory)), PaktError::Kind::Io,
       "IO error: No such file or directory"},
      {PaktError::http({net::HttpError::Kind::Connect, "connection refused"}), PaktError::Kind::Http,
       "HTTP error: connection refused"},
      {PaktError::json("missing field `id` at line 3 column 14"), PaktError::Kind::Json,
       "JSON error: missing field `id` at line 3 column 14"},
      {PaktError::other("missing download_url"), PaktError::Kind::Other, "missing download_url"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.message(), c.text);
  }
}

TEST(PaktErrorTest, UnderlyingErrorsAreKept) {
  const auto code = std::make_error_code(std::errc::permission_denied);
  EXPECT_EQ(PaktError::io(code).io_code(), code);
  const auto http = PaktError::http({net::HttpError::Kind::Timeout, "timed out"});
  // Has to hold before the dereference below, because http_error is empty for errors of another
  // kind, as the last check shows with an IO error.
  ASSERT_TRUE(http.http_error());
  EXPECT_EQ(http.http_error()->kind, net::HttpError::Kind::Timeout);
  EXPECT_FALSE(PaktError::io(code).http_error());
}

}  // namespace
}  // namespace vexo::pakt
