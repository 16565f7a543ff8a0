#pragma once
// The seccomp filter of a locked-down command (libseccomp): no Unix socket may be created (socketpair stays), no
// io_uring (whose operations would pass around the filter), no tracing or reading of another process's memory, and
// no system call of a foreign ABI (32-bit and x32 calls, socketcall among them). Sets no_new_privs first.
#include <expected>
#include <string>

namespace vexo::sandbox::lockdown {

std::expected<void, std::string> install_syscall_filter();

}  // namespace vexo::sandbox::lockdown
