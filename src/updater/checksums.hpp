#pragma once
// checksums.txt of a release: one "<sha256 hex> <file name> [more fields]" line per file.
#include <optional>
#include <string>
#include <string_view>

namespace vexo::updater {

// The digest listed for the asset: lines end at line feeds (one carriage return before it dropped), fields
// split at runs of Unicode white space; the first line of two or more fields whose second field equals the
// asset name exactly gives its first field. Nothing when no line names the asset.
std::optional<std::string> find_listed_digest(std::string_view checksums, std::string_view asset);

// Whether a listed digest equals a computed one (same length, ASCII letters without regard to case).
bool digest_matches(std::string_view listed, std::string_view computed);

}  // namespace vexo::updater
