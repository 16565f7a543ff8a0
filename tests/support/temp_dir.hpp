#pragma once
// Temporary directories and environment guards for tests. A test never touches the user's data directory.
#include <filesystem>
#include <optional>
#include <string>

namespace vexo::test {

// A fresh directory under the system temp folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file (creating parent folders) relative to the directory; returns its full path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;
  std::string read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// Sets (or unsets) an environment variable for the guard's lifetime and restores the old value after.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary directory that is also the data directory (VEXO_DATA_DIR) for the guard's lifetime, with the
// configuration folder (XDG_CONFIG_HOME, where start-up registers the browser host) inside it.
class TempDataDir : public TempDir {
 public:
  TempDataDir() : guard_("VEXO_DATA_DIR", path().string()), config_guard_("XDG_CONFIG_HOME", config_home().string()) {}
  std::filesystem::path config_home() const { return path() / "xdg-config"; }

 private:
  EnvGuard guard_;
  EnvGuard config_guard_;
};

}  // namespace vexo::test
