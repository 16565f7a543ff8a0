#pragma once
// App packages for tests: the stub app (a real ELF built with the tests) signed with a test key, as an app
// directory or as a sealed .pakt, and a fake cloud that serves the signing key and the revocation list.
// Header-only: a test folder that includes it links LibArchive::LibArchive and OpenSSL::Crypto and defines
// VEXO_STUB_APP (the path of vexo_stub_app).
#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/ed25519_key.hpp"
#include "support/fake_http_server.hpp"
#include "support/pakt_archive.hpp"

namespace vexo::test {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline const std::string& stub_app_bytes() {
  static const std::string bytes = read_all(VEXO_STUB_APP);
  return bytes;
}

inline std::string app_manifest(const std::string& id, const std::string& version = "1.0.0",
                                const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + id + R"(","version":")" + version + "\"" + extra + "}";
}

// The entries of a signed app package: manifest, the stub as "binary", signatures and optional extra entries.
inline std::vector<PaktEntry> signed_app_entries(const TestSigningKey& key, const std::string& manifest,
                                                 const std::string& binary = stub_app_bytes(),
                                                 std::vector<PaktEntry> extra = {}) {
  std::vector<PaktEntry> entries = {
      {"manifest.json", manifest}, {"binary", binary}, {"signatures.json", key.signatures_json(manifest, binary)}};
  for (auto& e : extra) entries.push_back(std::move(e));
  return entries;
}

// An installed app as the install leaves it: <root>/<id>/<version>.pakt beside its extracted directory.
// Returns the version directory.
inline std::filesystem::path install_app_on_disk(const std::filesystem::path& installed_root, const TestSigningKey& key,
                                                 const std::string& id, const std::string& stub_mode = "") {
  namespace fs = std::filesystem;
  const std::string manifest = app_manifest(id);
  const fs::path dir = installed_root / id / "1.0.0";
  write_pakt(installed_root / id / "1.0.0.pakt", signed_app_entries(key, manifest));
  write_bytes(dir / "manifest.json", manifest);
  write_bytes(dir / "binary", stub_app_bytes());
  fs::permissions(dir / "binary", fs::perms::owner_all);
  write_bytes(dir / "signatures.json", key.signatures_json(manifest, stub_app_bytes()));
  if (!stub_mode.empty()) write_bytes(dir / "stub_mode", stub_mode);
  return dir;
}

// A user app directory: manifest and the stub as "binary", no signatures.
inline std::filesystem::path user_app_on_disk(const std::filesystem::path& user_root, const std::string& id,
                                              const std::string& stub_mode = "") {
  namespace fs = std::filesystem;
  const fs::path dir = user_root / id;
  write_bytes(dir / "manifest.json", app_manifest(id));
  write_bytes(dir / "binary", stub_app_bytes());
  fs::permissions(dir / "binary", fs::perms::owner_all);
  if (!stub_mode.empty()) write_bytes(dir / "stub_mode", stub_mode);
  return dir;
}

// The cloud's app endpoints: the signing key, the revocation list and package downloads by path.
class FakeAppCloud {
 public:
  explicit FakeAppCloud(const TestSigningKey& key)
      : key_body_(key.signing_key_body()), server_([this](const RecordedRequest& r) { return answer(r); }) {}

  std::string base_url() const { return server_.base_url(); }
  void revoke(const std::string& app_key) {
    std::lock_guard lock(mutex_);
    revoked_.insert(app_key);
  }
  // Serves bytes at path (e.g. "/pkg/a.pakt"); returns the full URL.
  std::string serve(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
    return base_url() + path;
  }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  ScriptedResponse answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.target == "/api/v1/apps/signing-key") return ScriptedResponse::text(200, key_body_, "application/json");
    if (request.target == "/api/v1/apps/revocations") {
      std::string body = R"({"revoked":[)";
      for (const auto& k : revoked_) body += (body.back() == '[' ? "\"" : ",\"") + k + "\"";
      return ScriptedResponse::text(200, body + "]}", "application/json");
    }
    if (auto found = files_.find(request.target); found != files_.end()) {
      return ScriptedResponse::text(200, found->second, "application/octet-stream");
    }
    return ScriptedResponse::text(404, "not found");
  }

  std::string key_body_;
  std::mutex mutex_;
  std::set<std::string> revoked_;
  std::map<std::string, std::string> files_;
  FakeHttpServer server_;  // last: answers only once everything above exists
};

// True while a process with this id exists and is not a zombie.
inline bool process_alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || line.size() < close + 3 || line[close + 2] != 'Z';
}

inline pid_t pid_in(const std::filesystem::path& pid_file) {
  const std::string text = read_all(pid_file);
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

}  // namespace vexo::test
