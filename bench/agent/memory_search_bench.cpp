// Memory search and a run's memory context on a store of 100,000 memories on disk, all of one user. Values
// are drawn from a Zipf-distributed vocabulary, so the most frequent word sits in most memories and the
// rare ones in a handful. Each case reports the 95th percentile of its calls as p95_ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agent/memory/db_context.hpp"
#include "agent/memory/search.hpp"
#include "db/pool.hpp"
#include "db/queries/memories.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace search = vexo::agent::memory::search;
namespace db_context = vexo::agent::memory::db_context;

constexpr int kMemories = 100'000;
constexpr int kVocabulary = 5'000;
constexpr const char* kUser = "bench-user";

// The word of a frequency rank: syllables spelling the rank, so every word is distinct and made of letters.
std::string bench_word(int rank) {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "pu",
                                           "da", "fe", "gi", "ho", "ju", "be", "co", "wa", "xi", "yo"};
  std::string word = "q";
  int n = rank;
  do {
    word += kSyllables[n % 20];
    n /= 20;
  } while (n > 0);
  return word;
}

// Draws word ranks with probability proportional to 1 / (rank + 1).
class ZipfWords {
 public:
  ZipfWords() {
    double total = 0;
    for (int i = 0; i < kVocabulary; ++i) cumulative_.push_back(total += 1.0 / (i + 1));
  }
  int next(std::mt19937& random) {
    std::uniform_real_distribution<double> pick(0, cumulative_.back());
    return static_cast<int>(std::lower_bound(cumulative_.begin(), cumulative_.end(), pick(random)) -
                            cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

// Nine words stored as one memory's whole value.
std::string exact_match() {
  std::string out;
  for (int rank : {3, 17, 120, 44, 901, 2, 3300, 61, 777}) out += (out.empty() ? "" : " ") + bench_word(rank);
  return out;
}

struct MemoryStore {
  MemoryStore() {
    auto opened = vexo::db::open_database((dir.path() / "vexo.db").string());
    if (!opened) return;
    pool.emplace(std::move(*opened));
    auto conn = pool->get();
    if (!conn || !(*conn)->exec("BEGIN")) return;
    auto insert = (*conn)->prepare(
        "INSERT INTO memories (namespace, key, value, tags, metadata, accessed_at, access_count, user_id) "
        "VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7)");
    if (!insert) return;
    std::mt19937 random(7);
    ZipfWords words;
    static const char* const kTacit[] = {"tacit/preferences", "tacit/facts", "tacit/style", "tacit/people"};
    for (int i = 0; i < kMemories; ++i) {
      const int length = 6 + static_cast<int>(random() % 9);
      std::string value;
      for (int w = 0; w < length; ++w) value += (w ? " " : "") + bench_word(words.next(random));
      if (i == kMemories / 2) value = exact_match();
      const std::string ns = i % 10 < 7 ? kTacit[i % 4] : "daily/2026-0" + std::to_string(1 + i % 9) + "-14";
      const std::string key = bench_word(words.next(random)) + "-" + std::to_string(i);
      const std::string metadata = "{\"confidence\":" + std::to_string(0.5 + (random() % 50) / 100.0) + "}";
      const std::string accessed = "2026-0" + std::to_string(1 + i % 9) + "-14 10:00:00";
      if (!insert->bind_all(ns, key, value, metadata, accessed, static_cast<std::int64_t>(random() % 100), kUser) ||
          !insert->run() || !insert->reset()) {
        return;
      }
    }
    if (!(*conn)->exec("COMMIT")) return;
    ready = true;
  }
  vexo::test::TempDir dir;
  std::optional<vexo::db::DbPool> pool;
  bool ready = false;
};

MemoryStore& store() {
  static MemoryStore instance;
  return instance;
}

// The queries: the most frequent word alone and with rarer ones, a rare word, four words and nine words.
struct Query {
  const char* name;
  std::string text;
};
std::vector<Query> bench_queries() {
  return {
      {"most_frequent", bench_word(0)},
      {"most_frequent_and_rarer", bench_word(0) + " " + bench_word(900) + " " + bench_word(3000)},
      {"rare", bench_word(4200)},
      {"four_words", bench_word(1) + " " + bench_word(30) + " " + bench_word(400) + " " + bench_word(2500)},
      {"nine_words_exact", exact_match()},
  };
}

double thread_cpu_millis() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double p95(std::vector<double>& millis) {
  std::sort(millis.begin(), millis.end());
  const auto at = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(millis.size()))) - 1;
  return millis[std::min(at, millis.size() - 1)];
}

// Runs the call once per iteration and reports the 95th percentile of its durations, by the wall clock
// (p95_ms) and by the thread's CPU time (p95_cpu_ms, which other load on the machine inflates far less).
template <typename Call>
void bench_p95(benchmark::State& state, const Call& call) {
  if (!store().ready) {
    state.SkipWithError("the memory store could not be built");
    return;
  }
  std::vector<double> wall;
  std::vector<double> cpu;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_millis();
    call();
    cpu.push_back(thread_cpu_millis() - cpu_start);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p95_ms"] = p95(wall);
  state.counters["p95_cpu_ms"] = p95(cpu);
}

void register_all() {
  for (const auto& query : bench_queries()) {
    benchmark::RegisterBenchmark((std::string("BM_SearchMemoriesFts/") + query.name).c_str(),
                                 [text = query.text](benchmark::State& state) {
                                   bench_p95(state, [&] {
                                     auto hits = vexo::db::queries::search_memories_fts(*store().pool, text, kUser, 10);
                                     if (!hits || hits->empty()) state.SkipWithError("no hits");
                                     benchmark::DoNotOptimize(hits);
                                   });
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_HybridSearch/") + query.name).c_str(), [text = query.text](
                                                                                             benchmark::State& state) {
      bench_p95(state, [&] {
        auto hits = search::hybrid_search(*store().pool, nullptr, text, kUser, search::SearchOptions{.limit = 20});
        if (hits.empty()) state.SkipWithError("no hits");
        benchmark::DoNotOptimize(hits);
      });
    })->Unit(benchmark::kMillisecond);
  }
  // What a run reads before its first pass: the tacit list, then the memories relevant to the message.
  benchmark::RegisterBenchmark("BM_RunMemoryContext", [](benchmark::State& state) {
    const auto message = bench_queries()[3].text;
    bench_p95(state, [&] {
      const auto context = db_context::load_memory_context(*store().pool, kUser);
      std::set<std::int64_t> known;
      for (const auto& scored : context.tacit) known.insert(scored.memory.id);
      auto section = db_context::relevant_memories_section(*store().pool, kUser, message, known);
      if (context.tacit.size() != db_context::kMaxTacit || section.empty()) state.SkipWithError("no context");
      benchmark::DoNotOptimize(section);
    });
  })->Unit(benchmark::kMillisecond);
}

const bool registered = (register_all(), true);

}  // namespace
