// A text message on /ws or /api/v1/agent/ws: the frame envelope, the members the auth, chat and run-control
// frames read, the token check of a handshake frame, and the agent socket's event.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/jwt.hpp"
#include "entry_point.hpp"
#include "server/ws/agent_socket.hpp"
#include "server/ws/chat_frame.hpp"
#include "server/ws/frame.hpp"

namespace {

constexpr std::string_view kSecret = "fuzz-secret-0123456789abcdef0123456789";

}  // namespace

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  namespace ws = vexo::server::ws;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ws::agent_message_event(text);
  const auto frame = ws::parse_client_frame(text);
  if (!frame) return 0;
  if (frame->type == "auth" || frame->type == "connect") {
    (void)vexo::auth::verify_token_at(ws::frame_text(frame->data, "token"), kSecret, 1'700'000'000);
  }
  const auto session = ws::frame_text(frame->data, "session_id", "default");
  (void)ws::chat_session_key(session, ws::frame_text(frame->data, "role_id"), ws::frame_text(frame->data, "channel"));
  (void)ws::frame_text(frame->data, "prompt");
  (void)ws::frame_text(frame->data, "request_id");
  (void)ws::frame_text(frame->data, "value");
  (void)ws::frame_flag(frame->data, "approved");
  return 0;
}
