#include "net/line_reader.hpp"

#include <utility>

namespace vexo::net {

bool LineReader::feed(std::string_view chunk, const std::function<bool(std::string_view)>& on_line) {
  // A line begun in an earlier chunk is completed in the buffer; the lines wholly inside this chunk are handed
  // out as views of the chunk itself, and only its unfinished tail is kept. Every byte is looked at once.
  if (!buffer_.empty()) {
    const auto newline = chunk.find('\n');
    if (newline == std::string_view::npos) {
      buffer_.append(chunk);
      return true;
    }
    buffer_.append(chunk.substr(0, newline));
    chunk.remove_prefix(newline + 1);
    const bool more = on_line(buffer_);
    buffer_.clear();
    if (!more) {
      buffer_.assign(chunk);
      return false;
    }
  }
  while (true) {
    const auto newline = chunk.find('\n');
    if (newline == std::string_view::npos) break;
    const std::string_view line = chunk.substr(0, newline);
    chunk.remove_prefix(newline + 1);
    if (!on_line(line)) {
      buffer_.assign(chunk);
      return false;
    }
  }
  buffer_.assign(chunk);
  return true;
}

bool LineReader::finish(const std::function<bool(std::string_view)>& on_line) {
  if (buffer_.empty()) return true;
  const std::string last = std::exchange(buffer_, std::string());
  return on_line(last);
}

}  // namespace vexo::net
