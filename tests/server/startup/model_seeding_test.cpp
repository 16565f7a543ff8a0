/*
 * Seeds the provider_models table from small hand-built catalogues and checks what a start writes,
 * what it leaves to the user and what it logs. Each database test starts from its own migrated
 * database; those about later starts seed once first, so that the call under test meets existing
 * rows. SQL triggers make one chosen kind of update fail, which shows whether the rest of the
 * seeding still goes through. Rows are compared as one joined text, so a change in any of the
 * selected columns shows up.
 */
#include "server/startup/model_seeding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"
#include "support/migrated_db.hpp"

namespace vexo::server {
namespace {

using config::models::ModelDef;
using config::models::ModelPricing;

// Columns of one row as text, NULL written as "NULL".
std::string seeding_row(const test::MigratedDb& db, const std::string& id) {
  // In SQL, joining with a NULL gives NULL for the whole text, so each column expected to be empty
  // in some row goes through ifnull. A missing row reads "<no row>" and cannot be mistaken for one
  // full of NULLs.
  return db
      .text(
          "SELECT id || '|' || display_name || '|' || is_active || '|' || is_default || '|' || preferred || '|' || "
          "ifnull(context_window, 'NULL') || '|' || ifnull(input_price, 'NULL') || '|' || "
          "ifnull(output_price, 'NULL') || '|' || ifnull(capabilities, 'NULL') || '|' || ifnull(kind, 'NULL') || "
          "'|' || ifnull(seeded_version, 'NULL') FROM provider_models WHERE id = ?1",
          id)
      .value_or("<no row>");
}

// A context window of 0, the default here, means none is known and is stored as NULL.
ModelDef seeding_model(std::string id, std::string display, std::int64_t context = 0) {
  ModelDef model;
  model.id = std::move(id);
  model.display_name = std::move(display);
  model.context_window = context;
  return model;
}

// The three models cover the range of input: opus-9 has every optional value, haiku-9 has none and
// a quote in its name, and mini has a negative context window.
config::ModelsConfig seeding_catalogue() {
  ModelDef opus = seeding_model("opus-9", "Opus 9", 200000);
  opus.pricing = ModelPricing{15, 75, 1.5};
  opus.capabilities = {"vision", "tools"};
  opus.kind = {"smart"};
  ModelDef haiku = seeding_model("haiku-9", "Haiku \"9\"");
  ModelDef mini = seeding_model("mini", "Mini", -1);
  mini.active = false;  // the catalogue's own switch is not stored
  config::ModelsConfig catalogue;
  catalogue.providers["anthropic"] = {opus, haiku};
  catalogue.providers["openai"] = {mini};
  return catalogue;
}

TEST(ModelSeeding, FreshDatabaseGetsOneActiveRowPerCatalogueModel) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  common::log::Capture capture;
  seed_provider_models(db.pool(), seeding_catalogue());

  // The row id is the provider key and the model id joined by a slash. The whole-number prices 15
  // and 75 come back as 15.0 and 75.0 because they are stored as real numbers.
  EXPECT_EQ(seeding_row(db, "anthropic/opus-9"),
            "anthropic/opus-9|Opus 9|1|0|0|200000|15.0|75.0|[\"vision\",\"tools\"]|[\"smart\"]|0.2.1");
  EXPECT_EQ(seeding_row(db, "anthropic/haiku-9"), "anthropic/haiku-9|Haiku \"9\"|1|0|0|NULL|NULL|NULL|NULL|NULL|0.2.1");
  // The negative context window is stored as NULL, just as haiku-9's 0 is, and the row is active
  // although the catalogue entry is not.
  EXPECT_EQ(seeding_row(db, "openai/mini"), "openai/mini|Mini|1|0|0|NULL|NULL|NULL|NULL|NULL|0.2.1");
  EXPECT_EQ(db.int64("SELECT count(*) FROM provider_models"), 3);
  EXPECT_TRUE(capture.contains(common::log::Level::Info, "seeded provider_models from embedded catalog"));
  EXPECT_FALSE(capture.contains(common::log::Level::Warn, "failed"));
}

TEST(ModelSeeding, LaterStartsKeepUserSwitchesAndSwitchOffDroppedModels) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  seed_provider_models(db.pool(), seeding_catalogue());
  // The user's choices, a hand-added model, and a provider the catalogue will list without models.
  db.exec("UPDATE provider_models SET is_active = 0, preferred = 1, is_default = 1 WHERE id = 'anthropic/opus-9'");
  // This row has no seeded_version, which is what tells it apart from haiku-9: both are missing
  // from the next catalogue, but only the seeded one may be switched off.
  db.exec(
      "INSERT INTO provider_models (id, provider, model_id, display_name, is_active, created_at, updated_at) "
      "VALUES ('anthropic/custom', 'anthropic', 'custom', 'Mine', 1, 0, 0)");
  // This row does carry a seeded_version, so only the empty model list of its provider keeps it
  // on. An empty list must not count as every model having been dropped.
  db.exec(
      "INSERT INTO provider_models (id, provider, model_id, display_name, is_active, seeded_version, created_at, "
      "updated_at) VALUES ('local/old', 'local', 'old', 'Old', 1, '0.1.0', 0, 0)");

