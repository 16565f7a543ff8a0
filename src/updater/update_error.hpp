#pragma once
// UpdateError: the one error of every updater operation. Its display text is what the update routes answer
// and what the update events and log lines carry.
#include <string>
#include <system_error>

namespace vexo::updater {

class UpdateError {
 public:
  enum class Kind { Http, Io, Other };

  // A failure of the HTTP client (connection, TLS, time-out, reading or decoding a body): "HTTP error: <text>".
  static UpdateError http(std::string text) { return UpdateError(Kind::Http, std::move(text)); }
  // A failed file operation: "IO error: <system text>".
  static UpdateError io(std::string system_text) { return UpdateError(Kind::Io, std::move(system_text)); }
  static UpdateError io(const std::error_code& code) { return io(code.message()); }
  // A message shown as it stands.
  static UpdateError other(std::string message) { return UpdateError(Kind::Other, std::move(message)); }

  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  UpdateError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace vexo::updater
