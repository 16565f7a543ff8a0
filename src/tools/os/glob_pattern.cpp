#include "tools/os/glob_pattern.hpp"

#include <vector>

#include "common/text.hpp"

namespace vexo::tools::os {
namespace {

std::u32string glob_decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = common::text::next_code_point(text, pos);
    out.push_back(c ? *c : U'\uFFFD');
  }
  return out;
}

bool glob_is_separator(char32_t c) { return c == U'/' || c == U'\\'; }

// Matches the set starting after "[" at p; moves p past "]". False when the set is not closed.
bool glob_set(const std::u32string& pattern, std::size_t& p, char32_t c, bool& matched) {
  bool negate = false;
  if (p < pattern.size() && pattern[p] == U'!') {
    negate = true;
    ++p;
  }
  bool hit = false;
  bool first = true;
  while (p < pattern.size() && (first || pattern[p] != U']')) {
    first = false;
    const char32_t low = pattern[p];
    if (p + 2 < pattern.size() && pattern[p + 1] == U'-' && pattern[p + 2] != U']') {
      if (low <= c && c <= pattern[p + 2]) hit = true;
      p += 3;
    } else {
      if (low == c) hit = true;
      ++p;
    }
  }
  if (p >= pattern.size()) return false;
  ++p;  // the closing "]"
  matched = hit != negate;
  return true;
}

bool glob_match_at(const std::u32string& pattern, const std::u32string& text, GlobMode mode) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star_p = std::u32string::npos;  // where to resume the pattern after the last "*"
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char32_t pc = pattern[p];
      if (pc == U'*') {
        while (p < pattern.size() && pattern[p] == U'*') ++p;
        star_p = p;
        star_t = t;
        continue;
      }
      bool matched = false;
      std::size_t next = p + 1;
      if (pc == U'?') {
        matched = true;
      } else if (pc == U'[') {
        if (!glob_set(pattern, next, text[t], matched)) return false;
      } else if (mode == GlobMode::Path && glob_is_separator(pc)) {
        matched = glob_is_separator(text[t]);
      } else {
        matched = pc == text[t];
      }
      if (matched) {
        p = next;
        ++t;
        continue;
      }
    }
    if (star_p == std::u32string::npos) return false;
    p = star_p;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool glob_has_wildcard(std::string_view pattern) { return pattern.find_first_of("*?[") != std::string_view::npos; }

bool glob_is_valid(std::string_view pattern) {
  const std::u32string p = glob_decode(pattern);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'[') {
      std::size_t next = i + 1;
      bool ignored = false;
      if (!glob_set(p, next, U'\0', ignored)) return false;
      i = next - 1;
    } else if (p[i] == U'*' && i + 1 < p.size() && p[i + 1] == U'*') {
      const bool starts = i == 0 || glob_is_separator(p[i - 1]);
      const bool ends = i + 2 == p.size() || glob_is_separator(p[i + 2]);
      if (!starts || !ends) return false;
      ++i;
    }
  }
  return true;
}

bool glob_match(std::string_view pattern, std::string_view text, GlobMode mode) {
  if (!glob_is_valid(pattern)) return false;
  std::u32string p = glob_decode(pattern);
  const std::u32string t = glob_decode(text);
  if (glob_match_at(p, t, mode)) return true;
  // "**/" may also stand for no directory at all: "**/*.rs" matches "a.rs".
  for (std::size_t i = 0; i + 2 < p.size(); ++i) {
    if (p[i] == U'*' && p[i + 1] == U'*' && glob_is_separator(p[i + 2])) {
      std::u32string shorter = p;
      shorter.erase(i, 3);
      std::string narrowed;
      for (char32_t c : shorter) common::text::append_utf8(narrowed, c);
      if (glob_match(narrowed, text, mode)) return true;
    }
  }
  return false;
}

}  // namespace vexo::tools::os
