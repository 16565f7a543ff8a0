#pragma once
// The payload bytes of a received frame: as they are, or, with flag bit 0, the zstd stream (one or more
// zstd frames back to back) decompressed into a new buffer of at most 1 MiB.
#include <cstddef>
#include <expected>
#include <string>

#include "comm/corvanet/frame.hpp"

namespace vexo::comm::corvanet {

inline constexpr std::size_t kMaxDecompressed = 1024 * 1024;

// The payload, or the reason decompression failed (corrupt data, a truncated stream, over the cap).
std::expected<std::string, std::string> payload_bytes(const Frame& frame, std::size_t cap = kMaxDecompressed);

}  // namespace vexo::comm::corvanet
