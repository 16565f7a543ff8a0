/*
 * Covers where the encryption key comes from and how secrets are sealed with it. The key is
 * derived from an environment variable, or else read from a key file that is created when needed.
 * Sealing yields base64 text that holds the nonce, the ciphertext and the tag, and opening it must
 * return the secret or a definite error. The tests check this against a known answer, for nonces
 * that do not repeat, and for altered texts.
 */
#include "mcp/crypto.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "common/base64.hpp"
#include "common/random.hpp"
#include "support/temp_dir.hpp"

namespace vexo::mcp::crypto {
namespace {

std::string hex(const Key& key) { return common::hex::encode(key.data(), key.size()); }

// MCP_ENCRYPTION_KEY comes before JWT_SECRET, and both come before the key file.
TEST(LoadKeyTest, EnvironmentWinsInOrderAndIsHashedVerbatim) {
  test::TempDir dir;
  // Could be read as 32 bytes in hex, exactly the length of a key, which is why it is the telling
  // case for hashing the text as it stands.
  const std::string sixty_four_hex(64, 'a');
  {
    test::EnvGuard mcp("MCP_ENCRYPTION_KEY", sixty_four_hex);
    test::EnvGuard jwt("JWT_SECRET", "other");
    EXPECT_EQ(load_key(dir.path()), derive_key(sixty_four_hex));  // never decoded as hex
  }
  {
    // An empty value counts as unset: the digest of nothing is public knowledge.
    test::EnvGuard mcp("MCP_ENCRYPTION_KEY", "");
    test::EnvGuard jwt("JWT_SECRET", "other");
    EXPECT_EQ(load_key(dir.path()), derive_key("other"));
  }
  {
    test::EnvGuard mcp("MCP_ENCRYPTION_KEY", std::nullopt);
    test::EnvGuard jwt("JWT_SECRET", "other");
    EXPECT_EQ(load_key(dir.path()), derive_key("other"));
  }
  // As long as a variable supplies the key, no key file may be written.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".mcp-key"));
  {
    test::EnvGuard mcp("MCP_ENCRYPTION_KEY", "");
    test::EnvGuard jwt("JWT_SECRET", "");
    const auto key = load_key(dir.path());
    EXPECT_NE(hex(key), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // With both variables empty the key comes from a newly made file, which holds the 32 raw bytes
    // and not their hex form.
    EXPECT_EQ(dir.read(".mcp-key"), std::string(reinterpret_cast<const char*>(key.data()), 32));
  }
}

TEST(LoadKeyTest, KeyFileIsCreatedOwnerOnlyAndReused) {
  test::EnvGuard mcp("MCP_ENCRYPTION_KEY", std::nullopt);
  test::EnvGuard jwt("JWT_SECRET", std::nullopt);
  test::TempDir dir;
  const auto first = load_key(dir.path());
  // The second load must return the stored key; a new one would make secrets sealed with the first
  // unreadable.
  EXPECT_EQ(load_key(dir.path()), first);
  EXPECT_EQ(dir.read(".mcp-key").size(), 32u);
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / ".mcp-key").c_str(), &info), 0);
  // The mask removes the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LoadKeyTest, KeyFileOfWrongLengthIsReplaced) {
  test::EnvGuard mcp("MCP_ENCRYPTION_KEY", std::nullopt);
  test::EnvGuard jwt("JWT_SECRET", std::nullopt);
  // One byte on either side of the valid length of 32.
  for (std::size_t size : {31u, 33u}) {
    test::TempDir dir;
    dir.write(".mcp-key", std::string(size, 'k'));
    const auto key = load_key(dir.path());
    // The file must hold the very key that was returned, or the next load would give a different
    // one.
    EXPECT_EQ(dir.read(".mcp-key"), std::string(reinterpret_cast<const char*>(key.data()), 32));
  }
}

