#pragma once
// A migrated database in a temporary data directory with a fake cloud catalogue and a client bound to it, for
// the tests of installing products from the cloud.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "comm/api/api_client.hpp"
#include "db/queries/provider_profiles.hpp"
#include "pakt/signing_key_cache.hpp"
#include "support/fake_catalogue_cloud.hpp"
#include "support/migrated_db.hpp"

namespace vexo::test {

inline constexpr std::string_view kBotId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kManifest = R"({"id":"pdf","name":"pdf","version":"1.2.0"})";

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CloudFixture {
  MigratedDb db;  // also the data directory
  FakeCatalogueCloud cloud;
  comm::api::ApiClient client{cloud.base_url(), std::string(kBotId), "secret-token"};
  pakt::SigningKeyCache keys{cloud.base_url()};

  std::filesystem::path store() const { return db.dir() / "vexo"; }
  // The catalogue record of a product id.
  void detail(const std::string& id, nlohmann::json record) {
    record["id"] = id;
    cloud.json("/api/v1/skills/" + id, record.dump());
  }
  // This installation's bot id and a stored cloud credential.
  void connect() const {
    std::ofstream(db.dir() / "bot_id") << kBotId;
    ASSERT_TRUE(db::queries::create_auth_profile(db.pool(), "cloud", "cloud", "corvanet", "secret-token", std::nullopt,
                                                 std::nullopt, 0, "token", std::nullopt));
  }
  std::optional<std::string> role_column(const std::string& name, const std::string& id) const {
    return db.text("SELECT " + name + " FROM roles WHERE id = ?", id);
  }
  std::int64_t role_count() const { return db.int64("SELECT count(*) FROM roles").value_or(-1); }
};

}  // namespace vexo::test
