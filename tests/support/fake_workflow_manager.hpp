/*
 * Both ways of starting a run end in one private helper, which stores the arguments and then picks
 * the answer from the scripted error. A test therefore sets any error first, drives the code that
 * starts runs, and reads the stored calls afterwards. One mutex guards the stored calls and the
 * error, so runs may be started on other threads. The remaining operations keep no record and
 * ignore the scripted error: listings are empty, cancel_role_runs does nothing, and the others
 * answer a fixed error.
 */
#pragma once
// A workflow manager that records the runs it is asked to start and answers scripted results.
#include <mutex>
#include <string>
#include <vector>

#include "workflow/manager.hpp"

namespace vexo::test {

class FakeWorkflowManager final : public workflow::WorkflowManager {
 public:
  // One recorded call of either kind. The first field holds the id given to run or the full
  // definition given to run_inline.
  struct Started {
    std::string workflow_or_definition;
    nlohmann::json inputs;
    std::string trigger;
    std::string role_id;
    std::optional<std::string> emit;
    tools::Origin origin;
  };

  // Every later run answers this error (empty: success with "run-<n>").
  void fail_with(std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  std::vector<Started> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

  std::expected<std::string, std::string> run(const std::string& workflow_id, nlohmann::json inputs,
                                              const std::string& trigger_type, tools::Origin origin) override {
    // This form takes no role or emit value, so they are recorded as empty and unset.
    return record({workflow_id, std::move(inputs), trigger_type, "", std::nullopt, origin});
  }
  std::expected<std::string, std::string> run_inline(std::string definition, nlohmann::json inputs,
                                                     const std::string& trigger_type, const std::string& role_id,
                                                     std::optional<std::string> emit, tools::Origin origin) override {
    return record({std::move(definition), std::move(inputs), trigger_type, role_id, std::move(emit), origin});
  }

  std::vector<workflow::WorkflowInfo> list() override { return {}; }
  std::expected<workflow::WorkflowInfo, std::string> install(const std::string&) override {
    return std::unexpected("not faked");
  }
  std::expected<void, std::string> uninstall(const std::string&) override { return std::unexpected("not faked"); }
  std::expected<workflow::WorkflowInfo, std::string> find(const std::string&) override {
    return std::unexpected("not faked");
  }
  std::expected<workflow::WorkflowRunInfo, std::string> get_run(const std::string&) override {
    return std::unexpected("not faked");
  }
  std::vector<workflow::WorkflowRunInfo> list_runs(const std::string&, std::int64_t) override { return {}; }
  std::expected<bool, std::string> toggle(const std::string&) override { return std::unexpected("not faked"); }
  std::expected<workflow::WorkflowInfo, std::string> create(const std::string&, const std::string&) override {
    return std::unexpected("not faked");
  }
  std::expected<void, std::string> cancel(const std::string&) override { return std::unexpected("not faked"); }
  void cancel_role_runs(const std::string&) override {}

 private:
  std::expected<std::string, std::string> record(Started started) {
    std::lock_guard lock(mutex_);
    // Stored before the error check, so failed runs also appear in started() and use up a number:
    // after one failure, the next successful run answers "run-2".
    started_.push_back(std::move(started));
    if (!error_.empty()) return std::unexpected(error_);
    return "run-" + std::to_string(started_.size());
  }

  mutable std::mutex mutex_;
  std::vector<Started> started_;
  std::string error_;
};

}  // namespace vexo::test
