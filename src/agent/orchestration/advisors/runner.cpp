/*
 * Asks several advisors about one task in parallel and joins their answers into one text block.
 * deliberate() starts a detached thread per advisor, each of which runs query_advisor() and
 * reports its result with an index through a shared channel. The calling thread alone collects the
 * reports, closes consultations that pass their deadline and keeps the count of open ones. What
 * arrived in time is sorted and handed to deliberation_block().
 */
#include "agent/orchestration/advisors/runner.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/channel.hpp"
#include "common/log.hpp"

namespace vexo::agent::orchestration::advisors {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRunnerTarget = "vexo_agent::advisors::runner";
constexpr std::int32_t kDefaultTimeoutSeconds = 30;
constexpr std::string_view kBlockHead =
    "---\n## Internal Deliberation (Advisor Perspectives)\n\nBefore responding, consider these internal "
    "perspectives:\n\n";
constexpr std::string_view kBlockTail =
    "---\n\nSynthesize these perspectives but make your own decision. You are the authority.\n";

struct ConsultationDone {
  // Position in the consultations vector, by which a report finds its deadline and open flag.
  std::size_t index = 0;
  std::expected<AdvisorResponse, std::string> outcome;
};

// One advisor being asked: its own limit and the stop that abandons it.
struct Consultation {
  std::string name;
  std::int32_t limit_seconds = kDefaultTimeoutSeconds;
  Clock::time_point deadline;
  // One source per advisor, so a timeout stops that consultation and leaves the others running.
  std::stop_source stop;
  // True until a report is taken or the deadline passes. The counter in deliberate() goes down
  // exactly when this turns false.
  bool open = true;
};

}  // namespace

std::expected<AdvisorResponse, std::string> query_advisor(ai::Provider& provider, const Advisor& advisor,
                                                          std::string_view task, std::stop_token stop) {
  ai::ChatRequest request;
  request.messages.push_back(ai::ChatMessage{"user",
                                             "Analyze this task and provide your perspective:\n\n" + std::string(task),
                                             std::nullopt, std::nullopt, std::nullopt});
  request.system = advisor.render_prompt(task);
  request.temperature = 0.7;
  request.max_tokens = 1024;
  auto events = provider.stream(request, stop);
  if (!events) return std::unexpected(events.error().message());
  std::string answer;
  // Text pieces are joined in order of arrival. A receive that yields nothing ends the loop as
  // Done does, and the text gathered by then is what gets parsed. An error event discards it.
  while (auto event = events->receive(stop)) {
    if (event->kind == ai::StreamEventKind::Text) {
      answer += event->text;
    } else if (event->kind == ai::StreamEventKind::Error) {
      return std::unexpected(event->error.value_or("unknown error"));
    } else if (event->kind == ai::StreamEventKind::Done) {
      break;
    }
  }
  if (answer.empty()) return std::unexpected(std::string("empty response from advisor"));
  return AdvisorResponse::parse(answer, advisor.name, advisor.role);
}

// Risks and suggestion appear only when they have text; the assessment and a line such as
// "*Confidence: 8/10*" are written for each answer.
std::string deliberation_block(const std::vector<AdvisorResponse>& answers) {
  std::string block(kBlockHead);
  for (const auto& answer : answers) {
    block += "### " + answer.advisor_name + " (" + answer.role + ")\n" + answer.assessment;
    if (!answer.risks.empty()) block += "\n**Risks:** " + answer.risks;
    if (!answer.suggestion.empty()) block += "\n**Suggestion:** " + answer.suggestion;
    block += "\n*Confidence: " + std::to_string(answer.confidence) + "/10*\n\n";
  }
  block += kBlockTail;
  return block;
}

AdvisorRunner::AdvisorRunner(std::shared_ptr<const AdvisorLoader> loader, std::shared_ptr<const ProviderList> providers)
    : loader_(std::move(loader)), providers_(std::move(providers)) {}

