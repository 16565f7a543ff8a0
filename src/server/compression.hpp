#pragma once
// Response compression: the answer's body is compressed with gzip, deflate, brotli or zstd as the request's
// Accept-Encoding allows, except for small bodies and content that is already compressed or streamed.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/middleware/answer.hpp"

namespace vexo::server {

enum class Encoding { Gzip, Deflate, Brotli, Zstd };

// A body shorter than this is sent as it is.
inline constexpr std::size_t kMinCompressedBytes = 32;

// The Content-Encoding token: "gzip", "deflate", "br" or "zstd".
std::string_view encoding_name(Encoding encoding);

// The encoding with the highest q-value that the header allows (q=0 refuses; "*" stands for every encoding
// not named). Equal weights prefer gzip, then deflate, br, zstd. Nothing when none is acceptable.
std::optional<Encoding> choose_encoding(std::string_view accept_encoding);

// False for bodies under kMinCompressedBytes and for content types beginning with "application/grpc",
// "text/event-stream" or "image/" (except "image/svg+xml").
bool worth_compressing(std::string_view content_type, std::size_t body_size);

// The body in that encoding, or the library's error text.
std::expected<std::string, std::string> compress(Encoding encoding, std::string_view body);

// Compresses the answer in place when the request accepts an encoding, the answer has none yet and it is
// worth it; sets Content-Encoding and adds "accept-encoding" to Vary. A failed compression leaves the
// answer as it was.
void compress_answer(std::optional<std::string_view> accept_encoding, middleware::Answer& answer);

}  // namespace vexo::server
