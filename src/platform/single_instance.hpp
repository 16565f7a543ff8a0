#pragma once
// One desktop instance per user: the first start holds a lock and listens on a Unix socket (mode 0600); a
// later start finds the lock held, hands its arguments and working directory to the first over the socket,
// and ends.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexo::platform {

// What a later start hands over.
struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const SecondStart&) const = default;
};

// The message on the socket: one JSON object {"args":[...],"cwd":"..."}.
std::string encode_second_start(const SecondStart& start);
// Reads a message; nothing when it is not such an object (other members are ignored).
std::optional<SecondStart> decode_second_start(std::string_view message);

// The socket of an application id: <XDG_RUNTIME_DIR>/<id>.sock, or <fallback_dir>/<id>.sock when
// XDG_RUNTIME_DIR is not set to an absolute path.
std::filesystem::path instance_socket_path(std::string_view app_id, const std::filesystem::path& fallback_dir);

// The first instance: holds the lock and calls the handler (on a thread of its own) for every later start.
class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
};

// This start is the first: it now listens.
struct PrimaryInstance {
  std::unique_ptr<InstanceListener> listener;
};
// Another instance runs and has been handed this start's arguments.
struct HandedOver {};

// Claims the instance at the socket path. The handler runs once per later start, on the listener's thread.
// Fails only when neither becoming the first instance nor reaching the running one works.
std::expected<std::variant<PrimaryInstance, HandedOver>, std::string> claim_instance(
    const std::filesystem::path& socket_path, const SecondStart& this_start,
    std::function<void(SecondStart)> on_second_start);

}  // namespace vexo::platform
