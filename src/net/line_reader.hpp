#pragma once
// Splits a byte stream that arrives in arbitrary chunks into lines. Only a line split across chunks is
// buffered (so it, or a multi-byte UTF-8 character in it, comes out whole); the others are views of the chunk.
#include <functional>
#include <string>
#include <string_view>

namespace vexo::net {

class LineReader {
 public:
  // Feeds one chunk; calls on_line for every completed line, without its "\n" (a "\r" before it is kept:
  // line classifiers trim). The view is valid only during the call. Stops early and returns false when
  // on_line returns false.
  bool feed(std::string_view chunk, const std::function<bool(std::string_view)>& on_line);
  // Hands out a last line that had no line feed; returns what on_line returned (true when there was none).
  bool finish(const std::function<bool(std::string_view)>& on_line);
  // Bytes buffered without a line feed yet.
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;  // the open line
};

}  // namespace vexo::net
