#pragma once
// Response compression: picks a content coding from the request's Accept-Encoding and encodes the answer's
// body with it. Used on every route except the WebSocket ones (an upgrade has no body to encode).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/middleware/answer.hpp"

namespace vexo::server {

enum class ContentCoding { Identity, Zstd, Brotli, Gzip, Deflate };

// The coding's token as sent in Content-Encoding ("zstd", "br", "gzip", "deflate"; "identity").
std::string_view coding_name(ContentCoding coding);

// Bodies shorter than this are sent as they are.
inline constexpr std::size_t kMinCompressBytes = 32;

// The coding to use for a request's Accept-Encoding value (absent: identity). The highest q-value wins
// ("x-gzip" counts as gzip, "*" stands for every coding not named, q=0 refuses); among equal weights zstd,
// then br, gzip, deflate. An explicitly named identity with a higher weight than every coding wins.
ContentCoding negotiate_coding(std::optional<std::string_view> accept_encoding);

// True when the answer may be compressed at all: a body of at least kMinCompressBytes, no Content-Encoding
// yet, and a content type that is not already compressed or streamed ("image/" other than
// "image/svg+xml", "application/grpc", "text/event-stream").
bool compressible(const middleware::Answer& answer);

// The body encoded with the coding (identity returns it unchanged); an error text when the library fails.
std::expected<std::string, std::string> encode_body(ContentCoding coding, std::string_view body);

// Compresses a compressible answer in place with the negotiated coding: body, Content-Encoding, a weak
// form of a strong ETag, and Vary: Accept-Encoding (added to every compressible answer, encoded or not,
// since its bytes depend on that header). Returns the coding applied.
ContentCoding compress_answer(middleware::Answer& answer, std::optional<std::string_view> accept_encoding);

}  // namespace vexo::server
