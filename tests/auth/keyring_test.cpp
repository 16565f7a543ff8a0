/*
 * These tests check how a 32-byte master key is resolved, stored and read back through whichever
 * credential store is current. The first runs on the process default, which keeps nothing; the
 * others install a FakeStore through StoreGuard so they can inspect its text or make it fail. Log
 * captures matter as much as return values, because resolve_master_key reports store trouble in
 * the log and still returns a key.
 */
#include "auth/keyring.hpp"

#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "platform/credential_store.hpp"

namespace vexo::auth::keyring {
namespace {

namespace store = platform::credential_store;
using common::log::Level;

MasterKey filled(std::uint8_t byte) {
  MasterKey key{};
  key.fill(byte);
  return key;
}

// Installs a store for the test and restores the process default afterwards.
struct StoreGuard {
  explicit StoreGuard(std::shared_ptr<store::Store> s) { store::set_current(std::move(s)); }
  // Resets to the default, not to the store that was current before, so guards must not be nested.
  ~StoreGuard() { store::set_current(nullptr); }
};

TEST(KeyringTest, InMemoryStoreNeverRemembersAndTheSourceKeyIsUsed) {
  common::log::Capture capture;
  int source_calls = 0;
  const auto key = resolve_master_key([&] {
    ++source_calls;
    return filled(7);
  });
  EXPECT_EQ(key, filled(7));
  EXPECT_EQ(source_calls, 1);
  EXPECT_TRUE(capture.contains(Level::Debug, "no master key in keyring"));
  EXPECT_FALSE(capture.contains(Level::Info, "stored master encryption key in OS keyring"));
  EXPECT_TRUE(capture.contains(Level::Info, "credential store keeps nothing between runs"));
  // Storing succeeds and leaves nothing behind.
  EXPECT_TRUE(store_master_key("abc"));
  EXPECT_FALSE(get_master_key());
  // An absent entry is not an error: reading succeeds here, while a store that cannot be opened
  // makes read_entry fail.
  EXPECT_TRUE(read_entry());
}

TEST(KeyringTest, PersistentStoreKeepsTheKeyAsHexAndHashesOtherText) {
  auto fake = std::make_shared<store::FakeStore>();
  StoreGuard guard(fake);
  common::log::Capture capture;
  EXPECT_EQ(resolve_master_key([] { return filled(9); }), filled(9));
  EXPECT_TRUE(capture.contains(Level::Info, "stored master encryption key in OS keyring"));
  const auto stored = fake->password(kService, kAccount).value();
  EXPECT_EQ(stored, common::hex::encode(filled(9).data(), 32));
  EXPECT_EQ(resolve_master_key([] { return filled(1); }), filled(9));  // read back, source not needed

  fake->put(kService, kAccount, "not hex at all");
  EXPECT_EQ(resolve_master_key([] { return filled(1); }), common::digest::sha256("not hex at all"));
  // The length matches a stored key, but the final z is no hex digit, so the text is hashed
  // instead of decoded.
  fake->put(kService, kAccount, std::string(63, 'a') + "z");  // 64 characters, not hexadecimal
  EXPECT_EQ(resolve_master_key([] { return filled(1); }), common::digest::sha256(std::string(63, 'a') + "z"));
}

TEST(KeyringTest, StoreFailuresAreLoggedAndNeverStopStartup) {
  auto fake = std::make_shared<store::FakeStore>();
  StoreGuard guard(fake);
  {
    fake->fail_set("locked");
    common::log::Capture capture;
    EXPECT_EQ(resolve_master_key([] { return filled(3); }), filled(3));
    EXPECT_TRUE(capture.contains(Level::Warn, "failed to store master key in keyring: keyring set error: locked"));
    // Clears the write failure so that the next block sees the open failure alone.
    fake->fail_set(std::nullopt);
  }
  {
    fake->fail_open("no service");
    common::log::Capture capture;
    EXPECT_EQ(resolve_master_key([] { return filled(4); }), filled(4));
    EXPECT_TRUE(capture.contains(Level::Warn, "failed to create keyring entry"));
    EXPECT_FALSE(read_entry());
    EXPECT_EQ(store_master_key("x").error(), "keyring entry error: no service");
  }
}

}  // namespace
}  // namespace vexo::auth::keyring
