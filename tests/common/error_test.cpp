/*
 * Pins the two texts of each application error: the message shown to people and the debug form,
 * which gives the kind's name with its detail in brackets.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace vexo::common {
namespace {

// The expected texts point to string literals, so the table owns nothing that could go out of
// scope.
struct ErrorCase {
  AppError error;
  const char* display;
  const char* debug;
};

TEST(AppErrorTest, DisplayAndDebugForms) {
  // The debug form quotes a text detail and escapes quotes within it, so "x" inside a config error
  // appears as \"x\", while the message keeps it unchanged. A port is a number and stays unquoted.
  // The message kind adds no prefix to its text, and the io kind takes its wording from the
  // system's error code.
  const ErrorCase cases[] = {
      {AppError::user_not_found(), "user not found", "UserNotFound"},
      {AppError::invalid_credentials(), "invalid credentials", "InvalidCredentials"},
      {AppError::email_already_exists(), "email already exists", "EmailAlreadyExists"},
      {AppError::invalid_token(), "invalid or expired token", "InvalidToken"},
      {AppError::unauthorized(), "unauthorized", "Unauthorized"},
      {AppError::database("no such table: x"), "database error: no such table: x", "Database(\"no such table: x\")"},
      {AppError::not_found(), "not found", "NotFound"},
      {AppError::migration("bad"), "migration error: bad", "Migration(\"bad\")"},
      {AppError::config("yaml parse: \"x\""), "config error: yaml parse: \"x\"", "Config(\"yaml parse: \\\"x\\\"\")"},
      {AppError::data_dir("cannot determine config directory"),
       "data directory error: cannot determine config directory", "DataDir(\"cannot determine config directory\")"},
      {AppError::port_in_use(27895), "port 27895 is already in use - only one Vexo instance allowed per computer",
       "PortInUse(27895)"},
      {AppError::server("boom"), "server error: boom", "Server(\"boom\")"},
      {AppError::context_overflow(), "context overflow", "ContextOverflow"},
      {AppError::rate_limit_exceeded(), "rate limit exceeded", "RateLimitExceeded"},
      {AppError::io(std::make_error_code(std::errc::permission_denied)), "io error: Permission denied",
       "Io(\"Permission denied\")"},
      {AppError::validation("bad input"), "validation error: bad input", "Validation(\"bad input\")"},
      {AppError::message("plain text"), "plain text", "Message(\"plain text\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace vexo::common