  config::ModelsConfig next = seeding_catalogue();
  // The new opus-9 has no prices, capabilities or kind, so the refresh has to write NULL over the
  // old values and not merely skip them.
  next.providers["anthropic"] = {seeding_model("opus-9", "Opus 9 (new)", 300000)};  // haiku-9 dropped
  next.providers["local"] = {};
  seed_provider_models(db.pool(), next);

  // The fields after the name are is_active, is_default and preferred. The user's 0, 1 and 1
  // survive while name and context window are replaced.
  EXPECT_EQ(seeding_row(db, "anthropic/opus-9"),
            "anthropic/opus-9|Opus 9 (new)|0|1|1|300000|NULL|NULL|NULL|NULL|0.2.1");
  EXPECT_EQ(seeding_row(db, "anthropic/haiku-9"), "anthropic/haiku-9|Haiku \"9\"|0|0|0|NULL|NULL|NULL|NULL|NULL|0.2.1");
  EXPECT_EQ(db.int64("SELECT is_active FROM provider_models WHERE id = 'anthropic/custom'"), 1);
  EXPECT_EQ(db.int64("SELECT is_active FROM provider_models WHERE id = 'local/old'"), 1);
  EXPECT_EQ(db.int64("SELECT is_active FROM provider_models WHERE id = 'openai/mini'"), 1);

  // A model that comes back is refreshed but stays off.
  seed_provider_models(db.pool(), seeding_catalogue());
  EXPECT_EQ(seeding_row(db, "anthropic/haiku-9"), "anthropic/haiku-9|Haiku \"9\"|0|0|0|NULL|NULL|NULL|NULL|NULL|0.2.1");
}

TEST(ModelSeeding, AFailedModelIsLoggedAndNotSwitchedOff) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  seed_provider_models(db.pool(), seeding_catalogue());
  // The trigger refuses only updates that leave is_active as it was. The refresh of opus-9
  // therefore fails, while an update that switches it off would succeed, so the final value of 1
  // proves that a failed model is not treated as dropped.
  EXPECT_EQ(db.batch("CREATE TRIGGER refuse_opus BEFORE UPDATE ON provider_models WHEN NEW.model_id = 'opus-9' "
                     "AND NEW.is_active = OLD.is_active BEGIN SELECT RAISE(ABORT, 'opus is frozen'); END;"),
            "");
  common::log::Capture capture;
  seed_provider_models(db.pool(), seeding_catalogue());

  std::vector<common::log::Record> warned;
  for (const auto& record : capture.records()) {
    if (record.message == "failed to seed model") warned.push_back(record);
  }
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, common::log::Level::Warn);
  EXPECT_EQ(warned[0].target, "vexo_server");
  // The fields are checked by position: provider, model id, then the database error, which carries
  // the trigger's own message.
  ASSERT_EQ(warned[0].fields.size(), 3u);
  EXPECT_EQ(warned[0].fields[0].value, "anthropic");
  EXPECT_EQ(warned[0].fields[1].value, "opus-9");
  EXPECT_NE(warned[0].fields[2].value.find("opus is frozen"), std::string::npos);
  EXPECT_EQ(db.int64("SELECT is_active FROM provider_models WHERE id = 'anthropic/opus-9'"), 1);
  EXPECT_TRUE(capture.contains(common::log::Level::Info, "seeded provider_models from embedded catalog"));
}

TEST(ModelSeeding, AFailedDeactivationIsLoggedAndSeedingGoesOn) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  seed_provider_models(db.pool(), seeding_catalogue());
  // It fires only when an update sets is_active to 0, so refreshes of active rows and the insert
  // of mini-2 pass and only switching off haiku-9 fails.
  EXPECT_EQ(db.batch("CREATE TRIGGER keep_on BEFORE UPDATE OF is_active ON provider_models WHEN NEW.is_active = 0 "
                     "BEGIN SELECT RAISE(ABORT, 'always on'); END;"),
            "");
  config::ModelsConfig next = seeding_catalogue();
  next.providers["anthropic"].pop_back();  // haiku-9 becomes stale
  ModelDef mini2 = seeding_model("mini-2", "Mini 2");
  // A model new to this start must get its active row even though the switch-off of haiku-9 is
  // refused.
  next.providers["openai"].push_back(mini2);
  common::log::Capture capture;
  seed_provider_models(db.pool(), next);

  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "failed to deactivate stale models"));
  // The abort undoes the refused update, so the dropped model stays on.
  EXPECT_EQ(db.int64("SELECT is_active FROM provider_models WHERE id = 'anthropic/haiku-9'"), 1);
  EXPECT_EQ(db.int64("SELECT is_active FROM provider_models WHERE id = 'openai/mini-2'"), 1);
  EXPECT_TRUE(capture.contains(common::log::Level::Info, "seeded provider_models from embedded catalog"));
}

// An empty list gives no value at all, which is why models without capabilities show NULL and not
// "[]". Quotes and backslashes inside an entry are escaped as JSON requires.
TEST(ModelSeeding, ArraysAreCompactJsonOrNothing) {
  EXPECT_EQ(seed_json_array({}), std::nullopt);
  EXPECT_EQ(seed_json_array({"vision", "tools"}), "[\"vision\",\"tools\"]");
  EXPECT_EQ(seed_json_array({"say \"hi\"", "a\\b"}), R"(["say \"hi\"","a\\b"])");
}

}  // namespace
}  // namespace vexo::server
