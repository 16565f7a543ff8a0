/*
 * Runs the provider_models queries against a migrated database and checks what they store, list
 * and report. Rows usually go in through pm_seed and pm_upsert and come back through
 * get_provider_model or list_provider_models; raw SQL in between plants values, such as old
 * timestamps or a text price, that the next query is measured against. Seeding a model again must
 * refresh its catalogue data without undoing the user's switches, and the tests keep these two
 * groups of columns apart. Tests share no rows, because each one opens its own MigratedDb.
 */
#include "db/queries/provider_models.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

using test::MigratedDb;

// Leaves prices, context window, capabilities and kind unset, so a test sets just those it checks.
// Passing std::nullopt as the version makes a row that deactivate_stale_provider_models must not
// touch.
ProviderModelSeed pm_seed(std::string_view id, std::string_view provider, std::string_view model_id,
                          std::string_view display_name, std::optional<std::string_view> version = "1.0.0") {
  ProviderModelSeed seed;
  seed.id = id;
  seed.provider = provider;
  seed.model_id = model_id;
  seed.display_name = display_name;
  seed.seeded_version = version;
  return seed;
}

// Records a failure without stopping the test, so a broken upsert shows up here first and again in
// the checks that follow.
void pm_upsert(const MigratedDb& db, const ProviderModelSeed& seed) {
  auto done = upsert_provider_model(db.pool(), seed);
  EXPECT_TRUE(done) << done.error().message();
}

TEST(ProviderModelQueriesTest, NewModelIsActiveAndReadsBackWithEveryField) {
  MigratedDb db;
  auto seed = pm_seed("acme/big", "acme", "big", "Big");
  seed.context_window = 200000;
  seed.input_price = 3.5;
  seed.output_price = 15;
  seed.capabilities = "[\"vision\",\"tools\"]";
  seed.kind = "[\"smart\"]";
  pm_upsert(db, seed);

  auto row = get_provider_model(db.pool(), "acme", "big");
  ASSERT_TRUE(row) << row.error().message();
  ASSERT_TRUE(*row);
  // The values follow the field order of ProviderModelRow: after the display name come is_active 1
  // and is_default 0, and the 0 after the kind is preferred. Both timestamps are taken from the
  // row's own created_at, so the comparison also proves that updated_at equals created_at on a new
  // row; the check against the clock comes after it.
  const ProviderModelRow want{"acme/big",
                              "acme",
                              "big",
                              "Big",
                              1,
                              0,
                              200000,
                              3.5,
                              15.0,
                              "[\"vision\",\"tools\"]",
                              "[\"smart\"]",
                              0,
                              "1.0.0",
                              (*row)->created_at,
                              (*row)->created_at};
  EXPECT_EQ(**row, want);
  EXPECT_NEAR((*row)->created_at, db.now(), 2);

  // Provider and model id must both match. A miss is a success holding an empty optional, not an
  // error.
  EXPECT_EQ(get_provider_model(db.pool(), "acme", "small").value(), std::nullopt);
  EXPECT_EQ(get_provider_model(db.pool(), "other", "big").value(), std::nullopt);
}

TEST(ProviderModelQueriesTest, ReseedingRefreshesTheCatalogueButKeepsTheUsersSwitchesAndId) {
  MigratedDb db;
  auto first = pm_seed("acme/big", "acme", "big", "Big");
  first.context_window = 1000;
  first.input_price = 1;
  first.output_price = 2;
  first.capabilities = "[\"tools\"]";
  pm_upsert(db, first);
  ASSERT_TRUE(set_provider_model_active(db.pool(), "acme/big", 0));
  ASSERT_TRUE(set_provider_model_preferred(db.pool(), "acme/big", 1));
  // Runs after the two setters because they stamp updated_at themselves. With both times at 5, a
  // later value in updated_at can only come from the second upsert, while created_at must still
  // read 5. The default flag is set here too, to show that seeding keeps it.
  db.exec("UPDATE provider_models SET created_at = 5, updated_at = 5, is_default = 1");

  // A second seeding under another id, without the optional fields.
  pm_upsert(db, pm_seed("renamed-id", "acme", "big", "Big v2", "2.0.0"));

  // A single row shows that the upsert matched on provider and model id: \"renamed-id\" neither
  // added a row nor replaced the stored id.
  const auto rows = list_provider_models(db.pool()).value();
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  EXPECT_EQ(row.id, "acme/big");
  EXPECT_EQ(row.display_name, "Big v2");
  EXPECT_EQ(row.seeded_version, "2.0.0");
  EXPECT_EQ(row.is_active, 0);
  EXPECT_EQ(row.preferred, 1);
  EXPECT_EQ(row.is_default, 1);
  EXPECT_EQ(row.created_at, 5);
  EXPECT_NEAR(row.updated_at, db.now(), 2);
  // Optional fields missing from the new seed are cleared, not carried over: the window of 1000,
  // the prices 1 and 2 and the capabilities are gone.
  EXPECT_FALSE(row.context_window);
  EXPECT_FALSE(row.input_price);
  EXPECT_FALSE(row.output_price);
  EXPECT_FALSE(row.capabilities);
  EXPECT_FALSE(row.kind);
}

