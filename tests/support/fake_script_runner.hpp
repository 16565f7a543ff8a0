#pragma once
// A ScriptRunner for tests: records every request and answers with the scripted results in order; once
// they are used up the last one repeats (an exit code 0 with no output when none was scripted). Nothing is
// started.
#include <deque>
#include <mutex>
#include <vector>

#include "platform/script_runner.hpp"

namespace vexo::test {

class FakeScriptRunner final : public platform::ScriptRunner {
 public:
  using Answer = std::expected<platform::ScriptOutcome, platform::ScriptError>;

  void push(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  void push_outcome(int exit_code, std::string out, std::string err = {}) {
    push(platform::ScriptOutcome{exit_code, std::move(out), std::move(err)});
  }

  std::vector<platform::ScriptRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  Answer run(const platform::ScriptRequest& request, std::stop_token) const override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!answers_.empty()) {
      last_ = std::move(answers_.front());
      answers_.pop_front();
    }
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<platform::ScriptRequest> requests_;
  mutable std::deque<Answer> answers_;
  mutable Answer last_ = platform::ScriptOutcome{};
};

}  // namespace vexo::test
