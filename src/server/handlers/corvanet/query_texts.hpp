#pragma once
// The text parameters a cloud sign-in route reads from its query string, form-decoded; other keys are ignored.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::server::handlers::corvanet {

// The named parameters that are present; the error "duplicate field `<name>`" when one of them repeats.
std::expected<std::map<std::string, std::string, std::less<>>, std::string> read_query_texts(
    std::string_view raw_query, const std::vector<std::string_view>& names);

}  // namespace vexo::server::handlers::corvanet