std::expected<std::string, std::string> AdvisorRunner::deliberate(std::string_view task, std::stop_token stop) {
  // Checked before the advisors, so an empty provider list is an error even when no advisor is
  // enabled.
  const ai::ProviderPtr provider = providers_->first();
  if (!provider) return std::unexpected(std::string("no AI providers configured"));
  std::vector<Advisor> advisors = loader_->enabled_advisors();
  // The list comes sorted by priority, so the cut drops the lowest: of seven advisors the last two
  // are not asked.
  if (advisors.size() > kMaxAdvisors) advisors.resize(kMaxAdvisors);
  if (advisors.empty()) return std::string();
  VLOG_DEBUG(kRunnerTarget, "starting advisor deliberation",
             {{"count", static_cast<std::uint64_t>(advisors.size())}, {"task", task}});

  // Each consultation runs on a thread of its own and reports into one channel; one that is abandoned is
  // stopped and its late report ignored.
  auto done = std::make_shared<common::Channel<ConsultationDone>>(0);
  // Sized once and never resized, because the loops and the stop callback below hold references
  // into it.
  std::vector<Consultation> consultations(advisors.size());
  for (std::size_t i = 0; i < advisors.size(); ++i) {
    Consultation& c = consultations[i];
    c.name = advisors[i].name;
    c.limit_seconds = advisors[i].timeout_seconds >= 1 ? advisors[i].timeout_seconds : kDefaultTimeoutSeconds;
    c.deadline = Clock::now() + std::chrono::seconds(c.limit_seconds);
    // The thread is detached and may outlive this call, so it captures its own copies and no
    // reference to a local. The name and limit are read above, before the advisor is moved away.
    std::thread([done, provider, advisor = std::move(advisors[i]), task = std::string(task), i,
                 token = c.stop.get_token()] {
      (void)done->send(ConsultationDone{i, query_advisor(*provider, advisor, task, token)});
    }).detach();
  }
  // Passes the caller's stop on to each consultation, and runs at once if the stop was already
  // requested. Being declared after the vector, it is destroyed before it.
  std::stop_callback abandon(stop, [&consultations] {
    for (auto& c : consultations) c.stop.request_stop();
  });

  std::vector<AdvisorResponse> answers;
  std::size_t open = consultations.size();
  while (open > 0 && !stop.stop_requested()) {
    // With open above 0 at least one deadline is found, so the maximum never reaches the
    // subtraction below. With deadlines at 10 s and 30 s and 4 s gone, the wait is 6 s.
    Clock::time_point next = Clock::time_point::max();
    for (const auto& c : consultations) {
      if (c.open) next = std::min(next, c.deadline);
    }
    auto report = done->receive(stop, std::max(Clock::duration::zero(), next - Clock::now()));
    if (report) {
      Consultation& c = consultations[report->index];
      // A report that comes after its timeout was already counted; counting it again would end the
      // loop too early.
      if (!c.open) continue;
      c.open = false;
      --open;
      if (report->outcome) {
        answers.push_back(std::move(*report->outcome));
      } else {
        VLOG_WARN(kRunnerTarget, "advisor deliberation failed",
                  {{"advisor", c.name}, {"error", report->outcome.error()}});
      }
      continue;
    }
    // Any other error means no more reports can be awaited; the answers already in are still used.
    if (report.error() != common::RecvError::TimedOut) break;
    // One wake-up may close several consultations, and those whose deadline is still ahead stay
    // open.
    for (auto& c : consultations) {
      if (!c.open || Clock::now() < c.deadline) continue;
      c.open = false;
      --open;
      c.stop.request_stop();
      VLOG_WARN(kRunnerTarget, "advisor timed out", {{"advisor", c.name}, {"timeout_secs", c.limit_seconds}});
    }
  }

  // Answers lie in order of arrival, and ties keep it: confidences 7, 9, 7 become 9, then the
  // first 7, then the second.
  std::ranges::stable_sort(
      answers, [](const AdvisorResponse& a, const AdvisorResponse& b) { return a.confidence > b.confidence; });
  VLOG_DEBUG(kRunnerTarget, "advisor deliberation complete", {{"count", static_cast<std::uint64_t>(answers.size())}});
  // Without this the block would consist of head and tail with nothing between them.
  if (answers.empty()) return std::string();
  return deliberation_block(answers);
}

}  // namespace vexo::agent::orchestration::advisors
