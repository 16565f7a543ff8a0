// The query strings the cloud sign-in routes read from a browser: only the named parameters come back, each
// once, and a repeated one is refused by name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dispatch.hpp"
#include "entry_point.hpp"
#include "server/handlers/corvanet/query_texts.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const auto read = vexo::server::handlers::corvanet::read_query_texts(query, {"state", "code", "error"});
  if (read) {
    for (const auto& [name, value] : *read) vexo::fuzz::check(name == "state" || name == "code" || name == "error");
  } else {
    vexo::fuzz::check(read.error().starts_with("duplicate field `"));
  }
  return 0;
}
