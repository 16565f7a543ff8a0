/*
 * Tests whether a downloaded file is the one its release lists, by comparing its SHA-256 with the
 * digest in checksums.txt. verify_checksum settles the asset name, fetches the list and finds the
 * asset's entry before it hashes the local file, and a failure at one step keeps the later ones
 * from running. The digest it returns is the computed one, handed out only after a match.
 */
#include "updater/verify.hpp"

#include <chrono>

#include "common/digest.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "net/http_status.hpp"
#include "updater/checksums.hpp"
#include "updater/download.hpp"

namespace vexo::updater {

namespace {
constexpr std::chrono::seconds kChecksumsTimeLimit{30};
constexpr std::size_t kChecksumsMaxBytes = 1 << 20;
}  // namespace

std::expected<std::string, UpdateError> file_sha256(const std::filesystem::path& path) {
  // The whole content is held in memory while it is hashed, so memory use grows with the file.
  auto content = common::fs::read_file(path);
  if (!content) return std::unexpected(UpdateError::io(content.error()));
  return common::digest::sha256_hex(*content);
}

std::expected<std::string, UpdateError> verify_checksum(const std::filesystem::path& path, std::string_view version,
                                                        const ReleaseServer& server) {
  auto asset = release_asset(version);
  if (!asset) return std::unexpected(asset.error());
  auto request = release_request(server.base_url + "/" + std::string(version) + "/checksums.txt", "vexo-updater",
                                 kChecksumsTimeLimit);
  if (!request) return std::unexpected(request.error());
  auto response = net::fetch(*request, {}, kChecksumsMaxBytes);
  if (!response) return std::unexpected(http_failure(response.error()));
  if (!is_success_status(response->head.status)) {
    return std::unexpected(UpdateError::other("checksums returned " + net::status_text(response->head.status)));
  }
  const auto listed = find_listed_digest(common::text::to_utf8_lossy(response->body), *asset);
  // A list without an entry for the asset is a failure, so a file with nothing to compare against
  // does not pass.
  if (!listed) return std::unexpected(UpdateError::other("asset " + *asset + " not found in checksums.txt"));
  auto computed = file_sha256(path);
  if (!computed) return std::unexpected(computed.error());
  if (!digest_matches(*listed, *computed)) {
    return std::unexpected(UpdateError::other("checksum mismatch: expected " + *listed + ", got " + *computed));
  }
  return *computed;
}

}  // namespace vexo::updater
