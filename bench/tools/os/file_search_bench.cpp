// The file resource's hot paths. Targets: the built-in content search over 2,000 files of 20 KB at most 3x
// the time of `grep -rn` on the same tree (ripgrep's time reported beside it); reading a 2,000-line file
// under 1 ms; the first page of a 200 MB file under 5 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "platform/exe_lookup.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "tools/os/file_tool.hpp"
#include "tools/os/grep_tool.hpp"

namespace {

namespace fs = std::filesystem;
using vexo::tools::os::file_tool::FileContext;
using vexo::tools::os::file_tool::FileInput;
using vexo::tools::os::grep_tool::SearchRequest;

constexpr const char* kRareLiteral = "zebra_quokka_42";
constexpr const char* kRegex = "fn\\s+\\w+_handler\\(";

// 2,000 files of about 20 KB of code-like lines in 40 folders; the rare literal is in 5 of them.
const fs::path& search_tree() {
  static const vexo::test::TempDir dir;
  static const bool built = [] {
    std::mt19937 random(7);
    const char* words[] = {"let", "value", "return", "index", "buffer", "count", "fn", "match", "self", "map"};
    for (int f = 0; f < 2000; ++f) {
      const fs::path folder = dir.path() / ("pkg" + std::to_string(f % 40));
      fs::create_directories(folder);
      std::ofstream out(folder / ("file" + std::to_string(f) + ".rs"));
      std::size_t size = 0;
      int line = 0;
      while (size < 20'000) {
        std::string text = "    ";
        for (int w = 0; w < 8; ++w) text += std::string(words[random() % 10]) + " ";
        if (++line % 97 == 0) text += "fn item" + std::to_string(line) + "_handler(x: u32) {";
        if (f % 400 == 3 && line == 150) text += kRareLiteral;
        text += "\n";
        size += text.size();
        out << text;
      }
    }
    return true;
  }();
  (void)built;
  return dir.path();
}

SearchRequest search_request(std::optional<std::string> program, const char* regex) {
  SearchRequest request;
  request.program = std::move(program);
  request.regex = regex;
  request.base = search_tree().string();
  request.limit = 100'000;
  return request;
}

void BM_BuiltinSearch(benchmark::State& state, const char* regex) {
  const auto request = search_request(std::nullopt, regex);
  for (auto _ : state) benchmark::DoNotOptimize(vexo::tools::os::grep_tool::search(request, FileContext{}, {}));
}

void BM_RipgrepSearch(benchmark::State& state, const char* regex) {
  const auto rg = vexo::platform::exe_lookup::find("rg");
  if (!rg) {
    state.SkipWithError("ripgrep is not installed");
    return;
  }
  const auto request = search_request(rg->string(), regex);
  for (auto _ : state) benchmark::DoNotOptimize(vexo::tools::os::grep_tool::search(request, FileContext{}, {}));
}

// The reference: grep -rnP over the same tree, started the same way.
void BM_GrepCommand(benchmark::State& state, const char* regex) {
  vexo::platform::process::Command command;
  command.program = "grep";
  command.args = {"-rnP", "--", regex, search_tree().string()};
  for (auto _ : state) {
    auto process = vexo::platform::process::Process::spawn(command);
    if (!process) {
      state.SkipWithError("grep could not be started");
      return;
    }
    vexo::platform::process::CollectLimits limits;
    limits.max_bytes = 8u << 20;
    benchmark::DoNotOptimize(process->read_until_exit(limits));
  }
}

BENCHMARK_CAPTURE(BM_BuiltinSearch, rare_literal, kRareLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GrepCommand, rare_literal, kRareLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RipgrepSearch, rare_literal, kRareLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuiltinSearch, regex, kRegex)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GrepCommand, regex, kRegex)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RipgrepSearch, regex, kRegex)->Unit(benchmark::kMillisecond);

fs::path read_fixture(const std::string& name, std::size_t lines) {
  static const vexo::test::TempDir dir;
  const fs::path path = dir.path() / name;
  if (!fs::exists(path)) {
    std::ofstream out(path);
    const std::string text(90, 'x');
    for (std::size_t i = 0; i < lines; ++i) out << "line " << i << " " << text << "\n";
  }
  return path;
}

void BM_ReadFile(benchmark::State& state, std::size_t lines) {
  FileInput input;
  input.action = "read";
  input.path = read_fixture("lines-" + std::to_string(lines) + ".txt", lines).string();
  for (auto _ : state) benchmark::DoNotOptimize(vexo::tools::os::file_tool::read(input, FileContext{}));
}

BENCHMARK_CAPTURE(BM_ReadFile, lines_2000, std::size_t{2000})->Unit(benchmark::kMicrosecond);
// About 2.1 million lines of 100 bytes: 200 MB, of which only the first page is read.
BENCHMARK_CAPTURE(BM_ReadFile, first_page_of_200_mb, std::size_t{2'100'000})->Unit(benchmark::kMicrosecond);

}  // namespace
