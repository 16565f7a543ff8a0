// The cloud's answer records: the first byte picks the record, the rest is the answer body. What decodes is
// written back, so the writers see every value the readers accept.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "comm/api/catalogue.hpp"
#include "comm/api/channels.hpp"
#include "comm/api/loops.hpp"
#include "comm/api/redeem.hpp"
#include "comm/api/reviews.hpp"
#include "comm/api/skill_detail.hpp"
#include "entry_point.hpp"

namespace {

namespace api = vexo::comm::api;

// The first byte modulo ten selects the reader, and decoded values are discarded, so the run
// judges only whether decoding and writing complete. Records that are decoded and written
// unchanged go through read_and_write, and those that are just decoded go through read_only.
// Records that need a conversion or extra accessors first are handled inside the switch. Nothing
// is kept from one input to the next.
template <class T>
void read_and_write(std::string_view body, const api::jr::Reader<T>& reader) {
  auto got = api::decode(body, reader);
  if (got) (void)api::compact(api::sorted(api::to_json(*got)));
}

template <class T>
void read_only(std::string_view body, const api::jr::Reader<T>& reader) {
  (void)api::decode(body, reader);
}

}  // namespace

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The size check above makes data[0] readable and keeps size - 1 from wrapping; a one-byte input
  // gives an empty body.
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 10) {
    case 0: {
      auto detail = api::decode(body, api::skill_detail_reader());
      if (detail) {
        (void)api::compact(api::to_json(*detail));
        (void)detail->document_text();
        (void)detail->package_location(body);
      }
      break;
    }
    case 1:
      read_and_write(body, api::skills_page_reader());
      break;
    case 2:
      read_and_write(body, api::apps_page_reader());
      break;
    case 3:
      read_and_write(body, api::workflows_page_reader());
      break;
    case 4:
      read_and_write(body, api::reviews_response_reader());
      break;
    case 5:
      read_and_write(body, api::code_redeem_response_reader());
      break;
    case 6:
      read_only(body, api::redeem_code_response_reader());
      read_only(body, api::join_loop_response_reader());
      break;
    case 7: {
      auto loops = api::decode(body, api::loops_response_reader());
      if (loops) {
        for (const auto& loop : loops->loops) (void)api::compact(api::to_json(api::to_info(loop)));
      }
      read_only(body, api::loop_channels_response_reader());
      break;
    }
    case 8: {
      auto messages = api::decode(body, api::channel_messages_response_reader());
      if (messages) {
        for (const auto& raw : messages->messages) (void)api::compact(api::to_json(api::to_message(raw)));
      }
      // The body also goes in directly as a payload, so to_message gets text that did not have to
      // arrive inside a well-formed answer.
      const api::ChannelMessageRaw raw{
          .msg_id = "m", .sender_id = "s", .payload = std::string(body), .created_at = "", .stream = "", .seq = 0};
      (void)api::to_message(raw);
      break;
    }
    // Remainders 0 to 8 have their own cases, so this takes only 9, for example a first byte of 9
    // or 19.
    default: {
      auto members = api::decode(body, api::channel_members_response_reader());
      if (members) {
        for (const auto& member : members->members) (void)api::compact(api::to_json(api::to_info(member)));
      }
      break;
    }
  }
  return 0;
}
