#include "sandbox/lockdown/syscall_filter.hpp"

#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vexo::sandbox::lockdown {

namespace {

// Frees the filter's context however building it ends.
class FilterContext {
 public:
  FilterContext() : context_(seccomp_init(SCMP_ACT_ALLOW)) {}
  ~FilterContext() {
    if (context_ != nullptr) seccomp_release(context_);
  }
  FilterContext(const FilterContext&) = delete;
  FilterContext& operator=(const FilterContext&) = delete;
  scmp_filter_ctx get() const { return context_; }

 private:
  scmp_filter_ctx context_;
};

std::string filter_error(std::string_view step, int result) {
  return std::string(step) + ": " + std::strerror(-result);
}

}  // namespace

std::expected<void, std::string> install_syscall_filter() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(filter_error("no_new_privs", -errno));
  const FilterContext context;
  if (context.get() == nullptr) return std::unexpected(std::string("cannot create the filter"));
  // Only the native ABI is in the filter; a call through another one (int 0x80, x32 numbers) gets this answer.
  if (const int result = seccomp_attr_set(context.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(ENOSYS));
      result != 0) {
    return std::unexpected(filter_error("foreign ABIs", result));
  }
  struct Refusal {
    int syscall;
    int error;
  };
  const Refusal refusals[] = {
      {SCMP_SYS(io_uring_setup), ENOSYS}, {SCMP_SYS(io_uring_enter), ENOSYS},  {SCMP_SYS(io_uring_register), ENOSYS},
      {SCMP_SYS(ptrace), EPERM},          {SCMP_SYS(process_vm_readv), EPERM}, {SCMP_SYS(process_vm_writev), EPERM},
      {SCMP_SYS(pidfd_getfd), EPERM},
  };
  for (const auto& refusal : refusals) {
    if (const int result = seccomp_rule_add(context.get(), SCMP_ACT_ERRNO(refusal.error), refusal.syscall, 0);
        result != 0) {
      return std::unexpected(filter_error("rule", result));
    }
  }
  // The kernel reads the family as a 32-bit int: only those bits are compared, so high bits cannot slip past.
  constexpr scmp_datum_t kLow32 = 0xffffffff;
  if (const int result = seccomp_rule_add(context.get(), SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 1,
                                          SCMP_A0_64(SCMP_CMP_MASKED_EQ, kLow32, AF_UNIX));
      result != 0) {
    return std::unexpected(filter_error("socket rule", result));
  }
  if (const int result = seccomp_load(context.get()); result != 0) return std::unexpected(filter_error("load", result));
  return {};
}

}  // namespace vexo::sandbox::lockdown
