/*
 * Keeps hook subscriptions per hook name and calls their handlers one after another, each on a
 * thread of its own with a deadline. A dispatch copies the matching handlers out under the lock,
 * calls them with no lock held, and then reports each outcome through record_success or
 * record_failure, which look the entry up again because the table may have changed meanwhile.
 * Enough failures in a row disable an entry, and the lookups that start a dispatch first re-enable
 * those whose cooldown is over.
 */
#include "pakt/hooks.hpp"

#include <functional>
#include <mutex>
#include <thread>

#include "common/log.hpp"

namespace vexo::pakt {

namespace {

constexpr std::string_view kHooksTarget = "vexo_pakt::hooks";

// Where a subscriber call and the waiting dispatcher meet. Shared, because an abandoned call may finish
// after the dispatcher has stopped waiting for it.
template <class R>
struct HooksCallState {
  // Guards result, and makes the choice between an accepted answer and an abandoned call a single
  // step.
  std::mutex mutex;
  std::optional<R> result;
  std::stop_source answered;  // triggered when result is set, to wake the waiter
  std::stop_source abandon;   // triggered when the waiter gives up
};

// Runs call on its own thread and waits for its answer until the deadline; nothing when the deadline came
// first. An answer that is in when the wait ends counts, even if the deadline has passed by then. The thread
// is detached: an abandoned call is told to stop but never waited for, so a hung app cannot hold a turn.
template <class R>
std::optional<R> hooks_call_with_deadline(common::Clock& clock, std::chrono::milliseconds timeout,
                                          std::function<R(std::stop_token)> call) {
  auto state = std::make_shared<HooksCallState<R>>();
  const auto deadline = clock.steady_now() + timeout;
  // The thread owns a share of the state and the call itself, so both outlive this function if the
  // call is abandoned.
  std::thread([state, call = std::move(call)] {
    R result = call(state->abandon.get_token());
    std::lock_guard lock(state->mutex);
    state->result.emplace(std::move(result));
    // Triggered after result is set, so a waiter woken by it finds the answer once it gets the
    // mutex.
    state->answered.request_stop();
  }).detach();
  clock.sleep_until(deadline, state->answered.get_token());
  std::lock_guard lock(state->mutex);
  // Decided under the mutex: an answer stored before this point is used, while a later one goes
  // into a state nobody reads any more.
  if (state->result) return std::move(state->result);
  state->abandon.request_stop();
  return std::nullopt;
}

std::string hooks_timeout_message(std::string_view kind, std::chrono::milliseconds timeout) {
  return "hook " + std::string(kind) + " timed out (" + std::to_string(timeout.count()) + "ms)";
}

}  // namespace

HookDispatcher::HookDispatcher(std::chrono::milliseconds timeout, std::uint32_t max_consecutive_failures,
                               common::Clock& clock)
    : timeout_(timeout), max_consecutive_failures_(max_consecutive_failures), clock_(clock) {}

void HookDispatcher::subscribe(std::string hook, std::string app_id, HookKind kind,
                               std::shared_ptr<HookHandler> handler) {
  std::unique_lock lock(mutex_);
  subscriptions_[std::move(hook)].push_back(HookSubscription{.app_id = std::move(app_id),
                                                             .kind = kind,
                                                             .handler = std::move(handler),
                                                             .consecutive_failures = 0,
                                                             .disabled = false,
                                                             .disabled_at = std::nullopt});
}

void HookDispatcher::unsubscribe_app(std::string_view app_id) {
  std::unique_lock lock(mutex_);
  for (auto& [hook, list] : subscriptions_) {
    // The name keeps its list even when that becomes empty; lookups then simply find no
    // subscriber.
    std::erase_if(list, [&](const HookSubscription& s) { return s.app_id == app_id; });
  }
}

bool HookDispatcher::has_subscribers(std::string_view hook) {
  // Must run before the shared lock is taken: it locks the same mutex exclusively, and a
  // shared_mutex cannot be locked twice by one thread.
  recover_cooled_down();
  std::shared_lock lock(mutex_);
  const auto it = subscriptions_.find(hook);
  if (it == subscriptions_.end()) return false;
  for (const auto& s : it->second) {
    if (!s.disabled) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::shared_ptr<HookHandler>>> HookDispatcher::subscribers(std::string_view hook,
                                                                                              HookKind kind) {
  recover_cooled_down();
  std::vector<std::pair<std::string, std::shared_ptr<HookHandler>>> out;
  std::shared_lock lock(mutex_);
  const auto it = subscriptions_.find(hook);
  if (it == subscriptions_.end()) return out;
  for (const auto& s : it->second) {
    // Copying the shared_ptr keeps the handler alive for the dispatch, even if its app is
    // unsubscribed in the meantime. Such an app may still get this one call.
    if (!s.disabled && s.kind == kind) out.emplace_back(s.app_id, s.handler);
  }
  return out;
}

FilterReply HookDispatcher::apply_filter(std::string_view hook, std::string payload) {
  // The time limit applies to each call, not to the whole dispatch: three hanging filters at 500
  // ms each hold the caller for about 1.5 s.
  const auto subs = subscribers(hook, HookKind::Filter);
  for (const auto& [app, handler] : subs) {
    using Answer = std::expected<FilterReply, std::string>;
    auto answer = hooks_call_with_deadline<Answer>(
        clock_, timeout_,
        [handler = handler, hook = std::string(hook), copy = payload](std::stop_token stop) mutable -> Answer {
          // The handler gets its own copy, so payload is still intact for the next filter when
          // this one fails, or runs on after its deadline.
          return handler->filter(std::move(hook), std::move(copy), stop);
        });
    // Two layers: an empty optional means the deadline passed, an expected without a value means
    // the subscriber answered with an error. Both count as a failure.
    if (!answer) {
      VLOG_WARN(kHooksTarget, hooks_timeout_message("filter", timeout_), {{"app", app}, {"hook", hook}});
      record_failure(hook, app);
      continue;
    }
    if (!*answer) {
      VLOG_WARN(kHooksTarget, "hook filter error", {{"app", app}, {"hook", hook}, {"error", answer->error()}});
      record_failure(hook, app);
      continue;
    }
    record_success(hook, app);
    // A handled reply ends the chain with its own payload; otherwise the reply becomes the input
    // of the next filter.
    if ((*answer)->handled) return FilterReply{.payload = std::move((*answer)->payload), .handled = true};
    payload = std::move((*answer)->payload);
  }
  return FilterReply{.payload = std::move(payload), .handled = false};
}

void HookDispatcher::do_action(std::string_view hook, std::string_view payload) {
  const auto subs = subscribers(hook, HookKind::Action);
  for (const auto& [app, handler] : subs) {
    using Answer = std::expected<void, std::string>;
    auto answer = hooks_call_with_deadline<Answer>(
        clock_, timeout_,
        [handler = handler, hook = std::string(hook), copy = std::string(payload)](std::stop_token stop) mutable {
          // Each action receives the original payload, so one action cannot influence what the
          // next one sees.
          return handler->action(std::move(hook), std::move(copy), stop);
        });
    if (!answer) {
      VLOG_WARN(kHooksTarget, hooks_timeout_message("action", timeout_), {{"app", app}, {"hook", hook}});
      record_failure(hook, app);
    } else if (!*answer) {
      VLOG_WARN(kHooksTarget, "hook action error", {{"app", app}, {"hook", hook}, {"error", answer->error()}});
      record_failure(hook, app);
    } else {
      record_success(hook, app);
    }
  }
}

void HookDispatcher::record_success(std::string_view hook, std::string_view app_id) {
  std::unique_lock lock(mutex_);
  const auto it = subscriptions_.find(hook);
  if (it == subscriptions_.end()) return;
  for (auto& s : it->second) {
    if (s.app_id == app_id) {
      // Only failures in a row count: with a limit of 3, two failures, a success and two more
      // failures leave the entry enabled at 2.
      s.consecutive_failures = 0;
      return;
    }
  }
}

void HookDispatcher::record_failure(std::string_view hook, std::string_view app_id) {
  std::unique_lock lock(mutex_);
  const auto it = subscriptions_.find(hook);
  if (it == subscriptions_.end()) return;
  for (auto& s : it->second) {
    if (s.app_id != app_id) continue;
    s.consecutive_failures += 1;
    // With a limit of 3, the third failure in a row disables the entry. A further failure from a
    // dispatch that was already under way lands here again and restarts the cooldown.
    if (s.consecutive_failures >= max_consecutive_failures_) {
      s.disabled = true;
      s.disabled_at = clock_.steady_now();
      VLOG_WARN(
          kHooksTarget,
          "hook disabled after " + std::to_string(max_consecutive_failures_) + " consecutive failures (recovery in 5m)",
          {{"app", s.app_id}, {"hook", hook}});
    }
    return;
  }
}

void HookDispatcher::recover_cooled_down() {
  const auto now = clock_.steady_now();
  std::unique_lock lock(mutex_);
  for (auto& [hook, list] : subscriptions_) {
    for (auto& s : list) {
      if (!s.disabled || !s.disabled_at) continue;
      // now was read before the lock, so another thread may have disabled the entry after it; that
      // counts as no time elapsed.
      const auto elapsed = now > *s.disabled_at ? now - *s.disabled_at : common::Clock::Duration::zero();
      // Fractions are dropped: 299.9 s counts as 299 and stays disabled, 300 s recovers.
      if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < kCooldown) continue;
      s.disabled = false;
      // The count restarts at zero, so a recovered entry again has the full number of failures
      // before it is disabled.
      s.consecutive_failures = 0;
      s.disabled_at.reset();
      VLOG_INFO(kHooksTarget, "hook recovered after cooldown", {{"app", s.app_id}});
    }
  }
}

// Runs no recovery pass, so an entry whose cooldown is over still shows as disabled until the next
// lookup.
std::vector<HookSubscription> HookDispatcher::subscriptions_of(std::string_view hook) const {
  std::shared_lock lock(mutex_);
  const auto it = subscriptions_.find(hook);
  if (it == subscriptions_.end()) return {};
  return it->second;
}

}  // namespace vexo::pakt
