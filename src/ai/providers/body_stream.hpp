#pragma once
// Splits one streamed HTTP exchange between two threads: the caller blocks until the answer's status and
// headers arrive, while the transfer itself runs on a thread of its own that goes on to feed an accepted body
// to a consumer; nobody waits for that thread. Every HTTP provider answers a stream call this way. Transfers
// still running when the process exits are stopped and joined then.
#include <cstddef>
#include <expected>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ai/provider.hpp"
#include "net/http_client.hpp"

namespace vexo::ai::providers {

// Receives an accepted (2xx) answer on the transfer thread; destroyed on that thread when the body is over.
class BodyConsumer {
 public:
  virtual ~BodyConsumer() = default;
  // Stopped once nobody wants the body any more (typically the stream's receiver_gone_token()); the transfer
  // then ends at once, even while it waits for a byte. Asked once, just after on_accepted.
  virtual std::stop_token abandoned() const { return {}; }
  // Once, with the head, before the caller is released and before any body byte. stop is the transfer's own
  // token (the caller's stop, abandonment, or the process exiting): waits of the consumer should end on it.
  virtual void on_accepted(const net::HttpResponseHead& head, std::stop_token stop) = 0;
  // One block of body bytes as it arrived; false stops the transfer (nothing more is wanted).
  virtual bool on_bytes(std::string_view bytes) = 0;
  // Once, last: the body ended (error null) or could not be read further.
  virtual void on_end(const net::HttpError* error) = 0;
};

// A consumer that feeds the body to a stream reader (feed(bytes) -> bool, finish(optional error text)) whose
// events go to the stream's sender. A reader is built from its event sink and the extra arguments given here.
// Subclasses may add events at the head (on_head) before any body event.
template <class Reader>
class ReaderBodyConsumer : public BodyConsumer {
 public:
  template <class... ReaderArgs>
  explicit ReaderBodyConsumer(StreamSender sender, ReaderArgs&&... reader_args)
      : sender_(std::move(sender)),
        reader_([this](StreamEvent event) { send(std::move(event)); }, std::forward<ReaderArgs>(reader_args)...) {}

  std::stop_token abandoned() const override { return sender_.receiver_gone_token(); }
  void on_accepted(const net::HttpResponseHead& head, std::stop_token stop) override {
    stop_ = std::move(stop);
    on_head(head);
  }
  bool on_bytes(std::string_view bytes) override {
    // Nobody listens any more: reading the rest of the answer would be waste.
    if (sender_.receiver_gone()) return false;
    return reader_.feed(bytes);
  }
  void on_end(const net::HttpError* error) override {
    if (error == nullptr) {
      reader_.finish();
    } else {
      reader_.finish(error->message);
    }
  }

 protected:
  virtual void on_head(const net::HttpResponseHead&) {}
  // Lets a subclass change each event just before it is sent (e.g. mask credentials in error texts).
  virtual void adjust(StreamEvent&) {}
  void send(StreamEvent event) {
    adjust(event);
    sender_.send(std::move(event), stop_);
  }

 private:
  StreamSender sender_;
  std::stop_token stop_;
  Reader reader_;
};

// The consumer took the answer and reads its body in the background.
struct BodyAccepted {};

// A status outside 200 to 299 with its body (empty when the body could not be read; cut at the limit).
struct BodyRefused {
  net::HttpResponseHead head;
  std::string body;
};

// How much of a refused answer's body is kept by default: enough for any error message, bounded against a
// broken or hostile server.
inline constexpr std::size_t kDefaultRefusedBodyLimit = 1024 * 1024;

// Starts the request on its own thread and waits for the answer's head. Fails with the client's error when no
// answer came. The stop token cancels the request and, after acceptance, the body transfer. A refused answer's
// body is kept up to refused_body_limit bytes: the transfer stops there and the cut body counts as read.
std::expected<std::variant<BodyAccepted, BodyRefused>, net::HttpError> start_body_stream(
    net::HttpRequest request, std::unique_ptr<BodyConsumer> consumer, std::stop_token stop,
    std::size_t refused_body_limit = kDefaultRefusedBodyLimit);

}  // namespace vexo::ai::providers
