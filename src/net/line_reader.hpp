#pragma once
// Splits a byte stream that arrives in arbitrary chunks into lines. Bytes are buffered until a line feed,
// so a line (or a multi-byte UTF-8 character) split across chunks comes out whole.
#include <functional>
#include <string>
#include <string_view>

namespace vexo::net {

class LineReader {
 public:
  // Feeds one chunk; calls on_line for every completed line, without its "\n" (a "\r" before it is kept:
  // line classifiers trim). Stops early and returns false when on_line returns false.
  bool feed(std::string_view chunk, const std::function<bool(std::string_view)>& on_line);
  // Hands out a last line that had no line feed; returns what on_line returned (true when there was none).
  bool finish(const std::function<bool(std::string_view)>& on_line);
  // Bytes buffered without a line feed yet.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace vexo::net
