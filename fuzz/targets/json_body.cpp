// A request body checked against every JSON body the route table declares, before any handler would run: the
// check answers only 400 (no JSON) or 422 (the wrong shape), and what it lets through is a JSON object for a
// record (or any JSON document where the route takes one).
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
  using vexo::fuzz::check;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& route : server::api_routes()) {
    if (route.body == nullptr) continue;
    const auto refused = server::refuse_json_body(*route.body, "application/json", bytes);
    if (refused) {
      check(refused->status == 400 || refused->status == 422);
      continue;
    }
    if (bytes.empty() && route.body->form == server::BodyForm::OptionalRecord) continue;
    const auto value = vexo::common::json_record::parse(bytes);
    check(value.has_value());
    if (route.body->form != server::BodyForm::AnyJson) {
      check(value->kind == vexo::common::json_record::Value::Kind::Object);
    }
  }
  return 0;
}
