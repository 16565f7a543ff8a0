#pragma once
// A fast UTF-8 check for streamed bodies: how much of a block holds whole, valid characters, and whether the
// rest is only a character cut at the block's end (its other bytes come with the next block).
#include <cstddef>
#include <string_view>

namespace vexo::ai::providers {

struct Utf8Scan {
  std::size_t valid = 0;         // length of the leading whole, valid characters
  bool incomplete_tail = false;  // the bytes after them only lack their end, nothing there is wrong yet
};

// Overlong forms, surrogates and code points beyond U+10FFFF are invalid.
Utf8Scan scan_utf8(std::string_view bytes);
// The position of the first byte at or after `from` that is not ASCII (the size when there is none); it
// steps eight bytes at a time, since nearly all of a stream's framing and JSON is ASCII.
std::size_t skip_ascii(std::string_view bytes, std::size_t from);

}  // namespace vexo::ai::providers
