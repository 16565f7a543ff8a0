#include "tools/os/glob_pattern.hpp"

#include <algorithm>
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

// One step of a pattern: a character, "?", a set (where its "[" is), or a "*" run. A "**" component and the
// separator after it form a group that may also be skipped whole ("**/" standing for no directory).
struct GlobAtom {
  enum class Kind { Char, Any, Set, Star } kind;
  char32_t c = 0;
  std::size_t set_start = 0;  // just past the "["
  std::size_t skip_to = 0;    // for the first atom of a "**/" group: the atom after the group, else 0
};

std::vector<GlobAtom> glob_atoms(const std::u32string& p) {
  std::vector<GlobAtom> atoms;
  std::size_t i = 0;
  while (i < p.size()) {
    if (p[i] == U'[') {
      std::size_t next = i + 1;
      bool ignored = false;
      glob_set(p, next, U'\0', ignored);  // the pattern is valid: the set is closed
      atoms.push_back({GlobAtom::Kind::Set, 0, i + 1, 0});
      i = next;
    } else if (p[i] == U'*') {
      if (i + 2 < p.size() && p[i + 1] == U'*' && glob_is_separator(p[i + 2])) {
        atoms.push_back({GlobAtom::Kind::Star, 0, 0, atoms.size() + 2});
        atoms.push_back({GlobAtom::Kind::Char, p[i + 2], 0, 0});
        i += 3;
        continue;
      }
      while (i < p.size() && p[i] == U'*') ++i;
      atoms.push_back({GlobAtom::Kind::Star, 0, 0, 0});
    } else {
      atoms.push_back({p[i] == U'?' ? GlobAtom::Kind::Any : GlobAtom::Kind::Char, p[i], 0, 0});
      ++i;
    }
  }
  return atoms;
}

bool glob_atom_matches(const GlobAtom& atom, const std::u32string& p, char32_t c, GlobMode mode) {
  switch (atom.kind) {
    case GlobAtom::Kind::Any:
      return true;
    case GlobAtom::Kind::Set: {
      std::size_t next = atom.set_start;
      bool matched = false;
      return glob_set(p, next, c, matched) && matched;
    }
    case GlobAtom::Kind::Char:
      if (mode == GlobMode::Path && glob_is_separator(atom.c)) return glob_is_separator(c);
      return atom.c == c;
    case GlobAtom::Kind::Star:
      break;
  }
  return false;
}

// Adds every state reachable without reading a character: past a "*" (it may match nothing) and past a
// skippable "**/" group.
void glob_close(const std::vector<GlobAtom>& atoms, std::vector<char>& states) {
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (!states[i]) continue;
    if (atoms[i].kind == GlobAtom::Kind::Star) states[i + 1] = 1;
    if (atoms[i].skip_to != 0) states[atoms[i].skip_to] = 1;
  }
}

// Runs the pattern over the text as a set of states (one per atom, plus the end), so the time is bounded by
// the product of their lengths whatever the number of "*" and "**/".
bool glob_run(const std::u32string& p, const std::u32string& text, GlobMode mode) {
  const std::vector<GlobAtom> atoms = glob_atoms(p);
  std::vector<char> states(atoms.size() + 1, 0);
  std::vector<char> next(atoms.size() + 1, 0);
  states[0] = 1;
  glob_close(atoms, states);
  for (const char32_t c : text) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      if (!states[i]) continue;
      if (atoms[i].kind == GlobAtom::Kind::Star) {
        next[i] = 1;
        any = true;
      } else if (glob_atom_matches(atoms[i], p, c, mode)) {
        next[i + 1] = 1;
        any = true;
      }
    }
    if (!any) return false;
    glob_close(atoms, next);
    states.swap(next);
  }
  return states[atoms.size()] != 0;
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
  return glob_run(glob_decode(pattern), glob_decode(text), mode);
}

}  // namespace vexo::tools::os