TEST(ProviderModelQueriesTest, SwitchesSetTheirFlagAndStampOnlyTheNamedRow) {
  MigratedDb db;
  pm_upsert(db, pm_seed("a/1", "a", "1", "One"));
  pm_upsert(db, pm_seed("a/2", "a", "2", "Two"));
  // Puts both rows at 0, so a stamp on the named row stands out and a stray one on its neighbour
  // would be caught.
  db.exec("UPDATE provider_models SET updated_at = 0");
  ASSERT_TRUE(set_provider_model_active(db.pool(), "a/1", 0));
  ASSERT_TRUE(set_provider_model_preferred(db.pool(), "a/1", 1));
  ASSERT_TRUE(set_provider_model_active(db.pool(), "nope", 0));  // no row: success, nothing changed
  const auto one = get_provider_model(db.pool(), "a", "1").value().value();
  const auto two = get_provider_model(db.pool(), "a", "2").value().value();
  EXPECT_EQ(one.is_active, 0);
  EXPECT_EQ(one.preferred, 1);
  EXPECT_NEAR(one.updated_at, db.now(), 2);
  EXPECT_EQ(two.is_active, 1);
  EXPECT_EQ(two.preferred, 0);
  EXPECT_EQ(two.updated_at, 0);
}

// The rows go in out of order, so insertion order cannot pass. Under \"beta\" the expected b/x
// comes before b/w because \"Alpha\" sorts before \"Omega\", which also rules out ordering by id
// or model id.
TEST(ProviderModelQueriesTest, ListOrdersByProviderThenDisplayName) {
  MigratedDb db;
  pm_upsert(db, pm_seed("b/x", "beta", "x", "Alpha"));
  pm_upsert(db, pm_seed("a/z", "alpha", "z", "Zeta"));
  pm_upsert(db, pm_seed("a/y", "alpha", "y", "Mu"));
  pm_upsert(db, pm_seed("b/w", "beta", "w", "Omega"));
  std::vector<std::string> ids;
  const auto rows = list_provider_models(db.pool()).value();
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a/y", "a/z", "b/x", "b/w"}));
}

