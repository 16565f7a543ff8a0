#pragma once
// Reads a file line by line through a fixed buffer, keeping at most the first `keep` bytes of each line
// while still checking the whole line for valid UTF-8, so a huge line costs no more memory than a short one.
// A line ends at "\n"; the "\n" and one "\r" before it are removed; a last line without "\n" still counts.
#include <cstddef>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vexo::tools::os {

struct Line {
  std::string text;        // the first `keep` bytes of the line (a character cut at the end is left cut)
  std::size_t length = 0;  // the whole line's length in bytes
  bool valid_utf8 = true;  // the whole line is well-formed UTF-8
};

class LineReader {
 public:
  // Reads from an open file (not closed here).
  LineReader(std::FILE* file, std::size_t buffer_size, std::size_t keep);
  // Reads the next line into `line` (reusing its storage): true for a line, false at the end of the file,
  // or the system's error when reading failed.
  std::expected<bool, std::error_code> next(Line& line);

 private:
  bool fill();
  void take(const char* data, std::size_t size, Line& line);

  std::FILE* file_;
  std::size_t keep_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::error_code error_;
  char last_ = '\0';     // the line's last byte so far (a "\r" before the "\n" is dropped)
  std::string pending_;  // the bytes of a character split between two pieces of a line
};

}  // namespace vexo::tools::os
