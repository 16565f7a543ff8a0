/*
 * Asks an Ollama server over HTTP whether it is up and which models it has. Both questions share
 * one request builder and differ in how much of the answer they read: the availability check needs
 * just the status, while the listing takes in the whole body and runs it through a JSON reader.
 * Nothing is remembered between calls except that reader.
 */
#include "ai/providers/ollama_models.hpp"

#include <chrono>

#include "ai/providers/ollama_provider.hpp"
#include "common/json_record.hpp"
#include "net/http_client.hpp"

namespace vexo::ai::providers::ollama {

namespace {

namespace jr = common::json_record;

struct OllamaModelInfo {
  std::string name;
};
struct OllamaTagsResponse {
  std::vector<OllamaModelInfo> models;
};

// Built on the first call and shared afterwards; the language makes initialising a local static
// thread-safe. "models" falls back to an empty list, so a body of {} lists no models instead of
// failing.
const jr::Reader<OllamaTagsResponse>& ollama_tags_reader() {
  static const auto reader = [] {
    auto model = jr::record<OllamaModelInfo>("OllamaModelInfo", {jr::field("name", &OllamaModelInfo::name)});
    return jr::record<OllamaTagsResponse>(
        "OllamaTagsResponse", {jr::field("models", &OllamaTagsResponse::models, jr::list(model)).or_default()});
  }();
  return reader;
}

net::HttpRequest ollama_tags_request(const std::string& base_url, std::chrono::milliseconds limit) {
  net::HttpRequest request;
  request.url = (base_url.empty() ? std::string(kOllamaDefaultBaseUrl) : base_url) + "/api/tags";
  request.total_timeout = limit;
  return request;
}

}  // namespace

bool is_available(const std::string& base_url, std::stop_token stop) {
  const auto request = ollama_tags_request(base_url, std::chrono::seconds(2));
  // Stays 0 when no head arrives, which is outside 200 to 299 and so counts as unavailable. That
  // is why the transfer's own result can be ignored below.
  int status = 0;
  // The status is all that matters: the transfer stops as soon as the head is in.
  const auto head = net::stream(
      request,
      [&status](const net::HttpResponseHead& h) {
        status = h.status;
        return false;
      },
      [](std::string_view) { return true; }, std::move(stop));
  (void)head;
  return status >= 200 && status <= 299;
}

std::expected<std::vector<std::string>, std::string> list_models(const std::string& base_url, std::stop_token stop) {
  const auto response = net::fetch(ollama_tags_request(base_url, std::chrono::seconds(5)), std::move(stop));
  if (!response) return std::unexpected(response.error().message);
  if (response->head.status < 200 || response->head.status > 299) return std::unexpected("failed to list models");
  auto tags = jr::read(response->body, ollama_tags_reader());
  if (!tags) return std::unexpected(std::move(tags.error()));
  std::vector<std::string> names;
  names.reserve(tags->models.size());
  for (auto& model : tags->models) names.push_back(std::move(model.name));
  return names;
}

}  // namespace vexo::ai::providers::ollama
