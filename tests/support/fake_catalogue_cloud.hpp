#pragma once
// A fake cloud catalogue on 127.0.0.1: install-code redemption, catalogue records, package downloads and the
// package signing key, each answer set per test. Header-only over FakeHttpServer; a test folder that includes
// it links LibArchive::LibArchive and OpenSSL::Crypto.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/ed25519_key.hpp"
#include "support/fake_http_server.hpp"
#include "support/pakt_archive.hpp"

namespace vexo::test {

// A product package without an executable: manifest.json, its signatures.json made with the key, then the files.
inline std::string signed_product_pakt(const TestSigningKey& key, const std::string& manifest,
                                       std::vector<PaktEntry> files) {
  std::vector<PaktEntry> entries = {{"manifest.json", manifest},
                                    {"signatures.json", key.manifest_signatures_json(manifest)}};
  for (auto& file : files) entries.push_back(std::move(file));
  return make_pakt(entries);
}

class FakeCatalogueCloud {
 public:
  FakeCatalogueCloud() : server_([this](const RecordedRequest& r) { return answer(r); }) {}

  std::string base_url() const { return server_.base_url(); }
  const TestSigningKey& key() const { return key_; }

  // The answer to POST /api/v1/codes/redeem for this code (other codes get 404).
  void redeem(const std::string& code, ScriptedResponse response) { set("redeem:" + code, std::move(response)); }
  // A JSON 200 answer at this path ("/api/v1/skills/<id>", "/api/v1/apps/<id>/download", ...).
  void json(const std::string& path, std::string body) {
    set(path, ScriptedResponse::text(200, std::move(body), "application/json"));
  }
  void bytes(const std::string& path, std::string body) {
    set(path, ScriptedResponse::text(200, std::move(body), "application/octet-stream"));
  }
  void respond(const std::string& path, ScriptedResponse response) { set(path, std::move(response)); }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The targets of the requests other than the signing key's.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) {
      if (r.target != "/api/v1/apps/signing-key") out.push_back(r.method + " " + r.target);
    }
    return out;
  }

 private:
  void set(const std::string& key, ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    answers_[key] = std::move(response);
  }

  ScriptedResponse answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.target == "/api/v1/apps/signing-key") {
      return ScriptedResponse::text(200, key_.signing_key_body(), "application/json");
    }
    std::string key = request.target;
    if (request.method == "POST" && request.target == "/api/v1/codes/redeem") {
      const auto at = request.body.find("\"code\":\"");
      const auto start = at == std::string::npos ? std::string::npos : at + 8;
      key = "redeem:" +
            (start == std::string::npos ? "" : request.body.substr(start, request.body.find('"', start) - start));
    }
    if (auto found = answers_.find(key); found != answers_.end()) return found->second;
    return ScriptedResponse::text(404, "not found");
  }

  TestSigningKey key_;
  std::mutex mutex_;
  std::map<std::string, ScriptedResponse> answers_;
  FakeHttpServer server_;  // last: answers only once everything above exists
};

}  // namespace vexo::test
