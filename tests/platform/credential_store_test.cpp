/*
 * Checks two in-memory password stores and the process-wide current() that hands one out.
 * Passwords are read and written through a handle obtained from open(). With MemoryStore a
 * password belongs to the handle it was set on, while FakeStore keeps it under the pair of names
 * and can be told to fail. set_current() changes state shared by the whole process, so the test
 * that installs a fake ends by passing nullptr, which brings back the default behaviour.
 */
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

namespace vexo::platform::credential_store {
namespace {

TEST(MemoryStore, PasswordLivesOnlyAsLongAsItsHandle) {
  MemoryStore store;
  auto writer = store.open("vexo", "master-encryption-key");
  ASSERT_TRUE(writer.has_value());
  const auto before = (*writer)->get_password();
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().kind, StoreError::Kind::NoEntry);

  ASSERT_TRUE((*writer)->set_password("secret"));
  EXPECT_EQ((*writer)->get_password().value_or(""), "secret");

  // Another handle for the same entry, while the first is still open, and one after it is gone.
  auto reader = store.open("vexo", "master-encryption-key");
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ((*reader)->get_password().error().kind, StoreError::Kind::NoEntry);
  // The arrow reaches the pointer inside the result, so this destroys the handle itself; the
  // result still counts as having a value.
  writer->reset();
  auto later = store.open("vexo", "master-encryption-key");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ((*later)->get_password().error().kind, StoreError::Kind::NoEntry);
}

TEST(FakeStore, KeepsPasswordsPerEntryAndFailsOnRequest) {
  FakeStore store;
  store.put("vexo", "a", "one");
  {
    auto entry = store.open("vexo", "b");
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE((*entry)->set_password("two"));
  }
  EXPECT_EQ(store.password("vexo", "a"), "one");
  EXPECT_EQ(store.password("vexo", "b"), "two");
  EXPECT_EQ((*store.open("vexo", "b"))->get_password().value_or(""), "two");
  EXPECT_EQ((*store.open("other", "a"))->get_password().error().kind, StoreError::Kind::NoEntry);

  // The handle is opened before the failures are switched on, which shows that they reach handles
  // already open.
  auto entry = std::move(*store.open("vexo", "a"));
  store.fail_get("locked");
  store.fail_set("read-only");
  const auto got = entry->get_password();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, StoreError::Kind::Failure);
  EXPECT_EQ(got.error().message(), "locked");
  const auto set = entry->set_password("three");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().message(), "read-only");
  // A failed write leaves the earlier password in place.
  EXPECT_EQ(store.password("vexo", "a"), "one");

  store.fail_open("no store");
  const auto opened = store.open("vexo", "a");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, StoreError::Kind::Failure);
  EXPECT_EQ(opened.error().message(), "no store");

  // nullopt switches a failure off again. The write failure stays on, which does not matter to the
  // read below.
  store.fail_open(std::nullopt);
  store.fail_get(std::nullopt);
  EXPECT_EQ((*store.open("vexo", "a"))->get_password().value_or(""), "one");
}

TEST(CurrentStore, IsTheMemoryStoreUnlessReplaced) {
  // The handle is a temporary that dies at the end of its statement, so the later read goes
  // through a new one: NoEntry with the default store, "v" with the fake.
  const auto write_then_read = [] {
    auto store = current();
    ASSERT_TRUE((*store->open("vexo", "k"))->set_password("v"));
  };
  write_then_read();
  EXPECT_EQ((*current()->open("vexo", "k"))->get_password().error().kind, StoreError::Kind::NoEntry);

  auto fake = std::make_shared<FakeStore>();
  set_current(fake);
  EXPECT_EQ(current(), fake);
  write_then_read();
  EXPECT_EQ(fake->password("vexo", "k"), "v");

  set_current(nullptr);
  // fake is still held here, so no new store can have its address and the comparison means what it
  // says.
  EXPECT_NE(current(), fake);
  EXPECT_EQ((*current()->open("vexo", "k"))->get_password().error().kind, StoreError::Kind::NoEntry);
}

}  // namespace
}  // namespace vexo::platform::credential_store
