// Loading the skill map from 500 skill directories.
#include <benchmark/benchmark.h>

#include "support/temp_dir.hpp"
#include "tools/skills/loader.hpp"

namespace {

// Writes small skill files with front matter into a temporary user directory, then times a loader
// that reads the whole set again on every iteration. The writing is not timed.
void BM_LoadAll500Skills(benchmark::State& state) {
  vexo::test::TempDir root;
  for (int i = 0; i < 500; ++i) {
    const std::string name = "skill-" + std::to_string(i);
    root.write(
        "user/skills/" + name + "/SKILL.md",
        "---\nname: " + name + "\ndescription: Skill number " + std::to_string(i) +
            "\nversion: 1.2.3\ntriggers: [alpha, beta]\ntags: [bench]\nmetadata:\n  allowed_domains: [a.example]\n"
            "---\n# Instructions\n\nDo the work of skill " +
            std::to_string(i) + ".\n");
  }
  // Only the third directory is filled; nothing is written to the first two here.
  vexo::tools::skills::SkillLoader loader(root.path() / "bundled", root.path() / "vexo",
                                          root.path() / "user" / "skills");
  for (auto _ : state) loader.load_all();
  // Shows how many skills the loader holds after the last pass, so files that were not loaded
  // become visible beside the time.
  state.counters["skills"] = static_cast<double>(loader.list().size());
}

BENCHMARK(BM_LoadAll500Skills)->Unit(benchmark::kMillisecond);

}  // namespace