// Expects valid hex of at most 32 bytes, because the decoded bytes are copied into the key
// unchecked.
Key key_of(std::string_view hex_text) {
  const auto bytes = common::hex::decode(hex_text);
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

TEST(CipherTest, MatchesTheNistKnownAnswer) {
  // NIST GCM test vector (AES-256, 96-bit IV, 128-bit plaintext, no AAD).
  const Key key = key_of("31bdadd96698c204aa9ce1448ea94ae1fb4a9a0b3c9d773b51bb1822666b8f22");
  const auto iv = common::hex::decode("0d18e06c7c725ac9e362e1ce");
  Nonce nonce{};
  std::copy(iv->begin(), iv->end(), nonce.begin());
  // The first byte, 2d, is ASCII, while b5 can only continue a UTF-8 sequence; this is why the
  // decryption at the end complains about index 1.
  const auto plain = common::hex::decode("2db5168e932556f8089a0622981d017d");
  const std::string secret(plain->begin(), plain->end());
  const auto stored = encrypt_with_nonce(key, secret, nonce);
  ASSERT_TRUE(stored);
  const auto raw = common::base64::decode(*stored);
  ASSERT_TRUE(raw);
  // Shows the stored layout: 12 bytes of nonce, 16 of ciphertext and 16 of tag, 44 in all.
  EXPECT_EQ(common::hex::encode(*raw),
            "0d18e06c7c725ac9e362e1ce"
            "fa4362189661d163fcd6a56d8bf0405a"
            "d636ac1bbedd5cc3ee727dc2ab4a9489");
  // The vector's plaintext is not UTF-8, which a stored secret always is.
  EXPECT_EQ(decrypt(key, *stored).error().message(), "crypto error: invalid utf-8 sequence from index 1");
}

TEST(CipherTest, RoundTripsWithFreshNonces) {
  const Key key = derive_key("k");
  const auto first = encrypt(key, "s3cret \u00e9");
  const auto second = encrypt(key, "s3cret \u00e9");
  ASSERT_TRUE(first && second);
  // The same secret under the same key must still give different texts, as each encryption draws a
  // new nonce.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(decrypt(key, *first), "s3cret \u00e9");
  EXPECT_EQ(decrypt(key, *second), "s3cret \u00e9");
  const auto empty = encrypt(key, "");
  ASSERT_TRUE(empty);
  // Empty plaintext leaves 12 bytes of nonce and 16 of tag; 28 bytes fill ten base64 groups, the
  // last one padded, hence 40 characters.
  EXPECT_EQ(empty->size(), 40u);
  EXPECT_EQ(decrypt(key, *empty), "");
}

// The nonce of a stored text (its first 12 bytes).
std::string nonce_of(const std::string& stored) { return common::base64::decode(stored)->substr(0, 12); }

TEST(CipherTest, NoncesNeverRepeatAcrossBatchesThreadsOrAFork) {
  const Key key = derive_key("k");
  std::set<std::string> nonces;
  for (int i = 0; i < 300; ++i) nonces.insert(nonce_of(*encrypt(key, "t")));
  std::thread other([&] {
    for (int i = 0; i < 300; ++i) nonces.insert(nonce_of(*encrypt(key, "t")));
  });
  // Joined before the set is used again, so it needs no lock.
  other.join();
  // A set drops duplicates, so one repeated nonce would make it smaller than 600.
  EXPECT_EQ(nonces.size(), 600u);

  // A forked child seals with nonces its parent has not drawn and will not draw.
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string nonce = nonce_of(*encrypt(key, "t"));
    const bool written = ::write(channel[1], nonce.data(), nonce.size()) == static_cast<ssize_t>(nonce.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(channel[1]);
  std::string from_child(12, '\0');
  // The parent has closed its own write end by now, so a child that dies without writing gives an
  // end of file here and not an endless wait.
  const ssize_t got = ::read(channel[0], from_child.data(), from_child.size());
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked after waitpid, so the child is reaped even when the assertion ends the test.
  ASSERT_EQ(got, 12);
  EXPECT_EQ(nonces.count(from_child), 0u);
  // A child that inherited nonces already prepared in the parent would draw the one that comes
  // next here.
  EXPECT_NE(nonce_of(*encrypt(key, "t")), from_child);
}

TEST(CipherTest, RefusesEveryAlteredText) {
  const Key key = derive_key("k");
  const std::string stored = *encrypt(key, "token-value");
  std::string flipped = stored;
  // Picks a letter that surely differs. Character 20 lies past the 16 characters that encode the
  // nonce, so it changes the ciphertext.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  std::string unpadded = *encrypt(key, "a");  // 29 bytes: one "="
  while (unpadded.ends_with('=')) unpadded.pop_back();
  std::string with_break = stored;
  // Position 8 is a boundary between groups of four, so the groups themselves stay intact and the
  // decoder has to object to the line break itself.
  with_break.insert(8, "\n");
  // Encryption accepts bytes that are not UTF-8; the check happens on decryption, after the tag
  // has matched.
  const std::string invalid_utf8 = *encrypt_with_nonce(key, "\xff\xfe", Nonce{});
  struct Case {
    std::string name;
    std::string text;
    Key key;
    std::string error;  // the display text, or its start when it ends in "*"
  };
  // 20 bytes are enough for a nonce but not for the 16-byte tag after it, and this counts as a
  // failed authentication; "too short" is kept for texts with less than a nonce.
  const std::vector<Case> cases = {
      {"one character changed", flipped, key, "crypto error: aead::Error"},
      {"wrong key", stored, derive_key("other"), "crypto error: aead::Error"},
      {"padding removed", unpadded, key, "crypto error: *"},
      {"line break inserted", with_break, key, "crypto error: *"},
      {"under 12 bytes", common::base64::encode("short"), key, "crypto error: data too short"},
      {"12 to 27 bytes", common::base64::encode(std::string(20, 'x')), key, "crypto error: aead::Error"},
      {"plaintext not UTF-8", invalid_utf8, key, "crypto error: invalid utf-8 sequence from index 0"},
  };
  for (const auto& c : cases) {
    const auto result = decrypt(c.key, c.text);
    ASSERT_FALSE(result) << c.name;
    const std::string message = result.error().message();
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(message.starts_with(c.error.substr(0, c.error.size() - 1))) << c.name << ": " << message;
      // The expected text includes the star, so a longer message has at least two characters of
      // detail after the prefix.
      EXPECT_GT(message.size(), c.error.size()) << c.name;
    } else {
      EXPECT_EQ(message, c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace vexo::mcp::crypto
