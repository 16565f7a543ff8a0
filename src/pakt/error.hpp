#pragma once
// PaktError: the one error value of the package subsystem. Its display text is what reaches logs, the local
// API and the agent, so each variant's prefix is fixed.
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace vexo::pakt {

// A JSON reader's failure: its message and, when known, the 1-based position where it happened.
struct JsonFailure {
  std::string message;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
};

class PaktError {
 public:
  enum class Kind {
    Manifest,
    Signing,
    Extraction,
    Sandbox,
    Runtime,
    NotFound,
    PermissionDenied,
    Revoked,
    Io,
    Http,
    Json,
    Other,
  };

  static PaktError manifest(std::string text) { return PaktError(Kind::Manifest, std::move(text)); }
  static PaktError signing(std::string text) { return PaktError(Kind::Signing, std::move(text)); }
  static PaktError extraction(std::string text) { return PaktError(Kind::Extraction, std::move(text)); }
  static PaktError sandbox(std::string text) { return PaktError(Kind::Sandbox, std::move(text)); }
  static PaktError runtime(std::string text) { return PaktError(Kind::Runtime, std::move(text)); }
  static PaktError not_found(std::string text) { return PaktError(Kind::NotFound, std::move(text)); }
  static PaktError permission_denied(std::string text) { return PaktError(Kind::PermissionDenied, std::move(text)); }
  static PaktError revoked(std::string text) { return PaktError(Kind::Revoked, std::move(text)); }
  // The operating system's error; its text is the system's wording for the code.
  static PaktError io(std::error_code code);
  // The HTTP client's error, given as that error's own display text.
  static PaktError http(std::string client_error_text) { return PaktError(Kind::Http, std::move(client_error_text)); }
  static PaktError json(JsonFailure failure);
  // A plain message shown without any prefix (e.g. "missing download_url").
  static PaktError other(std::string text) { return PaktError(Kind::Other, std::move(text)); }

  Kind kind() const { return kind_; }
  // The payload's own text (for Io the system text, for Json the message with its position).
  const std::string& text() const { return text_; }
  // The operating-system error of an Io value (empty for every other variant).
  std::error_code io_code() const { return io_code_; }
  // The JSON reader's failure of a Json value.
  const std::optional<JsonFailure>& json_failure() const { return json_; }
  // The display text: the variant's fixed prefix ("extraction error: ", "IO error: ", ...) and the payload text.
  std::string message() const;

 private:
  PaktError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::error_code io_code_;
  std::optional<JsonFailure> json_;
};

}  // namespace vexo::pakt
