// Installing from a code stays interactive: a 1 MiB signed package is downloaded over loopback, checked against
// the signing key, unpacked and recorded in well under 200 ms (target). And the store's product list marks
// 1,000 skills as installed or not in under 50 ms (target).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "comm/api/api_client.hpp"
#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"
#include "db/queries/workflows.hpp"
#include "server/app_state.hpp"
#include "server/handlers/store/store_routes.hpp"
#include "support/fake_catalogue_cloud.hpp"
#include "support/temp_dir.hpp"
#include "tools/artifacts/persist_artifact.hpp"

namespace {

namespace fs = std::filesystem;
// Used twice, in the installation's bot_id file and in the API client, so both sides present the
// same id.
constexpr std::string_view kBotId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kManifest = R"({"id":"big","name":"big","version":"1.0.0"})";

// A data directory with a database, this installation's bot id and a cloud credential.
struct Installation {
  // ready turns true only when the database opened and the credential was stored. If opening
  // fails, pool stays empty and must not be dereferenced.
  Installation() {
    auto opened = vexo::db::open_database((dir.path() / "data" / "vexo.db").string());
    if (!opened) return;
    pool.emplace(std::move(*opened));
    std::ofstream(dir.path() / "bot_id") << kBotId;
    ready = vexo::db::queries::create_auth_profile(*pool, "c", "c", "corvanet", "tok", std::nullopt, std::nullopt, 0,
                                                   "token", std::nullopt)
                .has_value();
  }
  vexo::test::TempDataDir dir;
  std::optional<vexo::db::DbPool> pool;
  bool ready = false;
};

// The fixed seed gives the same bytes in every run, so results stay comparable. Noise hardly
// compresses, so the package keeps its size even if the archive format packs its entries.
std::string random_bytes(std::size_t size) {
  std::mt19937 gen(7);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

void BM_InstallSignedPackage(benchmark::State& state) {
  Installation installation;
  vexo::test::FakeCatalogueCloud cloud;
  if (!installation.ready) {
    state.SkipWithError("no installation");
    return;
  }
  cloud.json("/api/v1/skills/big", R"({"id":"big","slug":"big","version":"1.0.0"})");
  // The payload is 1 << 20 = 1,048,576 bytes. The package is signed with the fake cloud's own key,
  // and the key cache below is pointed at that same cloud, so the signature check has a matching
  // key.
  cloud.bytes("/api/v1/apps/big/download",
              vexo::test::signed_product_pakt(cloud.key(), kManifest,
                                              {{"WORKFLOW.md", "# Big"}, {"data.bin", random_bytes(1 << 20)}}));
  const vexo::comm::api::ApiClient client(cloud.base_url(), std::string(kBotId), "tok");
  // Created outside the loop, so one cache serves every iteration, and a key it keeps from the
  // first install is there for the later ones.
  vexo::pakt::SigningKeyCache keys(cloud.base_url());
  for (auto _ : state) {
    auto stored =
        vexo::tools::persist_workflow_artifact(client, "big", "Big", "WORK-AAAA-BBBB", *installation.pool, keys);
    if (!stored) state.SkipWithError(stored.error().text.c_str());
    // Undoing the install is kept out of the measured time. Both the database row and the unpacked
    // folder go, so the next iteration installs from nothing instead of over an existing copy.
    state.PauseTiming();
    (void)vexo::db::queries::delete_workflow(*installation.pool, "big");
    fs::remove_all(installation.dir.path() / "vexo" / "workflows");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InstallSignedPackage)->Unit(benchmark::kMillisecond);

// The answer and the folders are prepared once; the loop then times whole list_products calls,
// including the loopback request to the fake server.
void BM_StoreProductsMarking(benchmark::State& state) {
  Installation installation;
  nlohmann::json answer = {{"skills", nlohmann::json::array()}};
  // Of the 1,000 entries, every tenth is a role and every third gets a folder, so the mix covers
  // all cases: 9 is a skill with a folder, 10 a role without one, 11 a skill without one and 30 a
  // role with one.
  for (int i = 0; i < 1000; ++i) {
    answer["skills"].push_back({{"id", "s" + std::to_string(i)},
                                {"slug", "skill-" + std::to_string(i)},
                                {"type", i % 10 == 0 ? "role" : "skill"},
                                {"description", std::string(200, 'd')}});
    // The folder is named after the slug, not the id: entry 3 gets "skill-3", not "s3". That makes
    // 334 folders, for 0 up to 999.
    if (i % 3 == 0)
      fs::create_directories(installation.dir.path() / "vexo" / "skills" / ("skill-" + std::to_string(i)));
  }
  // Serialised once, so building the JSON text is not part of the measured time. The server's
  // callback holds a reference to it, so it must stay declared before the server and outlive it.
  const std::string body = answer.dump();
  vexo::test::FakeHttpServer cloud([&](const vexo::test::RecordedRequest&) {
    return vexo::test::ScriptedResponse::text(200, body, "application/json");
  });
  if (!installation.ready) {
    state.SkipWithError("no installation");
    return;
  }
  vexo::server::AppState app(vexo::config::Config::defaults(), *installation.pool);
  // Points the app at the fake server, and has to happen before the first list_products call.
  app.config.corvanet.api_url = cloud.base_url();
  for (auto _ : state) {
    auto answered = vexo::server::handlers::store::list_products(app, "");
    if (answered.status != 200) state.SkipWithError(answered.body.c_str());
    benchmark::DoNotOptimize(answered.body);
  }
}
BENCHMARK(BM_StoreProductsMarking)->Unit(benchmark::kMillisecond);

}  // namespace
