// Tries the system calls the sandbox's lockdown is about and prints one line per call: its name, then "ok" or the
// name of the error. Ends without exit handlers, which could not run under a filter that refuses tracing.
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string error_name(int error) {
  switch (error) {
    case EACCES:
      return "EACCES";
    case EPERM:
      return "EPERM";
    case ENOSYS:
      return "ENOSYS";
    case ESRCH:
      return "ESRCH";
    case EINVAL:
      return "EINVAL";
    default:
      return "errno " + std::to_string(error);
  }
}

// A call that answers -1 and errno on failure.
void report(const char* name, long result) {
  std::printf("%s %s\n", name, result >= 0 ? "ok" : error_name(errno).c_str());
}

#if defined(__x86_64__)
// A system call through the 32-bit entry (int 0x80), which answers -errno on failure.
long call_i386(long number, long a, long b, long c) {
  long result = number;
  // The 32-bit entry may leave r8-r15 zeroed.
  asm volatile("int $0x80"
               : "+a"(result)
               : "b"(a), "c"(b), "d"(c)
               : "memory", "cc", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15");
  return result;
}

// Made in a child, which hands back the answer: where the kernel has no 32-bit entry the call ends the caller
// with a fault ("unavailable").
void report_i386(const char* name, long number, long a, long b, long c) {
  int answer[2];
  if (::pipe(answer) != 0) return;
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGSEGV, SIG_DFL);  // a quiet end, without a sanitizer's report
    const long result = call_i386(number, a, b, c);
    const std::string text = result >= 0 ? "ok" : error_name(static_cast<int>(-result));
    [[maybe_unused]] const auto written = ::write(answer[1], text.data(), text.size());
    std::_Exit(0);
  }
  ::close(answer[1]);
  char text[64] = {};
  const auto count = ::read(answer[0], text, sizeof text - 1);
  ::close(answer[0]);
  ::waitpid(child, nullptr, 0);
  std::printf("%s %s\n", name, count > 0 ? text : "unavailable");
}
#endif

}  // namespace

int main() {
  report("unix_stream", ::socket(AF_UNIX, SOCK_STREAM, 0));
  report("unix_datagram", ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // The kernel reads the family as a 32-bit int: bits above it must not hide AF_UNIX from the filter.
  report("unix_high_bits", ::syscall(SYS_socket, (1L << 32) | AF_UNIX, SOCK_STREAM, 0));
  int pair[2];
  report("socketpair", ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  report("inet", ::socket(AF_INET, SOCK_STREAM, 0));
  io_uring_params params{};
  report("io_uring", ::syscall(SYS_io_uring_setup, 1, &params));
  // No such process: ESRCH when tracing is allowed at all.
  report("ptrace", ::ptrace(PTRACE_ATTACH, 0x3fffffff, nullptr, nullptr));
  char source[8] = "secret", target[8] = {};
  const iovec local{target, sizeof target};
  const iovec remote{source, sizeof source};
  report("process_vm_readv", ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0));
#if defined(__x86_64__)
  // Arguments of 32-bit calls must lie below 4 GiB.
  auto* low = static_cast<std::uint32_t*>(
      ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
  low[0] = AF_UNIX;
  low[1] = SOCK_STREAM;
  low[2] = 0;
  constexpr long kI386Socketcall = 102, kI386SocketcallSocket = 1, kI386Socket = 359;
  report_i386("i386_socketcall", kI386Socketcall, kI386SocketcallSocket, reinterpret_cast<long>(low), 0);
  report_i386("i386_socket", kI386Socket, AF_UNIX, SOCK_STREAM, 0);
  constexpr long kX32Bit = 0x40000000;
  report("x32_socket", ::syscall(kX32Bit | SYS_socket, AF_UNIX, SOCK_STREAM, 0));
#endif
  rlimit processes{};
  ::getrlimit(RLIMIT_NPROC, &processes);
  std::printf("nproc %s\n",
              processes.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(processes.rlim_cur).c_str());
  std::fflush(stdout);
  std::_Exit(0);
}
