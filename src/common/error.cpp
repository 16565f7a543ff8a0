/*
 * Renders an error as display text or as a debug form, both built on demand from the stored kind
 * and text. The factories here only turn their argument into that text. A new kind has to be
 * worked into the name and message switches, and into carries_text() when it brings a text of its
 * own.
 */
#include "common/error.hpp"

namespace vexo::common {

namespace {

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a kind is added.
const char* kind_name(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::UserNotFound:
      return "UserNotFound";
    case AppError::Kind::InvalidCredentials:
      return "InvalidCredentials";
    case AppError::Kind::EmailAlreadyExists:
      return "EmailAlreadyExists";
    case AppError::Kind::InvalidToken:
      return "InvalidToken";
    case AppError::Kind::Unauthorized:
      return "Unauthorized";
    case AppError::Kind::Database:
      return "Database";
    case AppError::Kind::NotFound:
      return "NotFound";
    case AppError::Kind::Migration:
      return "Migration";
    case AppError::Kind::Config:
      return "Config";
    case AppError::Kind::DataDir:
      return "DataDir";
    case AppError::Kind::PortInUse:
      return "PortInUse";
    case AppError::Kind::Server:
      return "Server";
    case AppError::Kind::ContextOverflow:
      return "ContextOverflow";
    case AppError::Kind::RateLimitExceeded:
      return "RateLimitExceeded";
    case AppError::Kind::Io:
      return "Io";
    case AppError::Kind::Validation:
      return "Validation";
    case AppError::Kind::Message:
      return "Message";
  }
  return "Unknown";
}

// PortInUse is left out although it has a text, because debug() deals with it first. A kind that
// falls to the default loses its text in the debug form.
bool carries_text(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::Database:
    case AppError::Kind::Migration:
    case AppError::Kind::Config:
    case AppError::Kind::DataDir:
    case AppError::Kind::Server:
    case AppError::Kind::Io:
    case AppError::Kind::Validation:
    case AppError::Kind::Message:
      return true;
    default:
      return false;
  }
}

}  // namespace

AppError AppError::port_in_use(std::uint16_t port) { return AppError(Kind::PortInUse, std::to_string(port)); }

// The code is turned into words at once and not kept, so two Io errors compare equal when their
// texts do.
AppError AppError::io(std::error_code code) { return AppError(Kind::Io, system_error_text(code)); }

// Kind::Message is the one kind whose text goes out without a prefix.
std::string AppError::message() const {
  switch (kind_) {
    case Kind::UserNotFound:
      return "user not found";
    case Kind::InvalidCredentials:
      return "invalid credentials";
    case Kind::EmailAlreadyExists:
      return "email already exists";
    case Kind::InvalidToken:
      return "invalid or expired token";
    case Kind::Unauthorized:
      return "unauthorized";
    case Kind::Database:
      return "database error: " + text_;
    case Kind::NotFound:
      return "not found";
    case Kind::Migration:
      return "migration error: " + text_;
    case Kind::Config:
      return "config error: " + text_;
    case Kind::DataDir:
      return "data directory error: " + text_;
    case Kind::PortInUse:
      return "port " + text_ + " is already in use - only one Vexo instance allowed per computer";
    case Kind::Server:
      return "server error: " + text_;
    case Kind::ContextOverflow:
      return "context overflow";
    case Kind::RateLimitExceeded:
      return "rate limit exceeded";
    case Kind::Io:
      return "io error: " + text_;
    case Kind::Validation:
      return "validation error: " + text_;
    case Kind::Message:
      return text_;
  }
  return text_;
}

std::string AppError::debug() const {
  // The port is a number, so it stands without quotes: PortInUse(8080).
  if (kind_ == Kind::PortInUse) return std::string(kind_name(kind_)) + "(" + text_ + ")";
  if (!carries_text(kind_)) return kind_name(kind_);
  std::string quoted = "\"";
  for (const char c : text_) {
    // Quotes and backslashes get a backslash so that the end of the text stays recognisable: a"b
    // under Config gives Config("a\"b"). Other characters pass through as they are.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return std::string(kind_name(kind_)) + "(" + quoted + "\")";
}

std::string system_error_text(std::error_code code) { return code.message(); }

}  // namespace vexo::common
