#pragma once
// HookDispatcher: the one table of app-package hook subscriptions and the calls made through it. Installed
// apps take part in an agent turn by subscribing to named hooks: a filter may rewrite the JSON payload it is
// handed, an action only observes it. Every call is limited in time; a subscriber that fails or is slow never
// stops the turn or changes the payload, and one that fails several times in a row sits out a five-minute
// cooldown before it is called again.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.hpp"

namespace vexo::pakt {

enum class HookKind { Filter, Action };

// What a filter subscriber answers; apply_filter hands the same shape back to its caller.
struct FilterReply {
  std::string payload;   // bytes of a JSON text
  bool handled = false;  // true: later subscribers are not called
  bool operator==(const FilterReply&) const = default;
};

// The side that carries a call to an app package and brings back its answer. Calls block their thread; a
// call that outlives its time limit is abandoned: its stop token is triggered and its answer is dropped.
class HookHandler {
 public:
  virtual ~HookHandler() = default;
  // A filter call: the subscriber's reply, or an error text.
  virtual std::expected<FilterReply, std::string> filter(std::string hook, std::string payload,
                                                         std::stop_token stop) = 0;
  // An action call: nothing, or an error text.
  virtual std::expected<void, std::string> action(std::string hook, std::string payload, std::stop_token stop) = 0;
};

// One subscription in a hook name's list; the list order is the call order.
struct HookSubscription {
  std::string app_id;
  HookKind kind = HookKind::Filter;
  std::shared_ptr<HookHandler> handler;
  std::uint32_t consecutive_failures = 0;
  bool disabled = false;
  std::optional<common::Clock::TimePoint> disabled_at;  // set exactly while disabled
};

class HookDispatcher {
 public:
  // Start-up values: 500 ms per call, disabled after 3 consecutive failures.
  static constexpr std::chrono::milliseconds kDefaultTimeout{500};
  static constexpr std::uint32_t kDefaultMaxFailures = 3;
  // How long a disabled subscription sits out before the next lookup enables it again.
  static constexpr std::chrono::seconds kCooldown{300};

  // An empty table. The clock times the calls and the cooldowns and must outlive the dispatcher.
  explicit HookDispatcher(std::chrono::milliseconds timeout = kDefaultTimeout,
                          std::uint32_t max_consecutive_failures = kDefaultMaxFailures,
                          common::Clock& clock = common::SystemClock::instance());

  // Appends an enabled subscription with a zero count to the hook name's list.
  void subscribe(std::string hook, std::string app_id, HookKind kind, std::shared_ptr<HookHandler> handler);
  // Removes every subscription of the app, under every hook name.
  void unsubscribe_app(std::string_view app_id);

  // After a recovery pass: true when the name has at least one enabled subscription of either kind.
  bool has_subscribers(std::string_view hook);
  // After a recovery pass: (app id, handler) of the enabled subscriptions of that kind, in list order.
  std::vector<std::pair<std::string, std::shared_ptr<HookHandler>>> subscribers(std::string_view hook, HookKind kind);

  // Runs the enabled filters in order, each on the previous one's payload; failures and timeouts leave the
  // payload as it was. Never fails: without subscribers the payload comes back unchanged, handled false.
  FilterReply apply_filter(std::string_view hook, std::string payload);
  // Hands every enabled action a copy of the payload; answers are ignored. Never fails.
  void do_action(std::string_view hook, std::string_view payload);

  // Resets the failure count of the app's first subscription under the name (a disabled one stays disabled).
  void record_success(std::string_view hook, std::string_view app_id);
  // Counts a failure on the app's first subscription under the name; reaching the limit disables it.
  void record_failure(std::string_view hook, std::string_view app_id);
  // Enables again every subscription disabled at least the cooldown ago.
  void recover_cooled_down();

  // A copy of the name's list, for inspection.
  std::vector<HookSubscription> subscriptions_of(std::string_view hook) const;

 private:
  const std::chrono::milliseconds timeout_;
  const std::uint32_t max_consecutive_failures_;
  common::Clock& clock_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::vector<HookSubscription>, std::less<>> subscriptions_;
};

}  // namespace vexo::pakt
