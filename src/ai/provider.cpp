/*
 * Joins a sender and a receiver through a shared channel and a shared stop source. Either
 * destructor closes the channel; the receiver's also requests a stop, which wakes a reader waiting
 * elsewhere.
 */
#include "ai/provider.hpp"

namespace vexo::ai {

StreamSender::~StreamSender() {
  if (channel_) channel_->close();
}

bool StreamSender::send(StreamEvent event, std::stop_token stop) {
  return channel_ && channel_->send(std::move(event), std::move(stop)).has_value();
}

bool StreamSender::receiver_gone() const { return !channel_ || channel_->is_closed(); }

std::stop_token StreamSender::receiver_gone_token() const {
  return receiver_dropped_ ? receiver_dropped_->get_token() : std::stop_token{};
}

StreamReceiver::~StreamReceiver() {
  // Closed before the stop is requested, so a reader woken by the token already finds
  // receiver_gone() true.
  if (channel_) channel_->close();
  if (dropped_) dropped_->request_stop();
}

std::expected<StreamEvent, common::RecvError> StreamReceiver::receive(std::stop_token stop, common::Timeout timeout) {
  if (!channel_) return std::unexpected(common::RecvError::Closed);
  return channel_->receive(std::move(stop), timeout);
}

std::pair<StreamSender, StreamReceiver> stream_channel() {
  auto channel = std::make_shared<EventChannel>(kStreamCapacity);
  auto dropped = std::make_shared<std::stop_source>();
  return {StreamSender(channel, dropped), StreamReceiver(channel, std::move(dropped))};
}

}  // namespace vexo::ai
