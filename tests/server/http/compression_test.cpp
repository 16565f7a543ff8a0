/*
 * Checks how an HTTP answer gets compressed: which coding an Accept-Encoding value selects, which
 * answers are left alone, and how the headers change along with the body. negotiate_coding makes
 * the choice, encode_body does the raw encoding, and compress_answer joins the two, editing the
 * answer in place and returning the coding it applied. Because of that in-place edit, the tests
 * keep the original body and compare against it after decoding with zlib, brotli or zstd directly.
 */
#include "server/http/compression.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vexo::server {
namespace {

// Decoders of the four codings, independent of the encoder under test.
std::optional<std::string> inflate_with(std::string_view data, int window_bits) {
  // Zero initialisation leaves the allocator fields null, which tells zlib to use its own; it has
  // to happen before inflateInit2.
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return std::nullopt;
  // zlib declares next_in without const by default, though inflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[4096];
  int rc = Z_OK;
  // Ends on the end of the stream or on an error. Truncated input ends it too: with no input left
  // and no progress possible, inflate returns Z_BUF_ERROR, which is not Z_OK.
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    // avail_out is the space inflate left unused, so 96 left over from 4096 means 4000 bytes were
    // produced in this round.
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  // The stream must end exactly where the input does, so extra bytes after the trailer count as a
  // failure.
  const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

// Takes a coding by its header name. An unknown name and undecodable data both give nullopt, so
// comparing the result with a body fails either way.
std::optional<std::string> decode(std::string_view coding, std::string_view data) {
  // 15 is the largest window, 32 KiB, so streams made with a smaller one can be read too. Raw
  // deflate data has neither framing and fails in both calls.
  if (coding == "gzip") return inflate_with(data, 15 + 16);  // gzip framing only
  if (coding == "deflate") return inflate_with(data, 15);    // zlib framing only
  if (coding == "br") {
    // The one-shot brotli decoder needs its output space up front. 1 MiB is therefore the largest
    // body this helper can decode; size goes in as the capacity and comes back as the real length.
    std::string out(1 << 20, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
      return std::nullopt;
    }
    out.resize(size);
    return out;
  }
  if (coding == "zstd") {
    // A zstd frame may leave out its content size. Such a frame is rejected here, so the encoder
    // has to record it. An empty body records 0, which differs from both special values.
    const auto size = ZSTD_getFrameContentSize(data.data(), data.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
    std::string out(size, '\0');
    const auto got = ZSTD_decompress(out.data(), out.size(), data.data(), data.size());
    if (ZSTD_isError(got) || got != size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// Appends whole items until the size is reached, then turns the last comma into the closing
// bracket, so the result can overshoot: 400 gives 18 items and 423 bytes. approx must be above 1,
// or the opening bracket itself is overwritten.
std::string json_body(std::size_t approx) {
  std::string body = "[";
  for (std::size_t i = 0; body.size() < approx; ++i) body += "{\"id\":" + std::to_string(i) + ",\"name\":\"item\"},";
  body.back() = ']';
  return body;
}

// The content type sits in its own field, apart from the header list, which starts empty. The body
// is taken by value, so a string passed by name stays intact for later comparison.
middleware::Answer answer_of(std::string body, std::string content_type = "application/json") {
  return {200, std::move(content_type), {}, std::move(body)};
}

TEST(CompressionNegotiate, HighestWeightWinsThenServerPreference) {
  // nullopt is an absent header and "" a present but empty one; neither leads to compression. An
  // element without a weight counts as 1, so in "*;q=0.5, deflate" deflate beats the codings
  // covered by the star. Spaces around the separators and a capital Q are accepted, so "gzip ;
  // q=0.8 ,deflate;Q=0.9" still compares 0.8 with 0.9.
  const std::pair<std::optional<std::string_view>, ContentCoding> cases[] = {
      {std::nullopt, ContentCoding::Identity},
      {"", ContentCoding::Identity},
      {"identity", ContentCoding::Identity},
      {"compress, exi", ContentCoding::Identity},
      {"gzip", ContentCoding::Gzip},
      {"GZip", ContentCoding::Gzip},
      {"x-gzip", ContentCoding::Gzip},
      {"deflate", ContentCoding::Deflate},
      {"br", ContentCoding::Brotli},
      {"zstd", ContentCoding::Zstd},
      // Equal weights: zstd, br, gzip, deflate.
      {"gzip, deflate, br, zstd", ContentCoding::Zstd},
      {"deflate, gzip, br", ContentCoding::Brotli},
      {"deflate,gzip", ContentCoding::Gzip},
      {"*", ContentCoding::Zstd},
      // Weights decide first.
      {"gzip;q=1.0, br;q=0.5", ContentCoding::Gzip},
      {"zstd;q=0.2, deflate;q=0.9", ContentCoding::Deflate},
      {"gzip ; q=0.8 ,deflate;Q=0.9", ContentCoding::Deflate},
      {"br;q=0.001", ContentCoding::Brotli},
      // q=0 refuses; "*" covers only the codings not named.
      {"gzip;q=0", ContentCoding::Identity},
      {"gzip;q=0.000", ContentCoding::Identity},
      {"*;q=0", ContentCoding::Identity},
      {"zstd;q=0, br;q=0, *", ContentCoding::Gzip},
      {"*;q=0.5, deflate", ContentCoding::Deflate},
      {"*;q=0, gzip", ContentCoding::Gzip},
      // A malformed weight makes its element unusable.
      {"zstd;q=1.5, gzip", ContentCoding::Gzip},
      {"zstd;q=abc, gzip", ContentCoding::Gzip},
      {"zstd;q=0.0001, gzip", ContentCoding::Gzip},
      {"zstd;q=, gzip", ContentCoding::Gzip},
      {", ,gzip,", ContentCoding::Gzip},
      // Identity asked for above every coding wins; at the same weight a coding is used.
      {"identity;q=1, gzip;q=0.5", ContentCoding::Identity},
      {"identity, gzip", ContentCoding::Gzip},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(negotiate_coding(header), expected) << header.value_or("<absent>");
  }
}

TEST(CompressionAnswer, EachCodingRoundTripsThroughItsDecoder) {
  const std::string body = json_body(5000);
  // Each value is a single coding name, so it serves as the request header, the expected
  // Content-Encoding and the key for decode().
  for (const std::string_view accept : {"gzip", "deflate", "br", "zstd"}) {
    auto answer = answer_of(body);
    const ContentCoding applied = compress_answer(answer, accept);
    EXPECT_EQ(coding_name(applied), accept);
    EXPECT_EQ(middleware::find_header(answer.headers, "Content-Encoding"), accept);
    EXPECT_EQ(middleware::find_header(answer.headers, "Vary"), "Accept-Encoding");
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_LT(answer.body.size(), body.size()) << accept;
    EXPECT_EQ(decode(accept, answer.body), body) << accept;
  }
}

TEST(CompressionAnswer, EncodesEmptyAndBinaryBodiesLosslessly) {
  std::string binary;
  // 7919 is odd, so the products run through all 256 byte values in each block of 256, beginning
  // with a zero byte that would cut short any C-string handling. The largest product, 69999 *
  // 7919, is about 554 million and fits in an int.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) % 256);
  for (const auto coding : {ContentCoding::Gzip, ContentCoding::Deflate, ContentCoding::Brotli, ContentCoding::Zstd}) {
    for (const std::string& body : {std::string(), binary}) {
      // Calls the encoder directly, because compress_answer leaves bodies as short as the empty
      // one unencoded.
      const auto encoded = encode_body(coding, body);
      ASSERT_TRUE(encoded) << coding_name(coding);
      EXPECT_EQ(decode(coding_name(coding), *encoded), body) << coding_name(coding) << " " << body.size();
    }
  }
}

struct EligibilityCase {
  std::string_view label;
  middleware::Answer answer;
  bool compressed;
};

TEST(CompressionAnswer, LeavesSmallStreamedAndAlreadyCompressedAnswersAlone) {
  const std::string body = json_body(400);
  // Several cases sit on either side of a rule: 31 and 32 bytes for the size limit, and svg
  // against png, since svg is text despite its image/ type. "type only in headers" leaves the
  // content_type field empty, so the header list has to be consulted as well. An error status does
  // not prevent compression.
  const EligibilityCase cases[] = {
      {"31 bytes", answer_of(std::string(31, 'a'), "text/plain"), false},
      {"32 bytes", answer_of(std::string(32, 'a'), "text/plain"), true},
      {"png", answer_of(body, "image/png"), false},
      {"jpeg upper case", answer_of(body, "IMAGE/JPEG"), false},
      {"svg", answer_of(body, "image/svg+xml"), true},
      {"event stream", answer_of(body, "text/event-stream"), false},
      {"grpc", answer_of(body, "application/grpc+proto"), false},
      {"html", answer_of(body, "text/html; charset=utf-8"), true},
      {"no content type", answer_of(body, ""), true},
      {"type only in headers", {200, "", {{"content-type", "image/webp"}}, body}, false},
      {"already encoded", {200, "application/json", {{"Content-Encoding", "gzip"}}, body}, false},
      {"partial content", {206, "text/plain", {{"Content-Range", "bytes 0-399/1000"}}, body}, false},
      {"error answer", {500, "application/json", {}, body}, true},
  };
  for (const auto& c : cases) {
    // Works on a copy, so that c.answer remains the original for the comparisons below.
    auto answer = c.answer;
    const ContentCoding applied = compress_answer(answer, "gzip");
    EXPECT_EQ(applied == ContentCoding::Gzip, c.compressed) << c.label;
    if (c.compressed) {
      EXPECT_EQ(decode("gzip", answer.body), c.answer.body) << c.label;
    } else {
      EXPECT_EQ(answer.body, c.answer.body) << c.label;
      EXPECT_EQ(answer.headers, c.answer.headers) << c.label;  // no Vary either: the bytes never vary
    }
  }
}

TEST(CompressionAnswer, VaryIsSetOnceForEveryCompressibleAnswer) {
  const std::string body = json_body(400);
  {  // The client accepts nothing we offer: unencoded, but a cache must still key on the header.
    auto answer = answer_of(body);
    EXPECT_EQ(compress_answer(answer, std::nullopt), ContentCoding::Identity);
    EXPECT_EQ(answer.body, body);
    EXPECT_EQ(answer.headers, (middleware::HeaderList{{"Vary", "Accept-Encoding"}}));
  }
  {  // Another Vary stays; ours is added beside it.
    middleware::Answer answer{200, "application/json", {{"Vary", "Origin"}}, body};
    compress_answer(answer, "br");
    EXPECT_EQ(answer.headers[0], (middleware::Header{"Vary", "Origin"}));
    // The position counts too: the added Vary directly follows the existing header, ahead of
    // anything else that encoding appends.
    EXPECT_EQ(answer.headers[1], (middleware::Header{"Vary", "Accept-Encoding"}));
  }
  // The first value already lists accept-encoding and "*" already covers any request header, so
  // neither needs a second Vary field.
  for (const std::string_view existing : {"origin, accept-encoding", "*"}) {
    middleware::Answer answer{200, "application/json", {{"vary", std::string(existing)}}, body};
    compress_answer(answer, "zstd");
    std::size_t vary_count = 0;
    for (const auto& h : answer.headers) vary_count += middleware::header_name_equals(h.name, "Vary") ? 1 : 0;
    EXPECT_EQ(vary_count, 1u) << existing;
  }
}

TEST(CompressionAnswer, StrongEtagBecomesWeakWhenEncoded) {
  const std::string body = json_body(400);
  // A strong tag promises identical bytes, which no longer holds between the plain and the encoded
  // body, so it is weakened. A tag that is already weak must not gain a second W/ prefix.
  const std::pair<std::string_view, std::string_view> cases[] = {{"\"abc\"", "W/\"abc\""}, {"W/\"abc\"", "W/\"abc\""}};
  for (const auto& [etag, expected] : cases) {
    middleware::Answer answer{200, "application/json", {{"ETag", std::string(etag)}}, body};
    compress_answer(answer, "gzip");
    EXPECT_EQ(middleware::find_header(answer.headers, "ETag"), expected);
  }
  // With identity the bytes do not change, so the strong tag stays valid and is kept.
  middleware::Answer plain{200, "application/json", {{"ETag", "\"abc\""}}, body};
  compress_answer(plain, "identity");
  EXPECT_EQ(middleware::find_header(plain.headers, "ETag"), "\"abc\"");
}

}  // namespace
}  // namespace vexo::server
