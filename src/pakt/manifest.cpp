/*
 * Turns manifest JSON into a Manifest and checks the rules its shape alone cannot express. The
 * field tables near the top drive parse(), which from_file() calls after reading the file and
 * checking its encoding. Neither of them calls validate(), so a parsed manifest is still unchecked
 * until the caller does. The key and tool id functions at the end deal with the string that
 * identifies an app.
 */
#include "pakt/manifest.hpp"

#include <algorithm>
#include <array>

#include "common/fs.hpp"
#include "common/json_record.hpp"
#include "common/text.hpp"

namespace vexo::pakt {
namespace {

namespace jr = common::json_record;

// The reader is a function-local static: built on the first call, then shared by reference, with
// its initialisation guarded against concurrent first calls.
const jr::Reader<ManifestSignature>& signature_reader() {
  static const auto reader = jr::record<ManifestSignature>(
      "ManifestSignature", {
                               jr::field("algorithm", &ManifestSignature::algorithm).or_default(),
                               jr::field("key_id", &ManifestSignature::key_id).or_default(),
                               jr::field("binary_hash", &ManifestSignature::binary_hash).or_default(),
                               jr::field("manifest_signature", &ManifestSignature::manifest_signature).or_default(),
                               jr::field("binary_signature", &ManifestSignature::binary_signature).or_default(),
                           });
  return reader;
}

const jr::Reader<OAuthRequirement>& oauth_reader() {
  static const auto reader =
      jr::record<OAuthRequirement>("OAuthRequirement", {
                                                           jr::field("provider", &OAuthRequirement::provider),
                                                           jr::field("scopes", &OAuthRequirement::scopes).or_default(),
                                                       });
  return reader;
}

// Builds on the two readers above for the nested signature and oauth records. Parsing accepts an
// empty string for id, name or version; validate() decides when that is allowed.
const jr::Reader<Manifest>& manifest_reader() {
  static const auto reader = jr::record<Manifest>(
      "Manifest", {
                      jr::field("id", &Manifest::id),
                      jr::field("name", &Manifest::name),
                      jr::field("version", &Manifest::version),
                      jr::field("type", &Manifest::type).or_default(),
                      jr::field("description", &Manifest::description).or_default(),
                      jr::field("author", &Manifest::author).or_default(),
                      jr::field("code", &Manifest::code).or_default(),
                      jr::field("tags", &Manifest::tags).or_default(),
                      jr::field("runtime", &Manifest::runtime).or_default(),
                      jr::field("protocol", &Manifest::protocol).or_default(),
                      jr::field("signature", &Manifest::signature, jr::optional(signature_reader())),
                      jr::field("startup_timeout", &Manifest::startup_timeout).or_default(),
                      jr::field("provides", &Manifest::provides).or_default(),
                      jr::field("permissions", &Manifest::permissions).or_default(),
                      jr::field("overrides", &Manifest::overrides).or_default(),
                      jr::field("oauth", &Manifest::oauth, jr::list(oauth_reader())).or_default(),
                      jr::field("implements", &Manifest::implements).or_default(),
                  });
  return reader;
}

// Compared in full with the part of a "provides" entry before its first colon.
constexpr std::array<std::string_view, 9> kCapabilities = {"ui",      "tool",    "comm",    "hooks",   "vision",
                                                           "channel", "gateway", "browser", "schedule"};

// The colon belongs to each prefix and keeps longer words out: "tool:search" matches "tool:",
// while "toolbox:x" and a bare "tool" do not.
constexpr std::array<std::string_view, 27> kPermissionPrefixes = {
    "memory:",       "tool:",      "shell:",   "mcp:",      "network:", "settings:", "filesystem:",
    "capability:",   "session:",   "context:", "subagent:", "lane:",    "channel:",  "comm:",
    "notification:", "embedding:", "skill:",   "advisor:",  "model:",   "database:", "storage:",
    "schedule:",     "voice:",     "browser:", "oauth:",    "user:",    "hook:"};

constexpr std::uint32_t kMaxStartupTimeout = 120;

// Keeps empty parts, which check_tool_id relies on: "a//b" gives "a", "", "b", and an empty text
// gives one empty part. The parts are views into the text, so they must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Matches whole entries only, never a prefix.
bool contains(const auto& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::expected<Manifest, std::string> Manifest::parse(std::string_view json) {
  return jr::read(json, manifest_reader());
}

std::expected<Manifest, PaktError> Manifest::from_file(const std::filesystem::path& path) {
  auto text = common::fs::read_file(path);
  if (!text) return std::unexpected(PaktError::io(text.error()));
  // Checked before parsing, so badly encoded text is reported as an Io error and not as a JSON
  // one.
  if (!common::text::is_valid_utf8(*text)) {
    return std::unexpected(PaktError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
  }
  auto manifest = parse(*text);
  if (!manifest) return std::unexpected(PaktError::json(std::move(manifest.error())));
  return std::move(*manifest);
}

// Stops at the first broken rule, so the order of the checks decides which message a manifest with
// several faults gets.
std::expected<void, PaktError> Manifest::validate() const {
  const bool qualified = name.starts_with('@');
  // A qualified name can stand in for the id, matching the choice app_key() makes. With both id
  // and name empty, the id is what gets reported.
  if (id.empty() && !qualified) return std::unexpected(PaktError::manifest("id is required"));
  if (!id.empty() && name.empty()) return std::unexpected(PaktError::manifest("name is required"));
  if (version.empty()) return std::unexpected(PaktError::manifest("version is required"));

  if (qualified) {
    // The leading "@" is dropped before splitting: "@acme/skills/pdf" gives "acme", "skills" and
    // "pdf", and the middle part is the artifact type tested below.
    const auto parts = split(std::string_view(name).substr(1), '/');
    if (parts.size() != 3) {
      return std::unexpected(PaktError::manifest("qualified name must be @org/type/name: " + name));
    }
    if (parts[1] != "skills" && parts[1] != "workflows" && parts[1] != "roles") {
      return std::unexpected(PaktError::manifest("invalid artifact type '" + std::string(parts[1]) +
                                                 "' in qualified name (expected skills/workflows/roles)"));
    }
  }

  for (const auto& entry : provides) {
    // An entry without a colon is taken whole, because find() then returns npos and substr() runs
    // to the end: "tool:search" and "tool" both give "tool".
    const auto capability = std::string_view(entry).substr(0, entry.find(':'));
    if (!contains(kCapabilities, capability)) {
      return std::unexpected(PaktError::manifest("unknown capability: " + entry));
    }
  }
  for (const auto& entry : permissions) {
    const bool known = std::any_of(kPermissionPrefixes.begin(), kPermissionPrefixes.end(),
                                   [&](std::string_view prefix) { return entry.starts_with(prefix); });
    if (!known) return std::unexpected(PaktError::manifest("unknown permission: " + entry));
  }
  for (const auto& hook : overrides) {
    // The permission must be listed word for word: an override "start" needs "hook:start", and a
    // bare "hook:" does not cover it.
    const std::string needed = "hook:" + hook;
    if (!contains(permissions, needed)) {
      return std::unexpected(PaktError::manifest("override '" + hook + "' requires permission '" + needed + "'"));
    }
  }
  // The limit is inclusive, so 120 passes and 121 fails; 0 passes too and leaves the choice to the
  // launch's default.
  if (startup_timeout > kMaxStartupTimeout) {
    return std::unexpected(PaktError::manifest("startup_timeout must be <= 120 seconds"));
  }
  return {};
}

std::string app_key(const Manifest& manifest) { return manifest.name.starts_with('@') ? manifest.name : manifest.id; }

std::expected<void, PaktError> check_tool_id(std::string_view id) {
  // The id is a view with its own length, so the search also finds a NUL in the middle of it,
  // where a C string would end.
  const bool bad_char = id.find('\\') != std::string_view::npos || id.find('\0') != std::string_view::npos;
  bool bad_component = false;
  for (const auto part : split(id, '/')) {
    // The empty-part test covers several cases at once: an empty id, a leading or trailing "/" and
    // a doubled one. "/x" splits into "" and "x" and is refused, while "@acme/skills/pdf" passes.
    if (part.empty() || part == "." || part == "..") bad_component = true;
  }
  if (bad_char || bad_component) return std::unexpected(PaktError::manifest("invalid tool id: " + std::string(id)));
  return {};
}

}  // namespace vexo::pakt
