#include "ai/providers/openai_body_stream.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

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

void run_body_stream(net::HttpRequest request, std::unique_ptr<BodyConsumer> consumer, std::stop_token stop,
                     std::shared_ptr<BodyStreamStart> start) {
  // The transfer stops on the caller's token; a local source lets the callback outlive nothing of the caller.
  std::stop_source transfer_stop;
  std::stop_callback forward(stop, [&transfer_stop] { transfer_stop.request_stop(); });

  bool accepted = false;
  std::optional<BodyRefused> refused;
  const net::HeadHandler on_head = [&](const net::HttpResponseHead& head) {
    if (body_stream_success(head.status)) {
      consumer->on_accepted(head);
      accepted = true;
      start->deliver(BodyAccepted{});
    } else {
      refused = BodyRefused{head, {}};
    }
    return true;
  };
  const net::ChunkHandler on_chunk = [&](std::string_view bytes) {
    if (refused) {
      refused->body.append(bytes);
      return true;
    }
    return consumer->on_bytes(bytes);
  };

  auto result = net::stream(request, on_head, on_chunk, transfer_stop.get_token());
  if (accepted) {
    consumer->on_end(result ? nullptr : &result.error());
    consumer.reset();  // drops the consumer's sender here, on the transfer thread
    return;
  }
  consumer.reset();
  if (refused) {
    if (!result) refused->body.clear();  // a body that failed half-way counts as unreadable
    start->deliver(std::move(*refused));
    return;
  }
  start->deliver(std::unexpected(result ? net::HttpError{net::HttpError::Kind::Other, "no response"}
                                        : std::move(result.error())));
}

}  // namespace

std::expected<std::variant<BodyAccepted, BodyRefused>, net::HttpError> start_body_stream(
    net::HttpRequest request, std::unique_ptr<BodyConsumer> consumer, std::stop_token stop) {
  auto start = std::make_shared<BodyStreamStart>();
  std::thread(run_body_stream, std::move(request), std::move(consumer), std::move(stop), start).detach();
  std::unique_lock lock(start->mutex);
  // The transfer thread always delivers: a stop request makes the client give up promptly.
  start->ready.wait(lock, [&] { return start->outcome.has_value(); });
  return std::move(*start->outcome);
}

}  // namespace vexo::ai::providers
