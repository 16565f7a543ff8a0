#pragma once
// PaktError: the one error value of the package subsystem. Its display text is what reaches logs, the local
// API and the agent, so each variant's prefix is fixed.
#include <optional>
#include <string>
#include <system_error>

#include "net/http_client.hpp"

namespace vexo::pakt {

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
  // An I/O failure whose own wording is not the system's (e.g. "failed to fill whole buffer" on a short read).
  static PaktError io(std::error_code code, std::string text);
  // The HTTP client's error; its text is the error's message.
  static PaktError http(net::HttpError error);
  // The JSON reader's error text, which already ends in " at line L column C" where the failure has a position.
  static PaktError json(std::string reader_error) { return PaktError(Kind::Json, std::move(reader_error)); }
  // A plain message shown without any prefix (e.g. "missing download_url").
  static PaktError other(std::string text) { return PaktError(Kind::Other, std::move(text)); }

  Kind kind() const { return kind_; }
  // The payload's own text (for Io the system text, for Http the client error's message).
  const std::string& text() const { return text_; }
  // The operating-system error of an Io value (empty for every other variant).
  std::error_code io_code() const { return io_code_; }
  // The HTTP client's error of an Http value.
  const std::optional<net::HttpError>& http_error() const { return http_; }
  // The display text: the variant's fixed prefix ("extraction error: ", "IO error: ", ...) and the payload text.
  std::string message() const;

 private:
  PaktError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::error_code io_code_;
  std::optional<net::HttpError> http_;
};

}  // namespace vexo::pakt
