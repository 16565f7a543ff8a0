#include "comm/corvanet/frame_payload.hpp"

#include <zstd.h>

#include <memory>

namespace vexo::comm::corvanet {

namespace {

struct DStreamFree {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

}  // namespace

std::expected<std::string, std::string> payload_bytes(const Frame& frame, std::size_t cap) {
  if ((frame.header.flags & kFlagZstd) == 0) return std::string(frame.payload);
  const std::unique_ptr<ZSTD_DStream, DStreamFree> stream(ZSTD_createDStream());
  if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get()))) return std::unexpected("out of memory");
  // Streaming, so a small payload that claims (or expands to) a huge size never gets a huge buffer.
  std::string out;
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{frame.payload.data(), frame.payload.size(), 0};
  while (true) {
    ZSTD_outBuffer buffer{chunk.data(), chunk.size(), 0};
    const std::size_t remaining = ZSTD_decompressStream(stream.get(), &buffer, &in);
    if (ZSTD_isError(remaining)) return std::unexpected(std::string(ZSTD_getErrorName(remaining)));
    if (out.size() + buffer.pos > cap) {
      return std::unexpected("decompressed payload exceeds " + std::to_string(cap) + " bytes");
    }
    out.append(chunk.data(), buffer.pos);
    if (in.pos == in.size) {
      if (remaining == 0) break;  // the last frame is complete and flushed
      // A chunk left unfilled with all input read: the decoder holds nothing more, yet the frame is not done.
      if (buffer.pos < buffer.size) return std::unexpected("truncated zstd stream");
    }
  }
  return out;
}

}  // namespace vexo::comm::corvanet
