// The model's inputs to the agent tools, as JSON text: the work tool's strict decoding (w) and the agent
// tool's member readers and byte cuts (a). Neither may throw, and a cut never splits a character.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/text.hpp"
#include "dispatch.hpp"
#include "entry_point.hpp"
#include "tools/bot/fields.hpp"
#include "tools/workflows/work_tool.hpp"

namespace {

using vexo::fuzz::check;

void read_work(std::string_view bytes) {
  const auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (json.is_discarded()) return;
  const auto decoded = vexo::tools::workflows::decode_work_input(json);
  if (!decoded) return;
  check(json.is_object());
  if (json.contains("action")) check(json["action"].get<std::string>() == decoded->action);
}

void read_agent(std::string_view bytes) {
  const auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (json.is_discarded()) return;
  namespace bot = vexo::tools::bot;
  (void)bot::int64_member(json, "limit");
  (void)bot::bool_or(json, "wait", true);
  if (const auto text = bot::text_member(json, "text")) {
    const std::string cut = bot::cut_with_ellipsis(*text, 7);
    check(cut.size() <= 10);
    if (vexo::common::text::is_valid_utf8(*text)) check(vexo::common::text::is_valid_utf8(cut));
  }
}

constexpr vexo::fuzz::Reader kReaders[] = {{'w', read_work}, {'a', read_agent}};

}  // namespace

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  vexo::fuzz::dispatch(kReaders, data, size);
  return 0;
}
