#pragma once
// ViolationStore: the lines that record what a confined command was refused, kept under the command's tag
// until the run that owns the tag has read them.
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vexo::sandbox {

class ViolationStore {
 public:
  void add(const std::string& tag, std::string line);
  std::vector<std::string> lines_for(const std::string& tag) const;
  void forget(const std::string& tag);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> lines_;
};

}  // namespace vexo::sandbox
