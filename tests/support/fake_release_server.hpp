#pragma once
// A release server on 127.0.0.1 for updater tests: version.json, release files and checksums.txt under
// <base>/..., each path answered with a scripted response (404 for paths not set).
#include <map>
#include <mutex>
#include <string>

#include "common/digest.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::test {

class FakeReleaseServer {
 public:
  FakeReleaseServer()
      : server_([this](const RecordedRequest& request) {
          std::lock_guard lock(mutex_);
          const auto found = files_.find(request.target);
          if (found == files_.end()) return ScriptedResponse::text(404, "not found");
          return found->second;
        }) {}

  // The base address to hand the updater (VEXO_RELEASE_URL or a ReleaseServer).
  std::string base_url() const { return server_.base_url() + "/releases"; }

  // Answers <base>/<relative> with the response.
  void set(const std::string& relative, ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    files_.insert_or_assign("/releases/" + relative, std::move(response));
  }
  void set_manifest(const std::string& version) {
    set("version.json", ScriptedResponse::text(200, "{\"version\":\"" + version + "\"}", "application/json"));
  }
  // Publishes the asset's bytes and a checksums.txt line for it (the digest given, or the real one).
  void publish(const std::string& version, const std::string& asset, const std::string& bytes,
               const std::string& listed_digest = "") {
    auto file = ScriptedResponse::text(200, bytes, "application/octet-stream");
    file.headers.emplace_back("Content-Length", std::to_string(bytes.size()));
    set(version + "/" + asset, std::move(file));
    const std::string digest = listed_digest.empty() ? common::digest::sha256_hex(bytes) : listed_digest;
    set(version + "/checksums.txt", ScriptedResponse::text(200, digest + "  " + asset + "\n"));
  }

  FakeHttpServer& http() { return server_; }
  const FakeHttpServer& http() const { return server_; }
  // The request targets received so far, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) out.push_back(request.target);
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, ScriptedResponse> files_;
  FakeHttpServer server_;
};

}  // namespace vexo::test
