// Choosing and applying the response encoding.
#include "server/compression.hpp"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

namespace vexo::server {
namespace {

// The decoding test compares this result with the plain body, so both failures return a marker
// text that can't match and shows up in the output. window_bits picks the wrapper: 15 reads a zlib
// header, and adding 16 makes zlib expect gzip.
std::string compression_inflate(std::string_view data, int window_bits) {
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return "<init failed>";
  // The single inflate call with Z_FINISH must fit all output into these 65536 bytes; a longer
  // body would not reach Z_STREAM_END and would return the failure text.
  std::string out(1 << 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : "<inflate failed>";
}

TEST(CompressionTest, ChoosesTheBestAcceptedEncoding) {
  struct Case {
    const char* header;
    std::optional<Encoding> expect;
  };
  // A missing q counts as 1, so plain zstd beats gzip at 0.5. In the wildcard row gzip's own q=0
  // overrides the 0.2 it would get from the star, and deflate is chosen.
  const Case cases[] = {
      {"gzip", Encoding::Gzip},
      {"br", Encoding::Brotli},
      {"zstd, br", Encoding::Brotli},  // equal weight: the fixed preference
      {"gzip;q=0.5, zstd", Encoding::Zstd},
      {"GZIP", Encoding::Gzip},
      {"deflate;q=0", std::nullopt},
      {"identity", std::nullopt},
      {"", std::nullopt},
      {"*", Encoding::Gzip},
      {"*;q=0.2, gzip;q=0", Encoding::Deflate},
      {"gzip;q=abc, br", Encoding::Brotli},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_encoding(c.header), c.expect) << c.header;
}

TEST(CompressionTest, SkipsSmallBodiesAndCompressedOrStreamedContent) {
  struct Case {
    const char* type;
    std::size_t size;
    bool expect;
  };
  // The size limit is inclusive: 31 bytes stay plain and 32 are compressed. SVG is text, so it
  // counts despite its image/ prefix.
  const Case cases[] = {
      {"application/json", 31, false},
      {"application/json", 32, true},
      {"text/html", 5000, true},
      {"image/png", 5000, false},
      {"image/svg+xml", 5000, true},
      {"text/event-stream", 5000, false},
      {"application/grpc+proto", 5000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(worth_compressing(c.type, c.size), c.expect) << c.type << " " << c.size;
}

TEST(CompressionTest, AnswersComeBackIntactAfterDecoding) {
  // Repeated bytes shrink well, which the size check needs, and 4000 of them fit the inflate
  // buffer.
  const std::string body(4000, 'v');
  struct Case {
    const char* accept;
    const char* token;
  };
  for (const Case c : {Case{"gzip", "gzip"}, Case{"deflate", "deflate"}, Case{"zstd", "zstd"}, Case{"br", "br"}}) {
    middleware::Answer answer{200, "application/json", {{"vary", "origin"}}, body};
    compress_answer(std::string_view(c.accept), answer);
    EXPECT_EQ(middleware::find_header(answer.headers, "content-encoding").value_or(""), c.token);
    // The answer already varies on origin; the new value must come as its own last header, not be
    // merged into that one.
    EXPECT_EQ(answer.headers.back(), (middleware::Header{"vary", "accept-encoding"}));
    EXPECT_LT(answer.body.size(), body.size());
    const std::string_view token = c.token;
    if (token == "gzip" || token == "deflate") {
      EXPECT_EQ(compression_inflate(answer.body, token == "gzip" ? 15 + 16 : 15), body);
    }
    if (token == "zstd") {
      std::string out(body.size(), '\0');
      EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), answer.body.data(), answer.body.size()), body.size());
      EXPECT_EQ(out, body);
    }
  }
  // This JSON is 27 bytes, under the 32-byte limit, so it stays plain although gzip is accepted.
  middleware::Answer small{200, "application/json", {}, R"({"error":"not implemented"})"};
  compress_answer(std::string_view("gzip"), small);
  EXPECT_FALSE(middleware::find_header(small.headers, "content-encoding").has_value());
}

}  // namespace
}  // namespace vexo::server
