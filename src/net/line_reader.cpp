#include "net/line_reader.hpp"

namespace vexo::net {

bool LineReader::feed(std::string_view chunk, const std::function<bool(std::string_view)>& on_line) {
  buffer_.append(chunk);
  // Scan only the new bytes for line feeds: earlier ones were consumed already.
  std::size_t search_from = buffer_.size() - chunk.size();
  if (search_from < start_) search_from = start_;
  while (true) {
    const auto newline = buffer_.find('\n', search_from);
    if (newline == std::string::npos) break;
    const std::string_view line(buffer_.data() + start_, newline - start_);
    start_ = newline + 1;
    search_from = start_;
    if (!on_line(line)) return false;
  }
  // Compact once the consumed prefix dominates, so the buffer stays proportional to the open line.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return true;
}

bool LineReader::finish(const std::function<bool(std::string_view)>& on_line) {
  if (pending() == 0) return true;
  const std::string last = buffer_.substr(start_);
  buffer_.clear();
  start_ = 0;
  return on_line(last);
}

}  // namespace vexo::net
