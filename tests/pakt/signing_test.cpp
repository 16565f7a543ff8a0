/*
 * Covers the signature check of an app package, from reading a public key to comparing the
 * manifest and the binary with signatures.json. Test keys sign small in-memory contents, which are
 * written to a temporary directory or passed directly as bytes. Packages are then altered one
 * piece at a time, and the exact error text shows which step noticed. Those texts also pin down
 * the order of the steps: signatures.json, then the manifest and its signature, then the binary's
 * hash and signature.
 */
#include "pakt/signing.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "support/ed25519_key.hpp"
#include "support/temp_dir.hpp"

namespace vexo::pakt::signing {
namespace {

namespace fs = std::filesystem;

const std::string kManifest = R"({"id":"pdf","name":"PDF","version":"1.0"})";
// The literal is split so that the E is not read as part of the hex escape. The result is 1004
// bytes long.
const std::string kBinary = std::string(
                                "\x7F"
                                "ELF",
                                4) +
                            std::string(1000, 'x');

// Dereferences without a check, which relies on the signer's public bytes being a valid key; the
// first expectation of the next test covers that.
ed25519::PublicKey key_of(const test::TestSigningKey& signer) {
  return *ed25519::public_key_from_bytes(signer.public_bytes());
}

// A key is y in 32 bytes, least significant first, with the top bit of the last byte telling
// whether x is odd. The refused values break this in different ways.
TEST(Ed25519Key, RefusesBytesThatAreNoCurvePoint) {
  test::TestSigningKey signer;
  EXPECT_TRUE(ed25519::public_key_from_bytes(signer.public_bytes()));

  std::string y2(32, '\0');
  y2[0] = 2;  // y = 2 has no x on the curve
  // 0x7F in the last byte leaves the sign bit clear, so only y is at fault: p is 2^255 - 19, and y
  // must be below it.
  std::string above_p(32, '\xFF');
  above_p[31] = '\x7F';  // y = 2^255 - 1 >= p
  std::string zero_x_odd(32, '\0');
  zero_x_odd[0] = 1;
  zero_x_odd[31] = '\x80';  // y = 1 gives x = 0, which cannot be odd
  // Differs from zero_x_odd only in the sign bit: y = 1 with an even x = 0 is a proper point and
  // is accepted.
  std::string identity(32, '\0');
  identity[0] = 1;

  EXPECT_EQ(ed25519::public_key_from_bytes(y2).error(), "not a point on the curve");
  EXPECT_EQ(ed25519::public_key_from_bytes(above_p).error(), "non-canonical y coordinate");
  EXPECT_EQ(ed25519::public_key_from_bytes(zero_x_odd).error(), "not a point on the curve");
  EXPECT_TRUE(ed25519::public_key_from_bytes(identity));
  EXPECT_EQ(ed25519::public_key_from_bytes("short").error(), "expected 32 bytes, got 5");
}

// The package directory is shared within a test, and write_app replaces its three files together,
// so one case leaves nothing behind for the next. The result is flattened to "ok" or the error
// text, which lets a table compare plain strings.
class VerifyPackage : public ::testing::Test {
 protected:
  void write_app(const std::string& manifest, const std::string& binary, const std::string& signatures) {
    dir_.write("manifest.json", manifest);
    dir_.write("binary", binary);
    dir_.write("signatures.json", signatures);
  }
  std::string result() {
    auto done = verify_package(dir_.path(), key_of(signer_));
    return done ? "ok" : done.error().message();
  }

