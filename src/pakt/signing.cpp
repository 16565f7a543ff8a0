/*
 * Checks a package against its signatures.json, either from an unpacked directory or from bytes
 * already in memory. Both entry points parse the JSON into a SignaturesFile, check the manifest
 * first and the executable second, and return at the first failure, so the success line is logged
 * only after the checks that apply have passed. They share check_manifest and check_binary and
 * differ in where the bytes come from and in whether an executable may be absent. Nothing is kept
 * between calls except the two JSON readers.
 */
#include "pakt/signing.hpp"

#include "common/base64.hpp"
#include "common/digest.hpp"
#include "common/fs.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "pakt/sandbox.hpp"

namespace vexo::pakt::signing {
namespace {

namespace jr = common::json_record;

constexpr const char* kSigningLogTarget = "vexo_pakt::signing";

// Both readers are function-local statics, built on the first call and then shared, so the
// returned reference stays valid after the call. They differ only in the two executable members;
// manifest_signature is required by both.
const jr::Reader<SignaturesFile>& signatures_reader(bool binary_members_optional) {
  static const auto strict = jr::record<SignaturesFile>(
      "SignaturesFile", {jr::field("binary_hash", &SignaturesFile::binary_hash),
                         jr::field("manifest_signature", &SignaturesFile::manifest_signature),
                         jr::field("binary_signature", &SignaturesFile::binary_signature)});
  static const auto lenient = jr::record<SignaturesFile>(
      "SignaturesFile", {jr::field("binary_hash", &SignaturesFile::binary_hash).or_default(),
                         jr::field("manifest_signature", &SignaturesFile::manifest_signature),
                         jr::field("binary_signature", &SignaturesFile::binary_signature).or_default()});
  return binary_members_optional ? lenient : strict;
}

std::string length_error(std::size_t size) { return "signature must be 64 bytes, got " + std::to_string(size); }

// The signature covers the manifest's exact bytes, so the caller must pass them as read:
// reformatting the JSON, or even changing a line ending, makes verification fail.
std::expected<void, PaktError> check_manifest(const SignaturesFile& signatures, std::string_view manifest,
                                              const ed25519::PublicKey& key) {
  auto signature = common::base64::decode(signatures.manifest_signature);
  if (!signature) return std::unexpected(PaktError::signing("decode manifest sig: " + signature.error()));
  // An Ed25519 signature is 64 bytes long. Checking the length here gives a wrong-sized value its
  // own message instead of a general verification failure.
  if (signature->size() != 64) {
    return std::unexpected(PaktError::signing("invalid manifest sig: " + length_error(signature->size())));
  }
  if (!ed25519::verify(key, manifest, *signature)) {
    return std::unexpected(PaktError::signing("manifest signature verification failed"));
  }
  return {};
}

// Two independent checks must both pass: the digest has to equal binary_hash, and the signature
// has to verify over the executable itself, not over its digest.
std::expected<void, PaktError> check_binary(const SignaturesFile& signatures, std::string_view binary,
                                            const ed25519::PublicKey& key) {
  const std::string digest = common::digest::sha256_hex(binary);
  // This is an exact string comparison, so binary_hash must use the same lower-case hex as the
  // computed digest; "AB" in the file does not match "ab". Running it before the signature check
  // lets an altered executable be reported with both digests.
  if (digest != signatures.binary_hash) {
    return std::unexpected(
        PaktError::signing("binary hash mismatch: expected " + signatures.binary_hash + ", got " + digest));
  }
  auto signature = common::base64::decode(signatures.binary_signature);
  if (!signature) return std::unexpected(PaktError::signing("decode binary sig: " + signature.error()));
  if (signature->size() != 64) {
    return std::unexpected(PaktError::signing("invalid binary sig: " + length_error(signature->size())));
  }
  if (!ed25519::verify(key, binary, *signature)) {
    return std::unexpected(PaktError::signing("binary signature verification failed"));
  }
  return {};
}

// Reads a file that has to be text. Invalid UTF-8 is turned into an I/O error with
// illegal_byte_sequence, so the caller handles it just like a failed read.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  auto bytes = common::fs::read_file(path);
  if (!bytes) return std::unexpected(PaktError::io(bytes.error()).text());
  if (!common::text::is_valid_utf8(*bytes)) {
    return std::unexpected(PaktError::io(std::make_error_code(std::errc::illegal_byte_sequence)).text());
  }
  return std::move(*bytes);
}

}  // namespace

std::expected<SignaturesFile, std::string> parse_signatures(std::string_view json, bool binary_members_optional) {
  return jr::read(json, signatures_reader(binary_members_optional));
}

std::expected<void, PaktError> verify_package(const std::filesystem::path& app_dir, const ed25519::PublicKey& key) {
  auto text = read_text(app_dir / "signatures.json");
  if (!text) return std::unexpected(PaktError::signing("read signatures.json: " + text.error()));
  auto signatures = parse_signatures(*text);
  if (!signatures) return std::unexpected(PaktError::signing("parse signatures.json: " + signatures.error()));
  // The manifest is read as raw bytes, without the UTF-8 check of read_text, because it is only
  // verified here and not parsed.
  auto manifest = common::fs::read_file(app_dir / "manifest.json");
  if (!manifest) return std::unexpected(PaktError::signing("read manifest: " + PaktError::io(manifest.error()).text()));
  if (auto checked = check_manifest(*signatures, *manifest, key); !checked) return checked;

  auto binary_path = sandbox::find_binary(app_dir);
  // Passed on unchanged, unlike the other failures here, so that the caller can still tell a
  // missing executable from a bad signature.
  if (!binary_path) return std::unexpected(std::move(binary_path.error()));
  auto binary = common::fs::read_file(*binary_path);
  if (!binary) return std::unexpected(PaktError::signing("read binary: " + PaktError::io(binary.error()).text()));
  if (auto checked = check_binary(*signatures, *binary, key); !checked) return checked;

  VLOG_INFO(kSigningLogTarget, "signatures verified");
  return {};
}

std::expected<void, PaktError> verify_package_bytes(std::string_view signatures_json, std::string_view manifest,
                                                    std::optional<std::string_view> binary,
                                                    const ed25519::PublicKey& key) {
  // Whether an executable was supplied picks the reader: nullopt gives true and the lenient one,
  // while a present view, even one of zero length, gives false and makes both executable members
  // required.
  auto signatures = parse_signatures(signatures_json, !binary.has_value());
  if (!signatures) return std::unexpected(PaktError::signing("parse signatures.json: " + signatures.error()));
  if (auto checked = check_manifest(*signatures, manifest, key); !checked) return checked;
  if (binary) {
    if (auto checked = check_binary(*signatures, *binary, key); !checked) return checked;
  }
  VLOG_INFO(kSigningLogTarget, "signatures verified");
  return {};
}

}  // namespace vexo::pakt::signing
