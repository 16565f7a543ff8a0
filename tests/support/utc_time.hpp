#pragma once
// Instants written the way a reader checks them: "YYYY-MM-DD HH:MM:SS" in UTC.
#include <cstdint>
#include <ctime>
#include <string>

namespace vexo::test {

inline std::int64_t utc(const std::string& text) {
  std::tm tm{};
  if (strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) return -1;
  return timegm(&tm);
}

// `format` is strftime's; the default is the reader's form above.
inline std::string utc_text(std::int64_t instant, const char* format = "%Y-%m-%d %H:%M:%S") {
  const std::time_t t = instant;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, format, &tm);
  return buffer;
}

}  // namespace vexo::test
