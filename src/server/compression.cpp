/*
 * Picks a response encoding from the request's Accept-Encoding and compresses the body in memory.
 * compress_answer drives it: it checks the headers and the content, asks choose_encoding for the
 * best match, and replaces the body only after compress has succeeded. The preference array fixes
 * both the tie order and the index under which weights are kept.
 */
#include "server/compression.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cctype>
#include <charconv>

namespace vexo::server {

namespace {

// The position matters: choose_encoding stores the weight of entry i in named[i], so both arrays
// need the same length.
constexpr std::array<Encoding, 4> kCompressionPreference = {Encoding::Gzip, Encoding::Deflate, Encoding::Brotli,
                                                            Encoding::Zstd};

std::string_view compression_trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool compression_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which plain char can hold for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The q-value of one list item's parameters, in thousandths; 1000 when absent, nothing when malformed.
std::optional<int> compression_quality(std::string_view params) {
  int quality = 1000;
  while (!params.empty()) {
    const auto semicolon = params.find(';');
    const auto param = compression_trim(params.substr(0, semicolon));
    params = semicolon == std::string_view::npos ? std::string_view() : params.substr(semicolon + 1);
    // Parameters other than q are skipped; when q is repeated, the last one counts.
    if (param.size() < 2 || !compression_iequals(param.substr(0, 2), "q=")) continue;
    const auto value = param.substr(2);
    double parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // The number must use up the whole value, so "q=0.5x" is malformed and not read as 0.5.
    if (error != std::errc() || end != value.data() + value.size() || parsed < 0 || parsed > 1) return std::nullopt;
    // Adding 0.5 rounds to the nearest thousandth: "q=0.8" gives 800.
    quality = static_cast<int>(parsed * 1000 + 0.5);
  }
  return quality;
}

// Compresses the whole body in one call. window_bits also selects the wrapper: 15 gives the zlib
// format, and 16 more gives gzip.
std::expected<std::string, std::string> compression_zlib(std::string_view body, int window_bits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(std::string("deflate init failed"));
  }
  // The bound is asked for after initialisation because it depends on the stream's settings. It
  // lets a single Z_FINISH call complete.
  std::string out(deflateBound(&stream, body.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = ::deflate(&stream, Z_FINISH);
  // total_out is read and the stream released before the status is checked, so the failure path
  // frees zlib's memory too.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return std::unexpected(std::string("deflate failed"));
  return out;
}

}  // namespace

std::string_view encoding_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::Gzip:
      return "gzip";
    case Encoding::Deflate:
      return "deflate";
    case Encoding::Brotli:
      return "br";
    case Encoding::Zstd:
      return "zstd";
  }
  return "identity";
}

// Collects the weights first and chooses afterwards, so the order of items in the header does not
// matter. For "br;q=0.8, *;q=0.5", brotli gets 800 and the other three get 500 from the wildcard,
// so brotli is chosen.
std::optional<Encoding> choose_encoding(std::string_view accept_encoding) {
  std::array<std::optional<int>, 4> named{};
  std::optional<int> wildcard;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    const auto item = compression_trim(accept_encoding.substr(0, comma));
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const auto semicolon = item.find(';');
    const auto token = compression_trim(item.substr(0, semicolon));
    const auto quality =
        compression_quality(semicolon == std::string_view::npos ? std::string_view() : item.substr(semicolon + 1));
    // An item with a malformed weight is dropped whole, as if the header had not named it.
    if (!quality || token.empty()) continue;
    if (token == "*") {
      wildcard = *quality;
      continue;
    }
    for (std::size_t i = 0; i < kCompressionPreference.size(); ++i) {
      if (compression_iequals(token, encoding_name(kCompressionPreference[i]))) named[i] = *quality;
    }
  }
  std::optional<Encoding> best;
  int best_quality = 0;
  for (std::size_t i = 0; i < kCompressionPreference.size(); ++i) {
    // An encoding's own weight goes before the wildcard, even when it is 0: "gzip;q=0, *" rules
    // out gzip and picks deflate with 1000.
    const int quality = named[i].value_or(wildcard.value_or(0));
    // The strict comparison keeps the earlier entry on a tie, and starting from 0 means an
    // encoding with weight 0 is never chosen.
    if (quality > best_quality) {
      best = kCompressionPreference[i];
      best_quality = quality;
    }
  }
  return best;
}

bool worth_compressing(std::string_view content_type, std::size_t body_size) {
  if (body_size < kMinCompressedBytes) return false;
  if (content_type.starts_with("application/grpc") || content_type.starts_with("text/event-stream")) return false;
  // SVG is text and shrinks well, unlike the common image formats, which are already compressed.
  if (content_type.starts_with("image/") && !content_type.starts_with("image/svg+xml")) return false;
  return true;
}

std::expected<std::string, std::string> compress(Encoding encoding, std::string_view body) {
  switch (encoding) {
    case Encoding::Gzip:
      return compression_zlib(body, 15 + 16);
    case Encoding::Deflate:
      // HTTP's "deflate" means the zlib format, not a raw deflate stream, hence the plain 15.
      return compression_zlib(body, 15);
    case Encoding::Brotli: {
      std::string out(BrotliEncoderMaxCompressedSize(body.size()) + 64, '\0');
      // size goes in as the buffer's capacity and comes back as the number of bytes written, which
      // the resize below relies on.
      std::size_t size = out.size();
      if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                 reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                                 reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::unexpected(std::string("brotli compression failed"));
      }
      out.resize(size);
      return out;
    }
    case Encoding::Zstd: {
      std::string out(ZSTD_compressBound(body.size()), '\0');
      const std::size_t size = ZSTD_compress(out.data(), out.size(), body.data(), body.size(), 3);
      // ZSTD_compress returns either a length or an error code in the same integer, so it must be
      // tested before it is used as a size.
      if (ZSTD_isError(size)) return std::unexpected(std::string(ZSTD_getErrorName(size)));
      out.resize(size);
      return out;
    }
  }
  return std::unexpected(std::string("unknown encoding"));
}

void compress_answer(std::optional<std::string_view> accept_encoding, middleware::Answer& answer) {
  // A body that already has a Content-Encoding is left alone; compressing it again would make the
  // header wrong.
  if (!accept_encoding || middleware::find_header(answer.headers, "content-encoding")) return;
  if (!worth_compressing(answer.content_type, answer.body.size())) return;
  const auto encoding = choose_encoding(*accept_encoding);
  if (!encoding) return;
  auto compressed = compress(*encoding, answer.body);
  if (!compressed) return;
  answer.body = std::move(*compressed);
  middleware::set_header(answer.headers, "content-encoding", encoding_name(*encoding));
  // Vary tells caches that the stored answer depends on the request's Accept-Encoding.
  middleware::append_header(answer.headers, "vary", "accept-encoding");
}

}  // namespace vexo::server
