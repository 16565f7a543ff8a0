#pragma once
// A URL opener that only records the addresses it is given, in order, and answers success (or `failure`).
#include <optional>
#include <string>
#include <vector>

#include "platform/url_opener.hpp"

namespace vexo::test {

class RecordingUrlOpener final : public platform::UrlOpener {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> failure;  // when set, every open records the address and then fails with it
  std::expected<void, std::string> open(const std::string& url) override {
    opened.push_back(url);
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

}  // namespace vexo::test
