/*
 * Cuts a file into lines out of a buffer that is refilled when it runs empty. A line may span
 * several refills, so the pieces are added one by one, while last_ and pending_ carry the final
 * byte and an unfinished character from piece to piece; both start afresh with each line. Bytes
 * after a newline wait between begin_ and end_ for the next call.
 */
#include "tools/os/line_reader.hpp"

#include <cerrno>
#include <cstring>

#include "common/text.hpp"

namespace vexo::tools::os {
namespace {

// How many bytes at the end of a piece begin a character that the piece does not complete.
std::size_t reader_incomplete_tail(const char* data, std::size_t size) {
  // Three bytes back are enough, since a UTF-8 character has at most four. For a piece ending in
  // E2 82, 82 is skipped, E2 needs 3 bytes but has 2, so 2 is returned.
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(data[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = 1;
    if ((byte & 0xE0) == 0xC0) {
      need = 2;
    } else if ((byte & 0xF0) == 0xE0) {
      need = 3;
    } else if ((byte & 0xF8) == 0xF0) {
      need = 4;
    }
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace

LineReader::LineReader(std::FILE* file, std::size_t buffer_size, std::size_t keep)
    : file_(file), keep_(keep), buffer_(buffer_size) {}

bool LineReader::fill() {
  if (eof_) return false;
  begin_ = 0;
  end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  if (end_ == 0) {
    // error_ is never cleared, so after a failed read every later call to next reports the same
    // error.
    if (std::ferror(file_)) error_ = std::error_code(errno ? errno : EIO, std::generic_category());
    eof_ = true;
    return false;
  }
  return true;
}

void LineReader::take(const char* data, std::size_t size, Line& line) {
  if (size == 0) return;
  last_ = data[size - 1];
  if (line.text.size() < keep_) line.text.append(data, std::min(size, keep_ - line.text.size()));
  line.length += size;
  if (!line.valid_utf8) return;
  std::string_view piece(data, size);
  std::string joined;
  if (!pending_.empty()) {
    joined = pending_ + std::string(piece);
    piece = joined;
    pending_.clear();
  }
  const std::size_t tail = reader_incomplete_tail(piece.data(), piece.size());
  if (!common::text::is_valid_utf8(piece.substr(0, piece.size() - tail))) {
    line.valid_utf8 = false;
    return;
  }
  pending_.assign(piece.substr(piece.size() - tail));
}

std::expected<bool, std::error_code> LineReader::next(Line& line) {
  line.text.clear();
  line.length = 0;
  line.valid_utf8 = true;
  bool any = false;
  pending_.clear();
  last_ = '\0';
  while (true) {
    if (begin_ == end_ && !fill()) {
      if (error_) return std::unexpected(error_);
      break;
    }
    any = true;
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* newline = std::memchr(start, '\n', available);
    if (newline == nullptr) {
      take(start, available, line);
      begin_ = end_;
      continue;
    }
    const std::size_t size = static_cast<const char*>(newline) - start;
    take(start, size, line);
    begin_ += size + 1;
    if (line.length > 0 && last_ == '\r') {
      --line.length;
      // The "\r" is only in text if it fitted: for "ab\r" with keep 3 it is popped, with keep 2
      // text is already "ab".
      if (line.text.size() > line.length) line.text.pop_back();
    }
    if (!pending_.empty()) line.valid_utf8 = false;
    return true;
  }
  if (!any) return false;  // the file ended right after a "\n"
  if (!pending_.empty()) line.valid_utf8 = false;
  return true;
}

}  // namespace vexo::tools::os
