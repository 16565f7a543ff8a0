#include "ai/providers/body_stream.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/random.hpp"

namespace vexo::ai::providers {

namespace {

// Hand-over of the head phase's outcome from the transfer thread to the waiting caller.
struct BodyStreamStart {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::expected<std::variant<BodyAccepted, BodyRefused>, net::HttpError>> outcome;

  void deliver(std::expected<std::variant<BodyAccepted, BodyRefused>, net::HttpError> value) {
    {
      std::lock_guard lock(mutex);
      if (outcome) return;
      outcome.emplace(std::move(value));
    }
    ready.notify_all();
  }
};

bool body_stream_success(int status) { return status >= 200 && status <= 299; }

// The transfer threads of the process. Nobody waits for one while it runs; finished ones are joined when the
// next one starts, and at exit every one still running is stopped and joined, so none is cut off half-way
// (with its thread-local state of the TLS library still allocated).
class BodyStreamThreads {
 public:
  struct Entry {
    std::thread thread;
    std::stop_source stop;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  static BodyStreamThreads& instance() {
    static BodyStreamThreads threads;
    return threads;
  }

  // The TLS library registers its own clean-up to run at exit when it is first used. That clean-up must come
  // after this registry has joined its threads (exit handlers run in reverse order of registration), so the
  // library is brought up here, before the registry is complete, rather than later on a transfer thread.
  BodyStreamThreads() { common::random::bytes(1); }

  void adopt(Entry entry) {
    std::list<Entry> done;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if (it->finished->load()) done.splice(done.end(), entries_, it);
        it = next;
      }
      entries_.push_back(std::move(entry));
    }
    for (auto& finished : done) finished.thread.join();
  }

  ~BodyStreamThreads() {
    std::list<Entry> entries;
    {
      std::lock_guard lock(mutex_);
      entries.swap(entries_);
    }
    for (auto& entry : entries) entry.stop.request_stop();
    for (auto& entry : entries) entry.thread.join();
  }

 private:
  std::mutex mutex_;
  std::list<Entry> entries_;
};

void run_body_stream(net::HttpRequest request, std::unique_ptr<BodyConsumer> consumer, std::stop_token caller_stop,
                     std::stop_source transfer_stop, std::shared_ptr<BodyStreamStart> start,
                     std::size_t refused_body_limit) {
  // The transfer ends on the caller's stop, or on the process exiting.
  std::stop_callback forward(caller_stop, [&transfer_stop] { transfer_stop.request_stop(); });
  // ... and once the consumer's reader is gone, so a stalled body does not hold this thread.
  using AbandonCallback = std::stop_callback<std::function<void()>>;
  std::optional<AbandonCallback> on_abandoned;

  bool accepted = false;
  std::optional<BodyRefused> refused;
  bool refused_cut = false;  // the refused body reached its limit; the transfer was stopped on purpose
  const net::HeadHandler on_head = [&](const net::HttpResponseHead& head) {
    if (body_stream_success(head.status)) {
      consumer->on_accepted(head, transfer_stop.get_token());
      on_abandoned.emplace(consumer->abandoned(), [&transfer_stop] { transfer_stop.request_stop(); });
      accepted = true;
      start->deliver(BodyAccepted{});
    } else {
      refused = BodyRefused{head, {}};
    }
    return true;
  };
  const net::ChunkHandler on_chunk = [&](std::string_view bytes) {
    if (refused) {
      refused->body.append(bytes.substr(0, refused_body_limit - refused->body.size()));
      refused_cut = refused->body.size() >= refused_body_limit;
      return !refused_cut;
    }
    return consumer->on_bytes(bytes);
  };

  auto result = net::stream(request, on_head, on_chunk, transfer_stop.get_token());
  if (accepted) {
    consumer->on_end(result ? nullptr : &result.error());
    on_abandoned.reset();
    consumer.reset();  // drops the consumer's sender here, on the transfer thread
    return;
  }
  consumer.reset();
  if (refused) {
    if (!result && !refused_cut) refused->body.clear();  // a body that failed half-way counts as unreadable
    start->deliver(std::move(*refused));
    return;
  }
  start->deliver(
      std::unexpected(result ? net::HttpError{net::HttpError::Kind::Other, "no response"} : std::move(result.error())));
}

}  // namespace

std::expected<std::variant<BodyAccepted, BodyRefused>, net::HttpError> start_body_stream(
    net::HttpRequest request, std::unique_ptr<BodyConsumer> consumer, std::stop_token stop,
    std::size_t refused_body_limit) {
  auto start = std::make_shared<BodyStreamStart>();
  BodyStreamThreads& threads = BodyStreamThreads::instance();
  BodyStreamThreads::Entry entry;
  entry.finished = std::make_shared<std::atomic<bool>>(false);
  try {
    entry.thread =
        std::thread([request = std::move(request), consumer = std::move(consumer), stop = std::move(stop),
                     transfer_stop = entry.stop, start, finished = entry.finished, refused_body_limit]() mutable {
          run_body_stream(std::move(request), std::move(consumer), std::move(stop), std::move(transfer_stop),
                          std::move(start), refused_body_limit);
          finished->store(true);
        });
  } catch (const std::system_error& error) {
    return std::unexpected(
        net::HttpError{net::HttpError::Kind::Other, std::string("cannot start the transfer thread: ") + error.what()});
  }
  threads.adopt(std::move(entry));
  std::unique_lock lock(start->mutex);
  // The transfer thread always delivers: a stop request makes the client give up promptly.
  start->ready.wait(lock, [&] { return start->outcome.has_value(); });
  return std::move(*start->outcome);
}

}  // namespace vexo::ai::providers
