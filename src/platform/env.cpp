/*
 * Reads and changes the process environment under one mutex and hands out copies, so callers never
 * hold a pointer into the environment itself.
 */
#include "platform/env.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "common/text.hpp"

namespace vexo::platform::env {

namespace {
// getenv/setenv are not safe against each other; this lock orders every access made through here.
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::expected<std::string, LookupError> raw(std::string_view name) {
  std::lock_guard lock(env_mutex());
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::unexpected(LookupError::NotPresent);
  // Copied while the lock is held: a later set or unset may invalidate the pointer getenv gave.
  return std::string(value);
}

std::expected<std::string, LookupError> var(std::string_view name) {
  // raw takes and releases the lock itself; holding the non-recursive mutex here as well would
  // deadlock.
  auto value = raw(name);
  if (!value) return value;
  if (!common::text::is_valid_utf8(*value)) return std::unexpected(LookupError::NotUnicode);
  return value;
}

void set(std::string_view name, std::string_view value) {
  std::lock_guard lock(env_mutex());
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset(std::string_view name) {
  std::lock_guard lock(env_mutex());
  ::unsetenv(std::string(name).c_str());
}

std::vector<std::string> snapshot() {
  std::lock_guard lock(env_mutex());
  std::vector<std::string> entries;
  // environ itself can be null once the environment has been cleared, hence the first test.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace vexo::platform::env
