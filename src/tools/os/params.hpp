#pragma once
// How the desktop, app, settings, music and keychain handlers read their parameters (leniently: a value of
// the wrong JSON type counts as absent) and how values are kept literal inside generated PowerShell strings.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::tools::os {

// The value when `key` holds a JSON string, else the empty text (also for an input that is no object).
std::string text_param(const nlohmann::json& input, std::string_view key);
// The value when `key` holds a JSON number with an integer in the signed 64-bit range, else nothing.
std::optional<std::int64_t> int_param(const nlohmann::json& input, std::string_view key);
// int_param, or `fallback` when it is absent.
std::int64_t int_param(const nlohmann::json& input, std::string_view key, std::int64_t fallback);

// For a single-quoted PowerShell string: every ' and every typographic single quote (U+2018..U+201B) doubled.
std::string ps_single(std::string_view value);
// For a double-quoted PowerShell string: a grave accent before every `, $, " and typographic double quote
// (U+201C..U+201E).
std::string ps_double(std::string_view value);

}  // namespace vexo::tools::os
