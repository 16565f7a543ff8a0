// Replays the fuzz corpora through the targets' entry points: for every target (or the ones named after the
// corpus root), every regular file of <corpus root>/<target>/ in name order. A crash or sanitizer report fails
// the run; the target and file being replayed are named before each input. A corpus folder without a target,
// or a target without corpus files, fails it too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#define VEXO_FUZZ_REPLAY_TARGET(name) extern "C" int vexo_fuzz_replay_##name(const std::uint8_t*, std::size_t);
#include "replay_targets.inc"
#undef VEXO_FUZZ_REPLAY_TARGET

namespace {

struct Target {
  std::string_view name;
  int (*entry)(const std::uint8_t*, std::size_t);
};

constexpr Target kTargets[] = {
#define VEXO_FUZZ_REPLAY_TARGET(name) {#name, &vexo_fuzz_replay_##name},
#include "replay_targets.inc"
#undef VEXO_FUZZ_REPLAY_TARGET
};

// Replays one target's corpus; returns the number of inputs, or -1 when there are none.
long replay(const Target& target, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  if (error || files.empty()) return -1;
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::fprintf(stderr, "replaying %s/%s\n", std::string(target.name).c_str(), file.filename().c_str());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    target.entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  return static_cast<long>(files.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus root> [target...]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::set<std::string_view> wanted(argv + 2, argv + argc);
  std::set<std::string_view> known;
  for (const auto& target : kTargets) known.insert(target.name);

  int failures = 0;
  for (const auto& name : wanted) {
    if (!known.contains(name)) {
      std::fprintf(stderr, "no fuzz target named %s\n", std::string(name).c_str());
      ++failures;
    }
  }
  if (wanted.empty()) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
      if (entry.is_directory() && !known.contains(entry.path().filename().string())) {
        std::fprintf(stderr, "corpus folder %s has no fuzz target\n", entry.path().c_str());
        ++failures;
      }
    }
  }
  long inputs = 0;
  for (const auto& target : kTargets) {
    if (!wanted.empty() && !wanted.contains(target.name)) continue;
    const long replayed = replay(target, root / target.name);
    if (replayed < 0) {
      std::fprintf(stderr, "no corpus files for %s in %s\n", std::string(target.name).c_str(), root.c_str());
      ++failures;
      continue;
    }
    inputs += replayed;
  }
  std::fprintf(stderr, "%ld inputs replayed\n", inputs);
  return failures == 0 ? 0 : 1;
}
