#pragma once
// ConcurrencyController: bounds how many model requests and tool executions run at once across the process.
// Model requests take a permit of a semaphore whose usable size adapts: a rate limit holds permits back,
// later successes and a probe of the machine's memory and load give them back. Tool executions take one of
// eight fixed permits.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/orchestration/semaphore.hpp"
#include "agent/system_resources.hpp"
#include "ai/types.hpp"
#include "common/clock.hpp"
#include "common/periodic_timer.hpp"

namespace vexo::agent::orchestration {

// A permit of the shared limit on concurrent model calls; dropping it gives it back.
using LlmPermit = SemaphorePermit;
// A permit of the tool limit; dropping it gives it back.
using ToolPermit = SemaphorePermit;

// Reads the machine's resources once per probe tick.
using ResourceProbe = std::function<std::expected<SystemResources, std::string>()>;

struct ConcurrencyOptions {
  // Hardware threads as the system reports them; 0 means it cannot tell.
  unsigned hardware_threads = 0;
  ResourceProbe probe = read_system_resources;
  // Times the probe ticks; must outlive the controller. Null: the system clock.
  common::Clock* clock = nullptr;
  // False: no probe thread (ticks only through probe_once).
  bool run_probe = true;
};

class ConcurrencyController {
 public:
  static constexpr std::size_t kToolPermits = 8;
  static constexpr std::size_t kMinCeiling = 2;
  static constexpr std::chrono::seconds kProbeInterval{30};

  // Model-call permits at start: twice the hardware threads, at most 20; 8 when the count is unknown.
  static std::size_t initial_permits(unsigned hardware_threads);
  // The ceiling a probe derives: min(2 x cpus, MiB / 200), scaled by cpus / load when overloaded (at least
  // 0.3), then between 2 and 50. cpus = hardware threads, 4 when unknown.
  static std::size_t ceiling_for(unsigned hardware_threads, std::uint64_t available_mib, double load);

  // The options with hardware_threads filled from the running system.
  static ConcurrencyOptions system_options();

  // Builds the permits and, unless switched off, starts the probe (first tick at once, then every 30 s).
  explicit ConcurrencyController(ConcurrencyOptions options = system_options());
  ~ConcurrencyController();
  ConcurrencyController(const ConcurrencyController&) = delete;
  ConcurrencyController& operator=(const ConcurrencyController&) = delete;

  // Waits, first come first served and without time limit, for a model-call permit. Nothing only when
  // stop was requested first.
  std::optional<LlmPermit> acquire(std::stop_token stop = {});
  // The same for a tool permit.
  std::optional<ToolPermit> acquire_tool(std::stop_token stop = {});

  // A provider call went well: ends backpressure, and with a report of more than 5 remaining requests
  // gives up to 2 held permits back. Never fails.
  void record_success(const std::optional<ai::RateLimitInfo>& report = std::nullopt);
  // A provider reported a rate limit: holds back about half of the usable permits (down to 2). Never fails.
  void record_rate_limit();
  // Gives back up to n held permits, the most recently held first.
  void release_held(std::size_t n);
  // One probe tick: reads the machine and moves the ceiling (and the usable permits) when it changed.
  void probe_once();

  std::size_t initial() const { return initial_; }
  std::size_t effective() const { return effective_.load(); }
  std::size_t ceiling() const { return ceiling_.load(); }
  std::size_t held() const;
  bool backpressure() const { return backpressure_.load(); }

 private:
  void hold(std::size_t n);

  const unsigned hardware_threads_;
  const std::size_t initial_;
  const ResourceProbe probe_;
  common::Clock& clock_;
  std::shared_ptr<Semaphore> llm_;
  std::shared_ptr<Semaphore> tools_;
  std::atomic<std::size_t> effective_;
  std::atomic<std::size_t> ceiling_;
  std::atomic<bool> backpressure_{false};
  mutable std::mutex held_mutex_;
  std::vector<LlmPermit> held_;
  std::unique_ptr<common::PeriodicTimer> probe_timer_;  // last: ticks only once everything above exists
};

}  // namespace vexo::agent::orchestration
