#pragma once
// File-system change notification: a notifier watches directory trees and calls its handler, on a thread
// of its own, with each change or notifier error. Directories created inside a watched tree are watched
// too, and what they already hold when the notifier sees them is reported as created. A rename within the
// watched trees is one Modify event carrying the old and the new path.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexo::platform::fs_watch {

enum class EventKind { Any, Access, Create, Modify, Remove, Other };

struct Event {
  EventKind kind = EventKind::Any;
  std::vector<std::filesystem::path> paths;  // a rename: the old path, then the new one
};

// One notification: a change, or the notifier's error text (a lost event queue, a failed read).
using Notice = std::expected<Event, std::string>;
// Called on the notifier's own thread; may block (the notifier then waits).
using Handler = std::function<void(Notice)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Watches the directory and everything below it (directory links are not followed).
  virtual std::expected<void, std::string> watch_recursive(const std::filesystem::path& dir) = 0;
};

// The Linux notifier over inotify. Destroying it stops its thread; the handler is not called afterwards.
std::expected<std::unique_ptr<Notifier>, std::string> create_notifier(Handler handler);

// How components obtain a notifier, so tests can hand them a fake.
using NotifierFactory = std::function<std::expected<std::unique_ptr<Notifier>, std::string>(Handler)>;

}  // namespace vexo::platform::fs_watch
