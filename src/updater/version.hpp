#pragma once
// Release version texts: how they are read and which of two is newer.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexo::updater {

// Major, minor and patch of a version text. The text is split at "." into at most three parts (the third
// keeps any further dots); each part is an unsigned 32-bit decimal number with an optional leading "+", and
// anything else (empty, a suffix such as "1-beta", too large) counts as 0, as does a missing part.
std::array<std::uint32_t, 3> parse_version(std::string_view text);

// The text with white space trimmed at both ends and every leading lower-case "v" removed.
std::string normalize_version(std::string_view text);

// Whether `latest` is a newer release than `current`: never when both are equal after normalising or
// `current` is "dev"; otherwise by (major, minor, patch) compared in order.
bool is_newer_version(std::string_view latest, std::string_view current);

}  // namespace vexo::updater
