/*
 * Compresses finished answers with a coding the client accepts. compress_answer first asks whether
 * the answer is worth and fit to encode, then parses Accept-Encoding into weights, picks the best
 * coding and runs the matching zstd, brotli or zlib encoder over the whole body in memory. Body
 * and encoding headers change only after the encoder has succeeded, so a failure still sends the
 * plain body. Weights are kept as integers in thousandths, with -1 for a coding the client did not
 * name.
 */
#include "server/http/compression.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "common/log.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kCompressLogTarget = "vexo_server::compression";

// Levels chosen for answers built per request: fast, with most of the ratio of the slow settings.
constexpr int kGzipLevel = 6;
constexpr int kBrotliQuality = 4;
constexpr int kZstdLevel = 3;

// Codings in the order they win among equal weights.
constexpr std::array<ContentCoding, 4> kCodingPreference{ContentCoding::Zstd, ContentCoding::Brotli,
                                                         ContentCoding::Gzip, ContentCoding::Deflate};

// Strips spaces and tabs only, the optional whitespace HTTP allows around list items. The result
// is a view into the caller's text.
std::string_view compress_trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool compress_iequals(std::string_view a, std::string_view b) { return middleware::header_name_equals(a, b); }

// The length test keeps a text shorter than the prefix from matching; case is ignored, as media
// types require.
bool compress_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && compress_iequals(text.substr(0, prefix.size()), prefix);
}

// A qvalue in thousandths: "0" ["." up to 3 digits] or "1" ["." up to 3 zeros]; nothing when malformed.
std::optional<int> compress_parse_qvalue(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  const bool one = text[0] == '1';
  int value = one ? 1000 : 0;
  if (text.size() == 1) return value;
  // Five characters are the longest valid form, a digit, a point and three decimals. A bare "0."
  // is accepted and means 0.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  // Each digit counts a tenth of the one before: "0.25" adds 2 * 100 and 5 * 10, giving 250.
  // "1.000" stays at 1000, and "1.5" is refused because a leading one allows only zeros.
  int scale = 100;
  for (const char c : text.substr(2)) {
    if (c < '0' || c > '9' || (one && c != '0')) return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value;
}

// Weights named in an Accept-Encoding value, in thousandths; -1 where a coding is not named.
struct AcceptedWeights {
  std::array<int, 4> coding{-1, -1, -1, -1};  // indexed like kCodingPreference
  int identity = -1;
  int star = -1;
};

// The numbers are positions in kCodingPreference and in AcceptedWeights::coding, so reordering the
// preference means changing them here as well. The old name x-gzip shares the slot of gzip.
int compress_coding_index(std::string_view token) {
  if (compress_iequals(token, "zstd")) return 0;
  if (compress_iequals(token, "br")) return 1;
  if (compress_iequals(token, "gzip") || compress_iequals(token, "x-gzip")) return 2;
  if (compress_iequals(token, "deflate")) return 3;
  return -1;
}

// Splits at commas, then each element at semicolons. "gzip;q=0.5, br" gives 500 in the gzip slot
// and 1000 in the brotli slot, and leaves the others at -1.
AcceptedWeights compress_parse_accept(std::string_view value) {
  AcceptedWeights weights;
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view element = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);

    const auto semi = element.find(';');
    const std::string_view token = compress_trim(element.substr(0, semi));
    // Stray commas, as in "gzip,,br", produce empty elements that are passed over.
    if (token.empty()) continue;
    // An element without a q parameter has full weight.
    std::optional<int> q = 1000;
    std::string_view params = semi == std::string_view::npos ? std::string_view() : element.substr(semi + 1);
    while (!params.empty() && q) {
      const auto next = params.find(';');
      const std::string_view param = compress_trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      const auto eq = param.find('=');
      // Parameters with no equals sign, or with a name other than q, do not affect the weight.
      if (eq == std::string_view::npos) continue;
      if (compress_iequals(compress_trim(param.substr(0, eq)), "q")) {
        q = compress_parse_qvalue(compress_trim(param.substr(eq + 1)));
      }
    }
    if (!q) continue;  // a malformed weight makes the element unusable

    const int index = compress_coding_index(token);
    // An unknown coding gets no slot and is ignored, so new names in the header do no harm to the
    // rest.
    int* slot = index >= 0                            ? &weights.coding[index]
                : token == "*"                        ? &weights.star
                : compress_iequals(token, "identity") ? &weights.identity
                                                      : nullptr;
    // When a coding is named twice the higher weight stays. Since slots start at -1, even q=0 is
    // recorded, which keeps a refusal distinct from a coding not named.
    if (slot != nullptr) *slot = std::max(*slot, *q);
  }
  return weights;
}

