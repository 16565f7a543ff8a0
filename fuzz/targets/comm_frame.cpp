// Messages from the cloud comms gateway: the frame, its (possibly zstd) payload, the records it carries and
// the text of a delivered message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "comm/corvanet/frame.hpp"
#include "comm/corvanet/frame_payload.hpp"
#include "comm/corvanet/payloads.hpp"
#include "comm/message_text.hpp"
#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  using namespace vexo::comm::corvanet;
  const auto frame = decode_frame(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!frame) return 0;
  (void)format_id(frame->header.message_id);
  const auto payload = payload_bytes(*frame);
  if (!payload) return 0;
  (void)read_auth_result(*payload);
  (void)read_join_result(*payload);
  if (const auto delivery = read_delivery(*payload)) (void)vexo::comm::message_text(content_text(*delivery));
  return 0;
}
