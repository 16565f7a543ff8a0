#include "sandbox/lockdown/ptrace_fence.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexo::sandbox::lockdown {

namespace {

// Closes a descriptor when the fence is built or given up.
class FenceDescriptor {
 public:
  explicit FenceDescriptor(long fd) : fd_(static_cast<int>(fd)) {}
  ~FenceDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FenceDescriptor(const FenceDescriptor&) = delete;
  FenceDescriptor& operator=(const FenceDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void enter_ptrace_fence() {
  // The first version forbids every move of a file into another folder in any domain, and cannot allow it.
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 2) return;
  // A domain restricts at least one right: creating block devices, which no process here may do anyway. Moving
  // files between folders is restricted in every domain unless a rule allows it: allowed below the root.
  landlock_ruleset_attr ruleset{};
  ruleset.handled_access_fs = LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_REFER;
  const FenceDescriptor rules(::syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0));
  const FenceDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (rules.get() < 0 || root.get() < 0) return;
  landlock_path_beneath_attr everywhere{};
  everywhere.allowed_access = LANDLOCK_ACCESS_FS_REFER;
  everywhere.parent_fd = root.get();
  if (::syscall(SYS_landlock_add_rule, rules.get(), LANDLOCK_RULE_PATH_BENEATH, &everywhere, 0) != 0) return;
  ::syscall(SYS_landlock_restrict_self, rules.get(), 0);
}

}  // namespace vexo::sandbox::lockdown