TEST(ProviderModelQueriesTest, StaleSeededModelsOfTheProviderAreSwitchedOff) {
  struct Case {
    const char* name;
    // Model ids, as passed to deactivate_stale_provider_models, whereas active_after holds full
    // row ids.
    std::vector<std::string> kept;
    std::vector<std::string> active_after;  // ids still active, in list order
  };
  // With m1 kept, p/m2 and p/m3 go off. In the last case no kept id matches a row, and the three
  // seeded models of p all go off.
  const Case cases[] = {
      {"one kept", {"m1"}, {"p/m1", "p/user", "q/m2"}},
      {"two kept", {"m1", "m3"}, {"p/m1", "p/m3", "p/user", "q/m2"}},
      {"none of the kept exist", {"gone"}, {"p/user", "q/m2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database per case is needed: an upsert keeps is_active, so seeding again would not
    // switch on the models that the previous case switched off.
    MigratedDb db;
    // The display names \"1\" to \"5\" fix the list order within a provider, which the comparison
    // with active_after relies on. q/m2 shares its model id with p/m2 to show that the provider is
    // part of the match.
    pm_upsert(db, pm_seed("p/m1", "p", "m1", "1"));
    pm_upsert(db, pm_seed("p/m2", "p", "m2", "2"));
    pm_upsert(db, pm_seed("p/m3", "p", "m3", "3"));
    pm_upsert(db, pm_seed("p/user", "p", "user", "4", std::nullopt));  // never seeded: left alone
    pm_upsert(db, pm_seed("q/m2", "q", "m2", "5"));                    // another provider: left alone
    ASSERT_TRUE(deactivate_stale_provider_models(db.pool(), "p", c.kept));
    std::vector<std::string> active;
    const auto rows = list_provider_models(db.pool()).value();
    for (const auto& row : rows) {
      if (row.is_active == 1) active.push_back(row.id);
    }
    EXPECT_EQ(active, c.active_after);
  }
}

TEST(ProviderModelQueriesTest, PricesReadIntegersAsRealsAndRefuseText) {
  MigratedDb db;
  pm_upsert(db, pm_seed("a/1", "a", "1", "One"));
  // The price is written as a whole number and must come back as 3.0, while NULL must come back as
  // an empty optional rather than 0.
  db.exec("UPDATE provider_models SET input_price = 3, output_price = NULL");
  const auto row = get_provider_model(db.pool(), "a", "1").value().value();
  EXPECT_EQ(row.input_price, 3.0);
  EXPECT_FALSE(row.output_price);

  pm_upsert(db, pm_seed("b/1", "b", "1", "Other"));
  db.exec("UPDATE provider_models SET output_price = 'cheap' WHERE id = 'b/1'");
  // One unreadable price fails the whole listing, although row a/1 can still be read. The index in
  // the message counts from 0, so 8 is the ninth column of the list statement.
  auto listed = list_provider_models(db.pool());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "database error: Invalid column type Text at index: 8, name: output_price");
}

TEST(ProviderModelQueriesTest, TheRowIsReadByColumnNameWhateverTheOrder) {
  MigratedDb db;
  pm_upsert(db, pm_seed("a/1", "a", "1", "One"));
  auto conn = get_conn(db.pool());
  ASSERT_TRUE(conn);
  // Selects the columns in the reverse of the usual order, with two names in other letter case, so
  // reading by position or by exact spelling would fail. The connection is declared before the
  // statements and therefore outlives them.
  auto stmt = conn->get().prepare(
      "SELECT UPDATED_AT, created_at, seeded_version, preferred, kind, capabilities, output_price, input_price, "
      "context_window, is_default, is_active, display_name, model_id, provider, Id FROM provider_models");
  ASSERT_TRUE(stmt);
  // The statement has to stand on a row before provider_model_from_row can read it.
  ASSERT_EQ(stmt->step().value(), Step::Row);
  const auto row = provider_model_from_row(*stmt);
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(row->id, "a/1");
  EXPECT_EQ(row->display_name, "One");

  // The three selected columns are the first ones read, so the error names the fourth,
  // display_name, as the first one it cannot find.
  auto missing = conn->get().prepare("SELECT id, provider, model_id FROM provider_models");
  ASSERT_TRUE(missing);
  ASSERT_EQ(missing->step().value(), Step::Row);
  const auto error = test::error_of(provider_model_from_row(*missing));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "database error: Invalid column name: display_name");
}

TEST(ProviderModelQueriesTest, EveryOperationReportsTheDatabaseErrorWhenTheTableIsGone) {
  const std::vector<std::string> kept = {"m"};
  // error_of reduces results of different value types to an optional AppError, which lets all six
  // calls share one signature. The last lambda holds kept by reference, so kept must stay alive
  // while the loop runs.
  const std::function<std::optional<common::AppError>(const DbPool&)> calls[] = {
      [](const DbPool& p) { return test::error_of(list_provider_models(p)); },
      [](const DbPool& p) { return test::error_of(get_provider_model(p, "a", "b")); },
      [](const DbPool& p) { return test::error_of(set_provider_model_active(p, "a/b", 1)); },
      [](const DbPool& p) { return test::error_of(set_provider_model_preferred(p, "a/b", 1)); },
      [](const DbPool& p) { return test::error_of(upsert_provider_model(p, pm_seed("a/b", "a", "b", "B"))); },
      [&](const DbPool& p) { return test::error_of(deactivate_stale_provider_models(p, "a", kept)); },
  };
  for (const auto& call : calls) {
    // The table can be dropped just once per database, so each call gets a new one.
    MigratedDb db;
    db.exec("DROP TABLE provider_models");
    const auto error = call(db.pool());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "database error: no such table: provider_models");
  }
}

}  // namespace
}  // namespace vexo::db::queries
