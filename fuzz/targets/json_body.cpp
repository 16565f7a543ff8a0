// A request body checked against every JSON body the route table declares, before any handler would run: the
// check answers only 400 (no JSON) or 422 (not the typed record), lets every well-formed document through to a
// route that takes any JSON value, and lets through to a typed record only an object or an array of its members.
#include "server/http/json_body.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_record.hpp"
#include "dispatch.hpp"
#include "entry_point.hpp"
#include "server/http/route_table.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  namespace server = vexo::server;
  using Kind = vexo::common::json_record::Value::Kind;
  using vexo::fuzz::check;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto value = vexo::common::json_record::parse(bytes);
  for (const auto& route : server::api_routes()) {
    if (route.body == nullptr) continue;
    const auto refused = server::refuse_json_body(*route.body, "application/json", bytes);
    if (!value) {
      check(refused.has_value() && refused->status == 400);
      continue;
    }
    if (route.body->form == server::BodyForm::AnyJson) {
      check(!refused.has_value());
      continue;
    }
    if (refused) {
      check(refused->status == 422);
      continue;
    }
    check(value->kind == Kind::Object || value->kind == Kind::Array);
  }
  return 0;
}