  test::TestSigningKey signer_;
  test::TempDir dir_;
};

TEST_F(VerifyPackage, SoundPackagePassesAndLogs) {
  write_app(kManifest, kBinary, signer_.signatures_json(kManifest, kBinary));
  common::log::Capture capture;
  EXPECT_EQ(result(), "ok");
  EXPECT_TRUE(capture.contains(common::log::Level::Info, "signatures verified"));
}

TEST_F(VerifyPackage, EveryTamperingIsCaught) {
  const std::string good = signer_.signatures_json(kManifest, kBinary);
  const std::string digest = common::digest::sha256_hex(kBinary);
  std::string changed_binary = kBinary;
  // Changes the last byte and keeps the length, so the difference can be seen only by hashing the
  // whole content.
  changed_binary.back() = 'y';
  std::string upper = digest;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char. The
  // digest stays the same number in upper case but must be refused, as the hash is compared as
  // text.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string manifest_sig = common::base64::encode(signer_.sign(kManifest));
  const auto sigs = [](const std::string& hash, const std::string& msig, const std::string& bsig) {
    return R"({"binary_hash":")" + hash + R"(","manifest_signature":")" + msig + R"(","binary_signature":")" + bsig +
           R"("})";
  };
  test::TestSigningKey other;

  struct Case {
    std::string name, manifest, binary, signatures, expected;
  };
  // Where two members are bad, the expected text shows which is looked at first: the short
  // manifest signature is reported although the binary signature is empty. The signature over the
  // digest fails because the binary's own bytes must be signed. Column 44 is the closing brace,
  // where the parser finds the member missing.
  const Case cases[] = {
      {"changed manifest byte", R"({"id":"pdf","name":"PDF","version":"1.1"})", kBinary, good,
       "signing error: manifest signature verification failed"},
      {"changed binary byte", kManifest, changed_binary, good,
       "signing error: binary hash mismatch: expected " + digest + ", got " +
           common::digest::sha256_hex(changed_binary)},
      {"upper-case hash", kManifest, kBinary, sigs(upper, manifest_sig, common::base64::encode(signer_.sign(kBinary))),
       "signing error: binary hash mismatch: expected " + upper + ", got " + digest},
      {"signed by another key", kManifest, kBinary, other.signatures_json(kManifest, kBinary),
       "signing error: manifest signature verification failed"},
      {"binary signature over the digest", kManifest, kBinary,
       sigs(digest, manifest_sig, common::base64::encode(signer_.sign(digest))),
       "signing error: binary signature verification failed"},
      {"short manifest signature", kManifest, kBinary, sigs(digest, common::base64::encode(std::string(63, 'a')), ""),
       "signing error: invalid manifest sig: signature must be 64 bytes, got 63"},
      {"short binary signature", kManifest, kBinary, sigs(digest, manifest_sig, common::base64::encode("abc")),
       "signing error: invalid binary sig: signature must be 64 bytes, got 3"},
      {"missing member", kManifest, kBinary, R"({"binary_hash":"x","manifest_signature":"y"})",
       "signing error: parse signatures.json: missing field `binary_signature` at line 1 column 44"},
      {"trailing text", kManifest, kBinary, good + " x", "signing error: parse signatures.json: "},
  };
  for (const auto& c : cases) {
    write_app(c.manifest, c.binary, c.signatures);
    const std::string got = result();
    if (c.name == "trailing text") {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST_F(VerifyPackage, Base64MustBeCanonical) {
  const std::string digest = common::digest::sha256_hex(kBinary);
  // As written inside the JSON string: bad characters, a missing pad, a line break, non-zero trailing bits.
  for (const std::string bad : {"!!!!", "YWI", "YWI=\\n", "YWJ="}) {
    write_app(kManifest, kBinary,
              R"({"binary_hash":")" + digest + R"(","manifest_signature":")" + bad + R"(","binary_signature":""})");
    EXPECT_TRUE(result().starts_with("signing error: decode manifest sig: ")) << bad << " -> " << result();
  }
}

// Files are removed in the reverse of the order in which they are read, and each new error hides
// the one before: first the binary, then the manifest, then signatures.json.
TEST_F(VerifyPackage, MissingPieces) {
  write_app(kManifest, kBinary, signer_.signatures_json(kManifest, kBinary));
  fs::remove(dir_.path() / "binary");
  EXPECT_EQ(result(), "not found: no binary found in app directory");
  fs::remove(dir_.path() / "manifest.json");
  EXPECT_TRUE(result().starts_with("signing error: read manifest: ")) << result();
  fs::remove(dir_.path() / "signatures.json");
  EXPECT_TRUE(result().starts_with("signing error: read signatures.json: ")) << result();
  // The byte 0xFF is not valid UTF-8, and this is reported as a failure to read the file, not to
  // parse it.
  dir_.write("signatures.json", "{\"binary_hash\":\"\xFF\"}");
  EXPECT_TRUE(result().starts_with("signing error: read signatures.json: ")) << result();
}

TEST(VerifyPackageBytes, WithAndWithoutAnExecutable) {
  test::TestSigningKey signer;
  const auto key = key_of(signer);
  const std::string manifest_only =
      R"({"manifest_signature":")" + common::base64::encode(signer.sign(kManifest)) + R"("})";
  // With no executable, a file holding just the manifest signature is enough; the binary members
  // are not asked for.
  EXPECT_TRUE(verify_package_bytes(manifest_only, kManifest, std::nullopt, key));
  // One added space breaks the signature, so the manifest is checked byte for byte and not as
  // parsed JSON.
  EXPECT_EQ(verify_package_bytes(manifest_only, kManifest + " ", std::nullopt, key).error().message(),
            "signing error: manifest signature verification failed");
  // With an executable the binary members are required and checked.
  EXPECT_TRUE(verify_package_bytes(manifest_only, kManifest, kBinary, key)
                  .error()
                  .message()
                  .starts_with("signing error: parse signatures.json: missing field `binary_hash`"));
  const std::string full = signer.signatures_json(kManifest, kBinary);
  EXPECT_TRUE(verify_package_bytes(full, kManifest, kBinary, key));
  EXPECT_TRUE(verify_package_bytes(full, kManifest, kBinary + "x", key)
                  .error()
                  .message()
                  .starts_with("signing error: binary hash mismatch"));
}

}  // namespace
}  // namespace vexo::pakt::signing
