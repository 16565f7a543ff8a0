#include "pakt/walk.hpp"

#include <string>
#include <system_error>

#include "common/text.hpp"

namespace vexo::pakt {

namespace {

namespace fs = std::filesystem;

// The real directories on the current descent, so that a link back to one of them ends the descent there
// instead of walking the same tree again until the path grows too long.
class WalkTrail {
 public:
  // False when dir (links resolved) is already on the trail.
  bool enter(const fs::path& dir) {
    std::error_code ec;
    fs::path real = fs::canonical(dir, ec);
    if (ec) real = dir;
    for (const fs::path& seen : trail_) {
      if (seen == real) return false;
    }
    trail_.push_back(std::move(real));
    return true;
  }
  void leave() { trail_.pop_back(); }

 private:
  std::vector<fs::path> trail_;
};

bool walk_ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Calls body(entry) for every entry of dir that can be read; a listing failure ends the listing quietly.
template <typename Body>
void walk_list(const fs::path& dir, Body&& body) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    body(*it);
  }
}

bool walk_holds_marker(const fs::path& dir, std::string_view marker) {
  bool found = false;
  walk_list(dir, [&](const fs::directory_entry& child) {
    const std::string name = child.path().filename().string();
    if (!found && common::text::is_valid_utf8(name) && walk_ascii_iequals(name, marker)) found = true;
  });
  return found;
}

void walk_artifacts(const fs::path& root, std::string_view marker, const std::function<void(const fs::path&)>& visitor,
                    WalkTrail& trail) {
  if (!trail.enter(root)) return;
  walk_list(root, [&](const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_directory(ec)) return;
    if (walk_holds_marker(entry.path(), marker)) {
      visitor(entry.path());
    } else {
      walk_artifacts(entry.path(), marker, visitor, trail);
    }
  });
  trail.leave();
}

// The text after the last "." of a file name; none when there is no ".", when the only "." is the first
// character, or for "..".
bool walk_has_pakt_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  return name.compare(dot + 1, std::string::npos, "pakt") == 0;
}

void walk_pakt_files(const fs::path& dir, std::vector<fs::path>& out, WalkTrail& trail) {
  if (!trail.enter(dir)) return;
  walk_list(dir, [&](const fs::directory_entry& entry) {
    std::error_code ec;
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec)) {
      const bool hidden = common::text::is_valid_utf8(name) && name.starts_with('.');
      if (!hidden) walk_pakt_files(entry.path(), out, trail);
      return;
    }
    if (walk_has_pakt_extension(name)) out.push_back(entry.path());
  });
  trail.leave();
}

}  // namespace

void reader::find_artifact_dirs(const fs::path& root, std::string_view marker,
                                const std::function<void(const fs::path&)>& visitor) {
  WalkTrail trail;
  walk_artifacts(root, marker, visitor, trail);
}

void registry::collect_pakt_files(const fs::path& dir, std::vector<fs::path>& out) {
  WalkTrail trail;
  walk_pakt_files(dir, out, trail);
}

}  // namespace vexo::pakt
