// Reading the cloud's catalogue answers into records and writing them back: a 1,000-row skills page (about
// 500 KB) and a product whose manifest is 100 KB.
#include <benchmark/benchmark.h>

#include <string>

#include "comm/api/catalogue.hpp"
#include "comm/api/skill_detail.hpp"

namespace {

namespace api = vexo::comm::api;

// Builds synthetic JSON bodies before the timed loops, then times decoding them through the
// catalogue and skill detail readers. The skills case also turns the decoded page back into JSON,
// sorts it and writes it compactly, so reading and writing count as one figure. The detail case
// decodes a record dominated by one large nested value and then asks it for its document text.
// Both report throughput against the size of the input body.
std::string skills_page(int rows) {
  std::string out = R"({"skills":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) out += ',';
    const std::string n = std::to_string(i);
    out += R"({"id":"skill-)" + n + R"(","name":"Skill number )" + n + R"(","slug":"skill-)" + n +
           R"(","description":"A skill that does one useful thing well for the agent and its user, catalogue row )" +
           n + R"(.","icon":"https://cdn.example/icons/)" + n + R"(.png","category":"productivity","version":"1.2.)" +
           n + R"(","author":{"id":"author-)" + n +
           R"(","name":"Author Name","verified":true},"installCount":12345,"rating":4.5,"reviewCount":321,)"
           R"("isInstalled":false,"status":"published","price":{"amount":0,"currency":"USD"},"tags":["a","b"]})";
  }
  out += R"(],"totalCount":25000,"page":1,"pageSize":1000})";
  return out;
}

void BM_SkillsPageDecodeAndWriteBack(benchmark::State& state) {
  const std::string body = skills_page(1000);
  for (auto _ : state) {
    auto page = api::decode(body, api::skills_page_reader());
    if (!page) state.SkipWithError("page did not decode");
    benchmark::DoNotOptimize(api::compact(api::sorted(api::to_json(*page))));
  }
  // Only the input is counted, so the bytes per second cover decoding and writing back together,
  // per byte read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_SkillsPageDecodeAndWriteBack)->Unit(benchmark::kMillisecond);

void BM_SkillDetailWithLargeManifest(benchmark::State& state) {
  std::string manifest = R"({"steps":[)";
  // The size is checked before each step is added, so the text ends just past 102,400 bytes. At
  // about 75 bytes a step that takes nearly 1,400 steps.
  for (int i = 0; manifest.size() < 100 * 1024; ++i) {
    if (i > 0) manifest += ',';
    manifest += R"({"id":"step-)" + std::to_string(i) + R"(","prompt":"Do the next thing carefully and report back."})";
  }
  manifest += "]}";
  // The manifest goes in unquoted, as a nested JSON object and not as a string, so the parser has
  // to walk all its steps.
  const std::string body = R"({"id":"p1","name":"Big","manifest":)" + manifest + R"(,"contentMd":"# Big"})";
  for (auto _ : state) {
    auto detail = api::decode(body, api::skill_detail_reader());
    if (!detail) state.SkipWithError("detail did not decode");
    benchmark::DoNotOptimize(detail->document_text());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SkillDetailWithLargeManifest)->Unit(benchmark::kMillisecond);

}  // namespace
