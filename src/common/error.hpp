#pragma once
// AppError: the one error value of the server and of the services beneath it. Its display text is what
// reaches logs, the API and callers.
#include <cstdint>
#include <string>
#include <system_error>

namespace vexo::common {

class AppError {
 public:
  enum class Kind {
    UserNotFound,
    InvalidCredentials,
    EmailAlreadyExists,
    InvalidToken,
    Unauthorized,
    Database,
    NotFound,
    Migration,
    Config,
    DataDir,
    PortInUse,
    Server,
    ContextOverflow,
    RateLimitExceeded,
    Io,
    Validation,
    Message,
  };

  static AppError user_not_found() { return AppError(Kind::UserNotFound); }
  static AppError invalid_credentials() { return AppError(Kind::InvalidCredentials); }
  static AppError email_already_exists() { return AppError(Kind::EmailAlreadyExists); }
  static AppError invalid_token() { return AppError(Kind::InvalidToken); }
  static AppError unauthorized() { return AppError(Kind::Unauthorized); }
  static AppError database(std::string text) { return AppError(Kind::Database, std::move(text)); }
  static AppError not_found() { return AppError(Kind::NotFound); }
  static AppError migration(std::string text) { return AppError(Kind::Migration, std::move(text)); }
  static AppError config(std::string text) { return AppError(Kind::Config, std::move(text)); }
  static AppError data_dir(std::string text) { return AppError(Kind::DataDir, std::move(text)); }
  static AppError port_in_use(std::uint16_t port);
  static AppError server(std::string text) { return AppError(Kind::Server, std::move(text)); }
  static AppError context_overflow() { return AppError(Kind::ContextOverflow); }
  static AppError rate_limit_exceeded() { return AppError(Kind::RateLimitExceeded); }
  // The operating system's error text for the code, as the system words it.
  static AppError io(std::error_code code);
  static AppError io(std::string system_text) { return AppError(Kind::Io, std::move(system_text)); }
  static AppError validation(std::string text) { return AppError(Kind::Validation, std::move(text)); }
  static AppError message(std::string text) { return AppError(Kind::Message, std::move(text)); }

  Kind kind() const { return kind_; }
  // The carried text (empty for variants without one; the decimal port for PortInUse).
  const std::string& text() const { return text_; }
  // The display text, e.g. "database error: no such table: users".
  std::string message() const;
  // The debug form, e.g. Config("yaml parse: ...") or UserNotFound.
  std::string debug() const;

  bool operator==(const AppError&) const = default;

 private:
  explicit AppError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The system's own error text for an error code (strerror wording, without the "(os error N)" noise).
std::string system_error_text(std::error_code code);

}  // namespace vexo::common
