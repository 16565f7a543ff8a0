/*
 * Turns HTML into plain text and cuts text into chunks of bounded size. strip_html walks the input
 * once, with flags that decide whether a character is dropped, and decodes entities at the end;
 * html_to_text trims that result. chunk_text works line by line, lets pieces_of cut long lines and
 * packs the pieces greedily. Stripped text holds no newline, so it reaches the chunker as a single
 * line and is cut by size alone.
 */
#include "tools/web/page_text.hpp"

#include "common/text.hpp"

namespace vexo::tools::web_tool {

namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when the bytes after position pos start with the ASCII tag prefix, without regard to case. Only
// ASCII can match, so comparing bytes equals comparing the lower-cased characters.
bool starts_tag(std::string_view html, std::size_t pos, std::string_view prefix) {
  // Guards the indexing below: a tag cut off by the end of the input does not match.
  if (html.size() - pos < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    auto c = static_cast<unsigned char>(html[pos + i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// The end of a line's content: a "\r" right before its "\n" belongs to the line break.
std::string_view without_line_break_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The line in pieces of at most size bytes, each cut at the last character boundary that fits (a character
// wider than size goes whole, so every piece makes progress).
std::vector<std::string_view> pieces_of(std::string_view line, std::size_t size) {
  std::vector<std::string_view> pieces;
  // An empty line comes back as one empty piece, not as none, so chunk_text can keep a blank line
  // inside a chunk.
  if (line.size() <= size) {
    pieces.push_back(line);
    return pieces;
  }
  while (!line.empty()) {
    std::string_view piece = common::text::utf8_prefix(line, size);
    if (piece.empty()) {
      std::size_t pos = 0;
      common::text::next_code_point(line, pos);
      piece = line.substr(0, pos);
    }
    pieces.push_back(piece);
    line.remove_prefix(piece.size());
  }
  return pieces;
}

}  // namespace

std::string strip_html(std::string_view html) {
  std::string out;
  out.reserve(html.size() / 2);
  // in_script and in_style outlast their opening tag and drop text until the closing tag is met.
  // last_was_space is left alone by tags, so "a <b> c" becomes "a c" with one space.
  bool in_tag = false;
  bool in_script = false;
  bool in_style = false;
  bool last_was_space = false;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const auto byte = static_cast<unsigned char>(html[pos]);
    if (in_tag) {
      if (byte == '>') in_tag = false;
      ++pos;
      continue;
    }
    if (byte == '<') {
      if (starts_tag(html, pos, "<script")) {
        in_script = true;
      } else if (starts_tag(html, pos, "<style")) {
        in_style = true;
      } else if (starts_tag(html, pos, "</script")) {
        in_script = false;
      } else if (starts_tag(html, pos, "</style")) {
        in_style = false;
      }
      in_tag = true;
      ++pos;
      continue;
    }
    if (byte < 0x80) {
      ++pos;
      if (in_script || in_style) continue;
      if (is_ascii_space(byte)) {
        if (!last_was_space) out.push_back(' ');
        last_was_space = true;
      } else {
        out.push_back(static_cast<char>(byte));
        last_was_space = false;
      }
      continue;
    }
    // next_code_point moves pos past the character, so its start is kept for copying the original
    // bytes.
    const std::size_t start = pos;
    const auto code_point = common::text::next_code_point(html, pos);
    if (in_script || in_style) continue;
    if (code_point && common::text::is_whitespace(*code_point)) {
      if (!last_was_space) out.push_back(' ');
      last_was_space = true;
      continue;
    }
    if (code_point) {
      out.append(html.substr(start, pos - start));
    } else {
      // Bytes that do not decode become U+FFFD, the replacement character.
      out.append("\xEF\xBF\xBD");
    }
    last_was_space = false;
  }
  // Decoding waits until the tags are gone, so an escaped "&lt;b&gt;" ends up as the visible text
  // "<b>" and is not dropped as a tag.
  common::text::replace_all(out, "&amp;", "&");
  common::text::replace_all(out, "&lt;", "<");
  common::text::replace_all(out, "&gt;", ">");
  common::text::replace_all(out, "&quot;", "\"");
  common::text::replace_all(out, "&#39;", "'");
  common::text::replace_all(out, "&nbsp;", " ");
  return out;
}

std::string html_to_text(std::string_view html) { return std::string(common::text::trim(strip_html(html))); }

std::vector<std::string> chunk_text(std::string_view text, std::size_t size) {
  if (size == 0) size = kDefaultChunkSize;
  std::vector<std::string> chunks;
  std::string current;
  const auto pack = [&](std::string_view line) {
    // The 1 stands for the joining newline: with size 10, lines of 4 and 5 bytes share a chunk of
    // exactly 10, while 4 and 6 would need 11 and are split.
    if (!current.empty() && current.size() + line.size() + 1 > size) {
      chunks.push_back(std::move(current));
      // A moved-from string has an unspecified value; clear makes it empty for the next chunk.
      current.clear();
    }
    if (!current.empty()) current.push_back('\n');
    current.append(line);
  };
  std::size_t start = 0;
  // The equal case gives a text ending in a newline its last, empty line, so "a\n" stays "a\n". An
  // empty text passes through once and yields no chunks.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    // A "\r" at the very end of the text, with no "\n" after it, stays as content.
    if (!last) line = without_line_break_cr(line);
    for (const auto piece : pieces_of(line, size)) pack(piece);
    if (last) break;
    start = end + 1;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

}  // namespace vexo::tools::web_tool
