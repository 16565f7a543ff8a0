/*
 * Starts child programs through posix_spawn in a process group of their own, exchanges bytes with
 * them over non-blocking pipes, and waits for, signals and collects them. Process::spawn builds
 * pipes and spawn objects in a scoped helper, then moves our pipe ends into State, which the
 * remaining methods work on. The waiting loops check the stop token and any deadline, then poll
 * the descriptors plus an eventfd that the token writes to. State's mutex ties the stored status
 * to signalling and collecting, because the group id is reserved only until collection.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "common/error.hpp"
#include "platform/env.hpp"
#include "platform/exe_lookup.hpp"

namespace vexo::platform::process {

namespace {

using Clock = std::chrono::steady_clock;

// How often an exit is checked for when the kernel offers no process descriptor to wait on.
constexpr std::chrono::milliseconds kProcPollSlice{10};

std::string proc_errno_text(int error) {
  return common::system_error_text(std::error_code(error, std::system_category()));
}

Error proc_io_error(std::string_view operation, int error) {
  return Error{Error::Kind::Io, std::string(operation) + " failed: " + proc_errno_text(error)};
}

Error proc_timed_out() { return Error{Error::Kind::TimedOut, "process timed out"}; }
Error proc_stopped() { return Error{Error::Kind::Stopped, "process wait cancelled"}; }

// Resetting to -1 makes a second close harmless; otherwise it could hit a number the kernel has
// since reused.
void proc_close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes to an eventfd when the stop token fires, so that a poll() waiting on it wakes up.
struct ProcWakeWrite {
  int fd;
  void operator()() const noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
  }
};

// Turns a stop token into a descriptor for poll(). Nothing reads the eventfd, so once the token
// has fired it stays readable and later polls return at once. fd() is -1 when the token can never
// fire or eventfd failed; stop_possible() tells callers which.
class ProcWaker {
 public:
  explicit ProcWaker(const std::stop_token& stop) {
    if (!stop.stop_possible()) return;
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ >= 0) callback_.emplace(stop, ProcWakeWrite{fd_});
  }
  ~ProcWaker() {
    // Destroying the callback waits for one running on another thread; closing first could let it
    // write to a closed or reused descriptor.
    callback_.reset();
    proc_close(fd_);
  }
  ProcWaker(const ProcWaker&) = delete;
  ProcWaker& operator=(const ProcWaker&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::optional<std::stop_callback<ProcWakeWrite>> callback_;
};

// Milliseconds for poll() until the deadline (rounded up, so the deadline has passed when poll returns),
// capped at `cap` when given; -1 waits without limit.
int proc_poll_timeout(std::optional<Clock::time_point> deadline, std::optional<std::chrono::milliseconds> cap) {
  std::optional<std::chrono::milliseconds> wait;
  if (deadline) {
    // With 0.4 ms left this gives 1, where truncation would give 0 and make the caller spin. A
    // past deadline is raised to 0, since poll() takes a negative value as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    wait = std::max(left, std::chrono::milliseconds{0});
  }
  if (cap) wait = wait ? std::min(*wait, *cap) : *cap;
  if (!wait) return -1;
  return static_cast<int>(std::min<std::int64_t>(wait->count(), 1'000'000'000));
}

// An interrupted poll counts as a time-out: revents stay 0 as the callers set them, and their
// loops check everything again.
int proc_poll(std::vector<pollfd>& fds, int timeout_ms) {
  const int result = ::poll(fds.data(), fds.size(), timeout_ms);
  if (result < 0 && errno == EINTR) return 0;
  return result;
}

// peek() asks for WEXITED only, so a child that did not exit by itself was ended by a signal,
// whose number si_status holds.
ExitStatus proc_status_from_siginfo(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

ExitStatus proc_status_from_wait(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// Keeps the child's end of a pipe off the standard descriptor numbers, so that the dup2 actions never
// overwrite one of them before it has been copied (only possible when our own 0-2 were closed).
bool proc_lift_above_stdio(int& fd) {
  if (fd > 2) return true;
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return false;
  ::close(fd);
  fd = lifted;
  return true;
}

// The PATH the child would search with: from its own environment when given, else ours.
std::optional<std::string> proc_search_path(const Command& command) {
  if (command.env) {
    // The first match wins: "PATH=/usr/bin" yields "/usr/bin". A given environment without PATH
    // yields nullopt, so a bare name is not found; our own PATH is not consulted.
    for (const auto& entry : *command.env) {
      if (entry.starts_with("PATH=")) return entry.substr(5);
    }
    return std::nullopt;
  }
  auto path = env::raw("PATH");
  if (!path) return std::nullopt;
  return *path;
}

// The pipes and spawn objects of one start; closes whatever is still open when it goes out of scope.
struct ProcSpawnParts {
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ready = false;
  bool attr_ready = false;
  ~ProcSpawnParts() {
    for (auto& pair : pipes) {
      proc_close(pair[0]);
      proc_close(pair[1]);
    }
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

// Owns the started program and our pipe ends. The pid is also the group id, so -pid addresses the
// whole group. reap() collects and sets status under one lock, so an empty status means that
// reap() has not released the id.
struct Process::State {
  int pid = -1;
  int pidfd = -1;
  int in = -1;
  int out = -1;
  int err = -1;
  std::mutex mutex;                  // orders collecting the status against signalling the group
  std::optional<ExitStatus> status;  // set once the program has been collected

  ~State() {
    proc_close(in);
    if (pid > 0) {
      std::lock_guard lock(mutex);
      // An uncollected program still reserves its group id, even if it has ended and only its
      // children run, so the group can be killed. The waitpid then removes the zombie.
      if (!status) {
        ::kill(-pid, SIGKILL);
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
      }
    }
    proc_close(out);
    proc_close(err);
    proc_close(pidfd);
  }

  // The exit status of an ended program without collecting it (so its group id stays reserved).
  std::optional<ExitStatus> peek() {
    std::lock_guard lock(mutex);
    if (status) return status;
    siginfo_t info{};
    // WNOWAIT leaves an ended program uncollected. When it is still running, waitid succeeds with
    // si_pid 0, which is how the two cases are told apart.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno == ECHILD) status = ExitStatus{};
      return status;
    }
    if (info.si_pid == 0) return std::nullopt;
    return proc_status_from_siginfo(info);
  }

  // Collects the program if it has ended and stores the result, so later calls return the same
  // status without touching a pid that may by then belong to another process.
  std::optional<ExitStatus> reap() {
    std::lock_guard lock(mutex);
    if (status) return status;
    int raw = 0;
    pid_t result;
    do {
      result = ::waitpid(pid, &raw, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid) {
      status = proc_status_from_wait(raw);
    } else if (result < 0 && errno == ECHILD) {
      // Collected elsewhere (for example with SIGCHLD ignored): it has ended, how is unknown.
      status = ExitStatus{};
    }
    return status;
  }

  // Reads first and polls only on EAGAIN, so waiting data is returned at once, possibly less than
  // the buffer holds. The buffer must not be empty, or 0 no longer means end of stream.
  std::expected<std::size_t, Error> read(int fd, std::span<char> buffer, const std::stop_token& stop,
                                         std::string_view stream) {
    if (fd < 0) return std::unexpected(Error{Error::Kind::Io, std::string(stream) + " is not a pipe"});
    const ProcWaker waker(stop);
    while (true) {
      if (stop.stop_requested()) return std::unexpected(proc_stopped());
      const auto count = ::read(fd, buffer.data(), buffer.size());
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return std::unexpected(proc_io_error("read of " + std::string(stream), errno));
      std::vector<pollfd> fds{{fd, POLLIN, 0}};
      if (waker.fd() >= 0) fds.push_back({waker.fd(), POLLIN, 0});
      // A token that can fire but has no eventfd cannot wake the poll, so it is looked at again
      // every kProcPollSlice.
      const bool blind = stop.stop_possible() && waker.fd() < 0;
      if (proc_poll(fds, proc_poll_timeout(std::nullopt, blind ? std::optional(kProcPollSlice) : std::nullopt)) < 0) {
        return std::unexpected(proc_io_error("poll", errno));
      }
    }
  }
};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&& other) noexcept = default;
Process& Process::operator=(Process&& other) noexcept = default;
Process::~Process() = default;

int Process::pid() const { return state_->pid; }

std::expected<Process, Error> Process::spawn(const Command& command) {
  const auto spawn_error = [&](const std::string& reason) {
    return std::unexpected(Error{Error::Kind::Spawn, "failed to start " + command.program + ": " + reason});
  };

  std::filesystem::path executable;
  if (command.program.find('/') != std::string::npos) {
    executable = command.program;
  } else {
    const auto search_path = proc_search_path(command);
    auto found = search_path ? exe_lookup::find_on_path(command.program, *search_path) : std::nullopt;
    if (!found) return spawn_error("program not found on PATH");
    executable = std::move(*found);
  }
  // A relative path would otherwise be taken relative to the child's new working directory.
  std::error_code path_error;
  executable = std::filesystem::absolute(executable, path_error);
  if (path_error) return spawn_error(common::system_error_text(path_error));

  if (command.cwd) {
    std::error_code dir_error;
    if (!std::filesystem::is_directory(*command.cwd, dir_error)) {
      return spawn_error("working directory " + command.cwd->string() + " is not a directory");
    }
  }

  // The early returns below rely on this object to close the pipes and destroy the spawn objects
  // made so far.
  ProcSpawnParts parts;
  const Stdio modes[3] = {command.stdin_mode, command.stdout_mode, command.stderr_mode};
  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] != Stdio::Pipe) continue;
    if (::pipe2(parts.pipes[stream], O_CLOEXEC) != 0) return spawn_error(proc_errno_text(errno));
    // The child reads stdin from [0] and writes its output to [1].
    int& child_end = parts.pipes[stream][stream == 0 ? 0 : 1];
    if (!proc_lift_above_stdio(child_end)) return spawn_error(proc_errno_text(errno));
  }

  if (posix_spawn_file_actions_init(&parts.actions) != 0) return spawn_error("out of memory");
  parts.actions_ready = true;
  // The child runs file actions in the order added: streams, folder change, then closing
  // everything from 3 up. The closing must come last because dup2 still needs the pipe ends there.
  // Inherit adds no action, so that stream stays ours.
  for (int stream = 0; stream < 3; ++stream) {
    int result = 0;
    if (modes[stream] == Stdio::Pipe) {
      result = posix_spawn_file_actions_adddup2(&parts.actions, parts.pipes[stream][stream == 0 ? 0 : 1], stream);
    } else if (modes[stream] == Stdio::Null) {
      result =
          posix_spawn_file_actions_addopen(&parts.actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    if (result != 0) return spawn_error(proc_errno_text(result));
  }
  if (command.cwd) {
    const int result = posix_spawn_file_actions_addchdir_np(&parts.actions, command.cwd->c_str());
    if (result != 0) return spawn_error(proc_errno_text(result));
  }
  // Descriptors opened elsewhere in the process without close-on-exec must not reach the child either.
  if (const int result = posix_spawn_file_actions_addclosefrom_np(&parts.actions, 3); result != 0) {
    return spawn_error(proc_errno_text(result));
  }

  if (posix_spawnattr_init(&parts.attr) != 0) return spawn_error("out of memory");
  parts.attr_ready = true;
  // Ignored signals and the blocked mask survive exec, so without this the child would start with
  // ours. SIGKILL and SIGSTOP are taken out because their dispositions cannot be changed.
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t all_default;
  sigfillset(&all_default);
  sigdelset(&all_default, SIGKILL);
  sigdelset(&all_default, SIGSTOP);
  posix_spawnattr_setsigmask(&parts.attr, &empty_mask);
  posix_spawnattr_setsigdefault(&parts.attr, &all_default);
  posix_spawnattr_setpgroup(&parts.attr, 0);
  // A session leader heads its own group already (and may not change group once it leads a session).
  const short group_flag = command.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&parts.attr, group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv points into these strings, so the vector must be complete before pointers are taken and
  // must outlive posix_spawn. argv[0] is the program as the caller wrote it, not the resolved
  // path.
  std::vector<std::string> arg_storage;
  arg_storage.reserve(command.args.size() + 1);
  arg_storage.push_back(command.program);
  arg_storage.insert(arg_storage.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& arg : arg_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage = command.env ? *command.env : env::snapshot();
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, executable.c_str(), &parts.actions, &parts.attr, argv.data(), envp.data());
  if (result != 0) return spawn_error(proc_errno_text(result));

  auto state = std::make_unique<State>();
  state->pid = pid;
  // Our ends move into the handle; the child's ends are closed with `parts`.
  state->in = std::exchange(parts.pipes[0][1], -1);
  state->out = std::exchange(parts.pipes[1][0], -1);
  state->err = std::exchange(parts.pipes[2][0], -1);
  // The two ends of a pipe have separate open file descriptions, so the child's end stays
  // blocking. The read and write loops need EAGAIN here to reach their polls, where a stop can
  // wake them.
  for (const int fd : {state->in, state->out, state->err}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  // Without a process descriptor (old kernels, filtered system calls) waits fall back to short polls.
  // (Through syscall(): this C library's header declares pidfd_open without C linkage.)
  state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return Process(std::move(state));
}

// Partial writes are normal: of 10 bytes with 4 accepted, 6 remain for the next round. After a
// stop or error some bytes may already be in the pipe, and the result does not say how many.
std::expected<void, Error> Process::write_stdin(std::string_view bytes, std::stop_token stop) {
  State& s = *state_;
  if (s.in < 0) return std::unexpected(Error{Error::Kind::Io, "stdin is not an open pipe"});
  // A write to a pipe whose reader is gone raises SIGPIPE; keep it away from the process and take the
  // EPIPE error instead. The signal is blocked for this thread only and consumed if it became pending.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  const ProcWaker waker(stop);
  std::expected<void, Error> outcome;
  while (!bytes.empty()) {
    if (stop.stop_requested()) {
      outcome = std::unexpected(proc_stopped());
      break;
    }
    const auto written = ::write(s.in, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      const int error = errno;
      if (error == EPIPE) {
        // The zero timeout takes the pending SIGPIPE without waiting; left pending, it would be
        // delivered once the old mask is restored.
        const timespec zero{0, 0};
        sigtimedwait(&pipe_only, nullptr, &zero);
      }
      outcome = std::unexpected(proc_io_error("write to stdin", error));
      break;
    }
    std::vector<pollfd> fds{{s.in, POLLOUT, 0}};
    if (waker.fd() >= 0) fds.push_back({waker.fd(), POLLIN, 0});
    const bool blind = stop.stop_possible() && waker.fd() < 0;
    if (proc_poll(fds, proc_poll_timeout(std::nullopt, blind ? std::optional(kProcPollSlice) : std::nullopt)) < 0) {
      outcome = std::unexpected(proc_io_error("poll", errno));
      break;
    }
  }
  // Exits from the loop use break to reach this line; a return there would leave SIGPIPE blocked
  // in the caller's thread.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return outcome;
}

void Process::close_stdin() { proc_close(state_->in); }

std::expected<std::size_t, Error> Process::read_stdout(std::span<char> buffer, std::stop_token stop) {
  return state_->read(state_->out, buffer, stop, "stdout");
}

std::expected<std::size_t, Error> Process::read_stderr(std::span<char> buffer, std::stop_token stop) {
  return state_->read(state_->err, buffer, stop, "stderr");
}

// Polls both streams together, so a child filling one pipe cannot stall while we wait on the
// other. It watches for the end with peek(), which does not collect; the failure paths go through
// kill(), which does.
std::expected<Output, Error> Process::read_until_exit(const CollectLimits& limits, std::stop_token stop) {
  State& s = *state_;
  close_stdin();
  const auto deadline = Clock::now() + limits.timeout;
  std::optional<Clock::time_point> reading_ends;  // set once the program has ended
  std::optional<ExitStatus> ended;
  Output output;
  struct Stream {
    int fd;
    std::string* text;
    bool* truncated;
    bool open;
  };
  Stream streams[2] = {{s.out, &output.out, &output.out_truncated, s.out >= 0},
                       {s.err, &output.err, &output.err_truncated, s.err >= 0}};
  std::vector<char> buffer(64 * 1024);
  const ProcWaker waker(stop);

  while (true) {
    if (!ended) {
      ended = s.peek();
      // Linger never extends the time-out: with the defaults, a program ending at 59.9 s is read
      // until 60 s, not 60.15 s.
      if (ended) reading_ends = std::min(deadline, Clock::now() + limits.linger);
    }
    if (ended && !streams[0].open && !streams[1].open) break;
    if (stop.stop_requested()) {
      kill(limits.kill_grace);
      return std::unexpected(proc_stopped());
    }
    const auto now = Clock::now();
    // The program's own children may still hold the pipes; when linger is over, the output read so
    // far is returned as a success.
    if (ended && now >= *reading_ends) break;
    if (!ended && now >= deadline) {
      kill(limits.kill_grace);
      return std::unexpected(proc_timed_out());
    }

    std::vector<pollfd> fds;
    for (const auto& stream : streams) {
      if (stream.open) fds.push_back({stream.fd, POLLIN, 0});
    }
    // An ended program's descriptor stays readable, so keeping it in the set would turn the linger
    // phase into a busy loop.
    if (!ended && s.pidfd >= 0) fds.push_back({s.pidfd, POLLIN, 0});
    if (waker.fd() >= 0) fds.push_back({waker.fd(), POLLIN, 0});
    const bool blind = (!ended && s.pidfd < 0) || (stop.stop_possible() && waker.fd() < 0);
    const int timeout =
        proc_poll_timeout(ended ? *reading_ends : deadline, blind ? std::optional(kProcPollSlice) : std::nullopt);
    if (proc_poll(fds, timeout) < 0) {
      const int error = errno;
      kill();
      return std::unexpected(proc_io_error("poll", error));
    }

    // Open streams were pushed first and in this order, so counting only open ones pairs each with
    // its own entry.
    std::size_t index = 0;
    for (auto& stream : streams) {
      if (!stream.open) continue;
      const pollfd& polled = fds[index++];
      // A hang-up alone still leads to a read, which drains what is left or returns 0 to mark end
      // of stream.
      if ((polled.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const auto count = ::read(stream.fd, buffer.data(), buffer.size());
      if (count == 0) {
        stream.open = false;
      } else if (count > 0 && limits.keep_newest) {
        stream.text->append(buffer.data(), static_cast<std::size_t>(count));
        // Dropping the oldest bytes only once twice the limit is held keeps the copying linear.
        if (stream.text->size() > 2 * limits.max_bytes) {
          // With max_bytes 100, 150 held and 60 more make 210, over 200, so the oldest 110 go and
          // 100 remain.
          stream.text->erase(0, stream.text->size() - limits.max_bytes);
          *stream.truncated = true;
        }
      } else if (count > 0) {
        // With max_bytes 100, 90 held and 30 read, room is 10, so 10 are kept and 20 dropped.
        const auto room = limits.max_bytes - std::min(limits.max_bytes, stream.text->size());
        const auto keep = std::min(room, static_cast<std::size_t>(count));
        stream.text->append(buffer.data(), keep);
        if (keep < static_cast<std::size_t>(count)) *stream.truncated = true;
      } else if (errno != EAGAIN && errno != EINTR) {
        stream.open = false;
      }
    }
  }
  output.status = *ended;
  // Up to twice max_bytes may still be held here, so the newest-bytes mode needs this last cut.
  for (auto& stream : streams) {
    if (limits.keep_newest && stream.text->size() > limits.max_bytes) {
      stream.text->erase(0, stream.text->size() - limits.max_bytes);
      *stream.truncated = true;
    }
  }
  return output;
}

std::optional<ExitStatus> Process::try_wait() { return state_->reap(); }

std::expected<ExitStatus, Error> Process::wait(std::optional<std::chrono::milliseconds> timeout, std::stop_token stop) {
  State& s = *state_;
  const std::optional<Clock::time_point> deadline = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
  const ProcWaker waker(stop);
  while (true) {
    // Checked before stop and deadline, so a program that has already ended gives its status even
    // with a zero timeout or a triggered token.
    if (auto status = s.reap()) return *status;
    if (stop.stop_requested()) return std::unexpected(proc_stopped());
    if (deadline && Clock::now() >= *deadline) return std::unexpected(proc_timed_out());
    std::vector<pollfd> fds;
    if (s.pidfd >= 0) fds.push_back({s.pidfd, POLLIN, 0});
    if (waker.fd() >= 0) fds.push_back({waker.fd(), POLLIN, 0});
    const bool blind = s.pidfd < 0 || (stop.stop_possible() && waker.fd() < 0);
    if (proc_poll(fds, proc_poll_timeout(deadline, blind ? std::optional(kProcPollSlice) : std::nullopt)) < 0) {
      return std::unexpected(proc_io_error("poll", errno));
    }
  }
}

void Process::signal_group(int signal) {
  State& s = *state_;
  // Check and signal share one lock, so no other thread can collect the program in between and
  // free the group id.
  std::lock_guard lock(s.mutex);
  if (!s.status) ::kill(-s.pid, signal);
}

// A failed first wait, such as a time-out, leads on to SIGKILL. The second wait has neither
// deadline nor stop token, so the empty status is returned only when its poll fails.
ExitStatus Process::kill(std::chrono::milliseconds grace) {
  if (grace.count() > 0) {
    signal_group(SIGTERM);
    if (auto status = wait(grace)) return *status;
  }
  signal_group(SIGKILL);
  if (auto status = wait()) return *status;
  return ExitStatus{};
}

}  // namespace vexo::platform::process
