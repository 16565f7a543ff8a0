#pragma once
// Database files prepared once per build and copied for each test. Building a schema from scratch costs far
// more than copying the finished file, and every test still gets a private file of its own.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vexo::test {

// Builds a complete, self-contained database file at the given path (its folder exists and nothing else
// holds the file once it returns); the error text fails the test.
using TemplateBuilder = std::function<std::expected<void, std::string>(const std::filesystem::path& file)>;

// Copies the template named key (a digest of everything that shapes the file) to target, creating target's
// folder; the first caller of a build runs build to make it. Safe when many test processes race: each builds
// in a private folder and publishes the finished file with an atomic rename.
std::expected<void, std::string> copy_template_db(std::string_view key, const TemplateBuilder& build,
                                                  const std::filesystem::path& target);

// Where the template named key is kept once built.
std::filesystem::path template_db_file(std::string_view key);

}  // namespace vexo::test
