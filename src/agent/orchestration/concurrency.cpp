/*
 * Limits how many model calls and tool calls run at once, and adapts the model limit to rate
 * limits and machine load. Callers take permits from two semaphores; to lower the model limit the
 * controller takes permits itself and keeps them in a held list, and to raise it gives them back.
 * The effective count follows what is held. Call results and a periodic probe both steer it
 * through hold() and release_held().
 */
#include "agent/orchestration/concurrency.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "common/log.hpp"

namespace vexo::agent::orchestration {

namespace {

constexpr std::string_view kConcurrencyTarget = "vexo_agent::concurrency";

// Subtracts without going below zero.
void concurrency_decrease(std::atomic<std::size_t>& value, std::size_t by) {
  std::size_t current = value.load();
  // A failed exchange reloads the current value, so the difference is worked out again from what
  // another thread stored.
  while (!value.compare_exchange_weak(current, current > by ? current - by : 0)) {
  }
}

}  // namespace

// The standard library reports 0 threads when the number is unknown, which gives 8. Otherwise 4
// threads give 8, and 12 give 20 because 24 is cut.
std::size_t ConcurrencyController::initial_permits(unsigned hardware_threads) {
  if (hardware_threads == 0) return 8;
  return std::min<std::size_t>(2 * static_cast<std::size_t>(hardware_threads), 20);
}

// The base is the smaller of two per CPU and one per 200 MiB; a load above the CPU count shrinks
// it, to 0.3 of itself at the lowest. With 8 threads, 8000 MiB and load 16, the base is min(16,
// 40) = 16, the factor 0.5 and the target 8.
std::size_t ConcurrencyController::ceiling_for(unsigned hardware_threads, std::uint64_t available_mib, double load) {
  const std::uint64_t cpus = hardware_threads == 0 ? 4 : hardware_threads;
  const std::uint64_t base = std::min<std::uint64_t>(2 * cpus, available_mib / 200);
  double factor = 1.0;
  if (load > static_cast<double>(cpus)) factor = std::max(static_cast<double>(cpus) / load, 0.3);
  const double scaled = static_cast<double>(base) * factor;
  const std::uint64_t target = scaled > 0.0 ? static_cast<std::uint64_t>(scaled) : 0;
  // The lower bounds apply last, so little memory still leaves at least 2.
  return std::max<std::size_t>({std::min<std::uint64_t>(target, 50), kMinCeiling, 2});
}

ConcurrencyOptions ConcurrencyController::system_options() {
  ConcurrencyOptions options;
  options.hardware_threads = std::thread::hardware_concurrency();
  return options;
}

ConcurrencyController::ConcurrencyController(ConcurrencyOptions options)
    : hardware_threads_(options.hardware_threads),
      initial_(initial_permits(options.hardware_threads)),
      probe_(std::move(options.probe)),
      clock_(options.clock ? *options.clock : common::SystemClock::instance()),
      llm_(Semaphore::create(initial_)),
      tools_(Semaphore::create(kToolPermits)),
      effective_(initial_),
      ceiling_(initial_) {
  // Started in the constructor's body, when the members that probe_once() uses are all
  // initialised.
  if (options.run_probe) {
    probe_timer_ = std::make_unique<common::PeriodicTimer>(clock_, common::Clock::Duration::zero(), kProbeInterval,
                                                           [this] { probe_once(); });
  }
}

// The timer goes before the members its callback works on.
ConcurrencyController::~ConcurrencyController() { probe_timer_.reset(); }

std::optional<LlmPermit> ConcurrencyController::acquire(std::stop_token stop) { return llm_->acquire(stop); }

std::optional<ToolPermit> ConcurrencyController::acquire_tool(std::stop_token stop) { return tools_->acquire(stop); }

// Takes only permits that are free now and never waits for running calls. With 3 free, hold(4)
// takes 3, and the effective count falls by 3, not 4.
void ConcurrencyController::hold(std::size_t n) {
  std::size_t taken = 0;
  {
    std::lock_guard lock(held_mutex_);
    for (; taken < n; ++taken) {
      auto permit = llm_->try_acquire();
      if (!permit) break;
      held_.push_back(std::move(*permit));
    }
  }
  concurrency_decrease(effective_, taken);
}

// Gives back no more than is held, so the semaphore never gains permits beyond those it was
// created with.
void ConcurrencyController::release_held(std::size_t n) {
  std::size_t released = 0;
  std::size_t remaining = 0;
  {
    std::lock_guard lock(held_mutex_);
    released = std::min(n, held_.size());
    if (released == 0) return;
    held_.erase(held_.end() - static_cast<std::ptrdiff_t>(released), held_.end());  // the newest go back
    remaining = held_.size();
  }
  // fetch_add returns the value before the addition, hence the second term.
  const std::size_t now_effective = effective_.fetch_add(released) + released;
  VLOG_DEBUG(kConcurrencyTarget, "released held permits",
             {{"released", std::uint64_t{released}},
              {"new_effective", std::uint64_t{now_effective}},
              {"remaining_held", std::uint64_t{remaining}}});
}

// Aims at half the effective count but not below kMinCeiling: from 20 the target is 10, if that
// minimum allows it. At or below the target only the flag is set.
void ConcurrencyController::record_rate_limit() {
  backpressure_.store(true);
  const std::size_t a = effective_.load();
  const std::size_t reduction = std::max<std::size_t>(a / 2, 1);
  const std::size_t target = std::max(a > reduction ? a - reduction : 0, kMinCeiling);
  if (a <= target) return;
  const std::size_t to_hold = a - target;
  VLOG_INFO(kConcurrencyTarget, "rate limit backpressure: reducing concurrency",
            {{"effective", std::uint64_t{a}}, {"to_hold", std::uint64_t{to_hold}}, {"target", std::uint64_t{target}}});
  hold(to_hold);
}

// Permits return two at a time and only while the provider reports more than 5 requests left, so 5
// held ones need three such successes. A success without a report clears the flag alone.
void ConcurrencyController::record_success(const std::optional<ai::RateLimitInfo>& report) {
  if (backpressure_.exchange(false)) VLOG_DEBUG(kConcurrencyTarget, "backpressure cleared after successful call");
  if (report && report->requests_remaining && *report->requests_remaining > 5) release_held(2);
}

void ConcurrencyController::probe_once() {
  std::expected<SystemResources, std::string> reading = std::unexpected(std::string("no probe"));
  // Exceptions become an error reading, so none escapes into the timer. A failed probe leaves
  // ceiling and permits as they were.
  try {
    reading = probe_();
  } catch (const std::exception& e) {
    reading = std::unexpected(std::string(e.what()));
  } catch (...) {
    reading = std::unexpected(std::string("unknown failure"));
  }
  if (!reading) {
    VLOG_WARN(kConcurrencyTarget, "resource probe failed: " + reading.error());
    return;
  }
  // The shift by 20 turns bytes into MiB.
  const std::size_t next = ceiling_for(hardware_threads_, reading->available_bytes >> 20, reading->load_one);
  const std::size_t old = ceiling_.exchange(next);
  // An unchanged ceiling moves no permits, so those held after a rate limit stay held.
  if (old == next) return;
  const std::size_t e = effective_.load();
  // Measured against the effective count, not the old ceiling: with 16 effective and a new ceiling
  // of 12, up to 4 free permits are taken.
  if (next > e) release_held(next - e);
  if (next < e) hold(e - next);
  VLOG_DEBUG(kConcurrencyTarget, "ceiling adjusted",
             {{"old_ceiling", std::uint64_t{old}},
              {"new_ceiling", std::uint64_t{next}},
              {"effective", std::uint64_t{effective_.load()}}});
}

std::size_t ConcurrencyController::held() const {
  std::lock_guard lock(held_mutex_);
  return held_.size();
}

}  // namespace vexo::agent::orchestration
