#include "tools/os/png_encode.hpp"

#include <zlib.h>

#include <cstdint>
#include <new>
#include <vector>

namespace vexo::tools::os {
namespace {

void png_u32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
  png_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  png_u32(out, static_cast<std::uint32_t>(crc));
}

// Frees the compressor's state however the encoding ends.
struct DeflateEnd {
  z_stream& stream;
  ~DeflateEnd() { deflateEnd(&stream); }
};

}  // namespace

std::string encode_png(const platform::RgbImage& image) {
  // Row by row through one small buffer each way: a whole filtered copy and a compressBound-sized output
  // would be two screen-sized buffers of fresh memory, and touching those costs more than the compression.
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  std::vector<std::uint8_t> filtered(stride + 1);
  filtered[0] = 1;  // Sub: each byte minus the same channel of the pixel to its left
  std::string packed;
  std::uint8_t chunk[65536];
  z_stream stream{};
  if (deflateInit(&stream, 1) != Z_OK) throw std::bad_alloc();  // its only failure with a valid level
  const DeflateEnd end{stream};
  const auto pump = [&](int flush) {
    do {
      stream.next_out = chunk;
      stream.avail_out = sizeof chunk;
      deflate(&stream, flush);
      packed.append(reinterpret_cast<const char*>(chunk), sizeof chunk - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.rgb.data() + y * stride;
    for (std::size_t i = 0; i < stride; ++i)
      filtered[1 + i] = static_cast<std::uint8_t>(row[i] - (i >= 3 ? row[i - 3] : 0));
    stream.next_in = filtered.data();
    stream.avail_in = static_cast<uInt>(filtered.size());
    pump(Z_NO_FLUSH);
  }
  stream.next_in = nullptr;
  stream.avail_in = 0;
  pump(Z_FINISH);

  std::string header;
  png_u32(header, static_cast<std::uint32_t>(image.width));
  png_u32(header, static_cast<std::uint32_t>(image.height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
  std::string out("\x89PNG\r\n\x1a\n", 8);
  png_chunk(out, "IHDR", header);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", "");
  return out;
}

}  // namespace vexo::tools::os