// Looks through all Vary headers, since the field may be repeated and each may hold a list. A star
// already covers every request header.
bool compress_vary_covers_encoding(const middleware::HeaderList& headers) {
  for (const auto& header : headers) {
    if (!middleware::header_name_equals(header.name, "Vary")) continue;
    std::string_view rest = header.value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view item = compress_trim(rest.substr(0, comma));
      if (item == "*" || compress_iequals(item, "accept-encoding")) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

std::expected<std::string, std::string> compress_zlib(std::string_view body, int window_bits) {
  // zlib takes the input length as an unsigned int, so a longer body would be cut short by the
  // cast below.
  if (body.size() > UINT_MAX) return std::unexpected("body too large");
  z_stream stream{};
  if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected("zlib initialisation failed");
  }
  // The bound depends on the settings given to deflateInit2, so it is asked for after
  // initialisation. It is large enough for the whole output, which lets a single deflate call
  // finish the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
  // zlib declares the input pointer without const but does not write through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Runs before the result is checked so that the stream's memory is released on failure too.
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return std::unexpected("zlib compression failed");
  return out;
}

std::expected<std::string, std::string> compress_brotli(std::string_view body) {
  // Brotli reports 0 when the input is too large for a bound to be given.
  std::size_t size = BrotliEncoderMaxCompressedSize(body.size());
  if (size == 0) return std::unexpected("body too large");
  std::string out(size, '\0');
  // size goes in as the room available and comes out as the bytes written, which is what the
  // resize below relies on.
  if (BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                            reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return std::unexpected("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::expected<std::string, std::string> compress_zstd(std::string_view body) {
  std::string out(ZSTD_compressBound(body.size()), '\0');
  // The return value is either the compressed size or an error code, so it must pass ZSTD_isError
  // before it is used as a length.
  const std::size_t size = ZSTD_compress(out.data(), out.size(), body.data(), body.size(), kZstdLevel);
  if (ZSTD_isError(size)) return std::unexpected(std::string(ZSTD_getErrorName(size)));
  out.resize(size);
  return out;
}

}  // namespace

std::string_view coding_name(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::Zstd:
      return "zstd";
    case ContentCoding::Brotli:
      return "br";
    case ContentCoding::Gzip:
      return "gzip";
    case ContentCoding::Deflate:
      return "deflate";
    case ContentCoding::Identity:
      break;
  }
  return "identity";
}

// A coding that is not named takes the weight of the star. For "gzip;q=0.5, *;q=0.8" zstd and
// brotli both get 800, and zstd wins because a later coding must be strictly heavier. A weight of
// 0 never beats the starting 0, so refused codings drop out.
ContentCoding negotiate_coding(std::optional<std::string_view> accept_encoding) {
  if (!accept_encoding) return ContentCoding::Identity;
  const AcceptedWeights weights = compress_parse_accept(*accept_encoding);
  ContentCoding best = ContentCoding::Identity;
  int best_weight = 0;
  for (std::size_t i = 0; i < kCodingPreference.size(); ++i) {
    const int weight = weights.coding[i] >= 0 ? weights.coding[i] : weights.star;
    if (weight > best_weight) {
      best = kCodingPreference[i];
      best_weight = weight;
    }
  }
  // Identity wins only when strictly heavier: "identity, gzip" still gives gzip, while "identity,
  // gzip;q=0.5" leaves the body plain.
  if (weights.identity > best_weight) return ContentCoding::Identity;
  return best;
}

bool compressible(const middleware::Answer& answer) {
  if (answer.body.size() < kMinCompressBytes) return false;
  // An answer that is already encoded must not be encoded a second time under a single header.
  if (middleware::find_header(answer.headers, "Content-Encoding")) return false;
  // A partial answer's byte ranges refer to the unencoded representation.
  if (middleware::find_header(answer.headers, "Content-Range")) return false;
  std::string_view type = answer.content_type;
  // The header is consulted only when the answer's own field is empty. With neither set, the type
  // stays empty and the body counts as compressible.
  if (type.empty()) type = middleware::find_header(answer.headers, "Content-Type").value_or("");
  // Common image formats are compressed already; SVG is text and still shrinks well.
  if (compress_istarts_with(type, "image/")) return compress_istarts_with(type, "image/svg+xml");
  // gRPC has its own message compression, and event streams need each event delivered as it comes
  // and not held back in an encoder.
  return !compress_istarts_with(type, "application/grpc") && !compress_istarts_with(type, "text/event-stream");
}

std::expected<std::string, std::string> encode_body(ContentCoding coding, std::string_view body) {
  switch (coding) {
    case ContentCoding::Zstd:
      return compress_zstd(body);
    case ContentCoding::Brotli:
      return compress_brotli(body);
    case ContentCoding::Gzip:
      return compress_zlib(body, 15 + 16);  // zlib's window bits plus 16: gzip framing
    case ContentCoding::Deflate:
      return compress_zlib(body, 15);  // zlib framing, which is what "deflate" names in HTTP
    case ContentCoding::Identity:
      break;
  }
  // Identity gives a plain copy, so the caller owns the result whichever coding was chosen.
  return std::string(body);
}

// Vary is added before the coding is chosen, so it is also on answers that go out plain. Otherwise
// a shared cache could store the plain answer for one client and reuse it for others without
// looking at their Accept-Encoding.
ContentCoding compress_answer(middleware::Answer& answer, std::optional<std::string_view> accept_encoding) {
  if (!compressible(answer)) return ContentCoding::Identity;
  if (!compress_vary_covers_encoding(answer.headers))
    middleware::append_header(answer.headers, "Vary", "Accept-Encoding");

  const ContentCoding coding = negotiate_coding(accept_encoding);
  if (coding == ContentCoding::Identity) return coding;
  auto encoded = encode_body(coding, answer.body);
  if (!encoded) {
    // A failed encoder is only logged: the answer keeps its body, and the returned Identity tells
    // the caller what is really sent.
    VLOG_WARN(kCompressLogTarget, "response compression failed",
              {{"encoding", std::string(coding_name(coding))}, {"error", encoded.error()}});
    return ContentCoding::Identity;
  }
  answer.body = std::move(*encoded);
  middleware::set_header(answer.headers, "Content-Encoding", coding_name(coding));
  // The encoded bytes differ from the representation a strong validator promised.
  if (const auto etag = middleware::find_header(answer.headers, "ETag"); etag && !etag->starts_with("W/")) {
    middleware::set_header(answer.headers, "ETag", "W/" + std::string(*etag));
  }
  return coding;
}

}  // namespace vexo::server
