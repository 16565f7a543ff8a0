/*
 * Builds the error values that carry a cause besides their text, and renders the display text. The
 * prefix is added only in message(), so text_ stays bare and text() returns it without one.
 */
#include "pakt/error.hpp"

#include "common/error.hpp"

namespace vexo::pakt {

PaktError PaktError::io(std::error_code code) {
  PaktError error(Kind::Io, common::system_error_text(code));
  error.io_code_ = code;
  return error;
}

PaktError PaktError::io(std::error_code code, std::string text) {
  PaktError error(Kind::Io, std::move(text));
  error.io_code_ = code;
  return error;
}

PaktError PaktError::http(net::HttpError http_error) {
  // The message is copied into the text before the whole error is moved into http_; the order
  // matters, since moving first could leave the message empty.
  PaktError error(Kind::Http, http_error.message);
  error.http_ = std::move(http_error);
  return error;
}

std::string PaktError::message() const {
  switch (kind_) {
    case Kind::Manifest:
      return "manifest error: " + text_;
    case Kind::Signing:
      return "signing error: " + text_;
    case Kind::Extraction:
      return "extraction error: " + text_;
    case Kind::Sandbox:
      return "sandbox error: " + text_;
    case Kind::Runtime:
      return "runtime error: " + text_;
    case Kind::NotFound:
      return "not found: " + text_;
    case Kind::PermissionDenied:
      return "permission denied: " + text_;
    case Kind::Revoked:
      return "revoked: " + text_;
    case Kind::Io:
      return "IO error: " + text_;
    case Kind::Http:
      return "HTTP error: " + text_;
    case Kind::Json:
      return "JSON error: " + text_;
    case Kind::Other:
      return text_;
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new kind lacks a case.
  return text_;
}

}  // namespace vexo::pakt
