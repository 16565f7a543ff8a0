/*
 * Runs shell commands as background children and keeps their output readable both while they run
 * and after they exit. spawn puts a record in the running table and starts a watcher thread; the
 * watcher runs two pumps that fill the shared buffers and a writer that feeds the child's input
 * from a channel. When the child ends by itself, the watcher drains both streams before finish
 * moves the session to the finished table. A kill removes the record first and then signals the
 * stop source, so the watcher just ends the child. Where both table locks are held, running_mutex
 * is taken before finished_mutex.
 */
#include "tools/process_manager.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "common/channel.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "platform/process.hpp"
#include "tools/child_env.hpp"

namespace vexo::tools {

// Shared by the pumps and by the running and finished records of a session, so output survives the
// move between tables. Each string has its own mutex, so taking raw output does not hold up
// readers of the combined text.
struct ProcessSession::Buffers {
  mutable std::mutex output_mutex;
  std::string output;
  mutable std::mutex stdout_mutex;
  std::string out;
  mutable std::mutex stderr_mutex;
  std::string err;
};

struct ProcessSession::Control {
  common::Channel<std::string> input{32};
  std::stop_source kill;
};

namespace {

constexpr const char* kProcessLog = "vexo_tools::process";
using SessionTable = std::unordered_map<std::string, std::shared_ptr<ProcessSession>>;

// UTF-8 continuation bytes have the form 10xxxxxx, that is 0x80 to 0xBF.
bool process_is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts (0 for a byte that cannot start one).
std::size_t process_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 would go past U+10FFFF, so
  // neither counts as a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many leading bytes of the text end on a character boundary: a multi-byte character whose last bytes
// have not arrived yet is left for the next read.
std::size_t process_complete_prefix(std::string_view text) {
  const std::size_t size = text.size();
  // Three bytes back is enough, since an incomplete character has at most three of its four bytes.
  // For "a" followed by E2 82, the loop skips 82, finds E2 at back = 2 with length 3, and returns
  // 3 - 2 = 1.
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if (process_is_continuation(byte)) {
      continue;
    }
    const std::size_t length = process_sequence_length(byte);
    // A byte that cannot start a character has length 0, so the whole text counts as complete and
    // bad bytes are not held back forever.
    return length > back ? size - back : size;
  }
  return size;
}

// Where the newest `cap` bytes of the buffer begin; with `on_boundary` on the start of a character.
std::size_t process_tail_start(std::string_view buffer, std::size_t cap, bool on_boundary) {
  if (buffer.size() <= cap) {
    return 0;
  }
  std::size_t cut = buffer.size() - cap;
  // Moving the cut forward rather than back keeps the kept part within the cap.
  while (on_boundary && cut < buffer.size() && process_is_continuation(static_cast<unsigned char>(buffer[cut]))) {
    ++cut;
  }
  return cut;
}

// Appends, trimming the buffer back to its newest `cap` bytes once it has grown a slack past them, so a
// chatty child costs one move per slack rather than one per read. Readers see only the newest `cap` bytes.
void process_append_capped(std::string& buffer, std::string_view bytes, std::size_t cap, bool on_boundary) {
  // With a 4 MiB cap, trimming starts once the buffer passes 4 MiB + 256 KiB = 4456448 bytes.
  constexpr std::size_t kSlack = 256u << 10;
  buffer.append(bytes);
  if (buffer.size() > cap + kSlack) {
    buffer.erase(0, process_tail_start(buffer, cap, on_boundary));
  }
}

enum class ProcessStream { Out, Err };

// Reads one output stream to its end: valid UTF-8 text goes to the combined output, every byte to the
// stream's raw buffer.
void process_pump(platform::process::Process& process, ProcessStream stream, ProcessSession::Buffers& buffers,
                  std::stop_token stop) {
  std::array<char, 4096> chunk{};
  std::string pending;  // bytes of the combined output held back until their character is complete
  for (;;) {
    auto read = stream == ProcessStream::Out ? process.read_stdout(std::span<char>(chunk), stop)
                                             : process.read_stderr(std::span<char>(chunk), stop);
    // A failed read ends the pump just as the end of the stream does. An incomplete character left
    // in pending never reaches the combined output, though its bytes are already in the raw
    // buffer.
    if (!read || *read == 0) {
      return;
    }
    const std::string_view bytes(chunk.data(), *read);
    pending.append(bytes);
    const std::size_t complete = process_complete_prefix(pending);
    const std::string_view text(pending.data(), complete);
    if (common::text::is_valid_utf8(text)) {
      std::lock_guard lock(buffers.output_mutex);
      process_append_capped(buffers.output, text, ProcessSession::kOutputCap, true);
    }
    pending.erase(0, complete);
    std::mutex& raw_mutex = stream == ProcessStream::Out ? buffers.stdout_mutex : buffers.stderr_mutex;
    std::string& raw = stream == ProcessStream::Out ? buffers.out : buffers.err;
    // The combined-output lock is already released here, so a pump never holds two buffer locks at
    // once.
    std::lock_guard lock(raw_mutex);
    process_append_capped(raw, bytes, ProcessSession::kRawStreamCap, false);
  }
}

// Cuts the leading part off a start error so that spawn can put its own prefix before the bare
// reason: "failed to start sh: not found" becomes "not found". Text of any other shape is returned
// whole.
std::string process_spawn_reason(const std::string& text) {
  const std::size_t colon = text.find(": ");
  if (text.starts_with("failed to start ") && colon != std::string::npos) {
    return text.substr(colon + 2);
  }
  return text;
}

}  // namespace

// One session's watcher thread, owned by the manager so it can be stopped and joined.
struct ProcessWorker {
  std::stop_source kill;
  // Set as the thread's last step, so a join after seeing it true hardly waits.
  std::atomic<bool> done{false};
  // As the last member it is destroyed, and so joined, first, while done is still there for the
  // thread to set.
  std::jthread thread;
};

struct ProcessManager::State {
  mutable std::mutex running_mutex;
  SessionTable running;
  mutable std::mutex finished_mutex;
  SessionTable finished;
  std::deque<std::string> finished_order;  // oldest first, for the cap
  std::mutex workers_mutex;
  std::list<std::unique_ptr<ProcessWorker>> workers;

  // Signals all children before joining any watcher, so they wind down side by side. The joins are
  // needed because the watchers use a raw pointer to this state. Watchers never take
  // workers_mutex, so joining under it cannot deadlock.
  ~State() {
    std::lock_guard lock(workers_mutex);
    for (auto& worker : workers) {
      worker->kill.request_stop();
    }
    for (auto& worker : workers) {
      if (worker->thread.joinable()) {
        worker->thread.join();
      }
    }
  }

  void watch(std::string id, platform::process::Process process, std::shared_ptr<ProcessSession::Buffers> buffers,
             std::shared_ptr<ProcessSession::Control> control);
  void finish(const std::string& id, const std::shared_ptr<ProcessSession::Control>& control,
              std::optional<std::int32_t> exit_code);
};

ProcessSession::ProcessSession(std::string id, std::string command, std::uint32_t pid, std::shared_ptr<Buffers> buffers,
                               std::shared_ptr<Control> control, std::optional<std::int32_t> exit_code, bool exited)
    : id_(std::move(id)),
      command_(std::move(command)),
      pid_(pid),
      buffers_(std::move(buffers)),
      control_(std::move(control)),
      exit_code_(exit_code),
      exited_(exited) {}

// The last reference to a running record stops its process: a session nobody can reach must not run on.
ProcessSession::~ProcessSession() {
  // Finished records have no control, so dropping one touches no process. For a running one this
  // only signals; the watcher thread does the killing.
  if (control_) {
    control_->input.close();
    control_->kill.request_stop();
  }
}

std::string ProcessSession::read_output() const {
  std::lock_guard lock(buffers_->output_mutex);
  const std::string& output = buffers_->output;
  // Between trims the buffer may be longer than the cap, so the copy is cut here as well.
  return output.substr(process_tail_start(output, kOutputCap, true));
}

// The running and finished records share these buffers, so bytes taken through one are gone for
// the other. The streams are taken under separate locks, so the two halves may come from slightly
// different moments.
std::pair<std::string, std::string> ProcessSession::take_output() const {
  std::pair<std::string, std::string> taken;
  {
    std::lock_guard lock(buffers_->stdout_mutex);
    taken.first = std::move(buffers_->out);
    // A moved-from string has an unspecified value, so it is emptied before a pump appends again.
    buffers_->out.clear();
  }
  {
    std::lock_guard lock(buffers_->stderr_mutex);
    taken.second = std::move(buffers_->err);
    buffers_->err.clear();
  }
  // Trimming happens outside the locks so that the pumps are not held up by it.
  taken.first.erase(0, process_tail_start(taken.first, kRawStreamCap, false));
  taken.second.erase(0, process_tail_start(taken.second, kRawStreamCap, false));
  return taken;
}

ProcessManager::ProcessManager() : state_(std::make_shared<State>()) {}

std::expected<std::string, std::string> ProcessManager::spawn(const std::string& command,
                                                              const std::optional<std::string>& cwd) {
  auto [program, args] = shell_command();
  // The command goes in as one argument, so the shell does all parsing of quotes, pipes and
  // variables.
  args.push_back(command);
  platform::process::Command spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  if (cwd) {
    spec.cwd = std::filesystem::path(*cwd);
  }
  spec.env = sanitized_env_entries();
  spec.stdin_mode = platform::process::Stdio::Pipe;
  spec.stdout_mode = platform::process::Stdio::Pipe;
  spec.stderr_mode = platform::process::Stdio::Pipe;
  auto process = platform::process::Process::spawn(spec);
  if (!process) {
    return std::unexpected("failed to spawn: " + process_spawn_reason(process.error().text));
  }
  const int pid = process->pid();
  std::string id = "bg-" + common::random::uuid_v4().substr(0, 8);

  auto buffers = std::make_shared<ProcessSession::Buffers>();
  auto control = std::make_shared<ProcessSession::Control>();
  auto worker = std::make_unique<ProcessWorker>();
  // Copies of a stop source share one state, so ~State, kill and the record's destructor all reach
  // the same watcher.
  worker->kill = control->kill;
  auto record = std::make_shared<ProcessSession>(id, command, pid > 0 ? static_cast<std::uint32_t>(pid) : 0, buffers,
                                                 control, std::nullopt, false);
  // Eight hex digits can repeat. An older running record with the same id leaves the table here
  // and is dropped after the lock is released; if nobody else holds it, its destructor stops its
  // child.
  std::shared_ptr<ProcessSession> replaced;
  {
    std::lock_guard lock(state_->running_mutex);
    auto& slot = state_->running[id];
    replaced = std::move(slot);
    slot = std::move(record);
  }
  replaced.reset();

  std::lock_guard lock(state_->workers_mutex);
  // A watcher cannot join itself, so it only sets done and the next spawn joins and removes it;
  // otherwise ended threads would pile up.
  for (auto it = state_->workers.begin(); it != state_->workers.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = state_->workers.erase(it);
    } else {
      ++it;
    }
  }
  ProcessWorker* raw_worker = worker.get();
  State* state = state_.get();  // the state joins this thread before it goes away
  worker->thread = std::jthread([state, raw_worker, id, process = std::move(*process), buffers, control]() mutable {
    state->watch(id, std::move(process), std::move(buffers), std::move(control));
    raw_worker->done.store(true);
  });
  state_->workers.push_back(std::move(worker));
  return id;
}

// Runs on the session's own thread. The pumps and the writer use process, buffers and control by
// reference, which holds because the jthreads are locals and are joined before the parameters are
// destroyed.
void ProcessManager::State::watch(std::string id, platform::process::Process process,
                                  std::shared_ptr<ProcessSession::Buffers> buffers,
                                  std::shared_ptr<ProcessSession::Control> control) {
  const std::stop_token kill = control->kill.get_token();
  std::jthread out_pump([&] { process_pump(process, ProcessStream::Out, *buffers, kill); });
  std::jthread err_pump([&] { process_pump(process, ProcessStream::Err, *buffers, kill); });
  std::jthread writer([&](std::stop_token writer_stop) {
    for (;;) {
      auto message = control->input.receive(writer_stop);
      if (!message) {
        break;
      }
      (void)process.write_stdin(*message, writer_stop);  // a child that stopped reading only loses its input
    }
    // Closing the channel makes later writes fail instead of queuing data nobody will read;
    // closing the pipe gives the child end of file.
    control->input.close();
    process.close_stdin();
  });

  auto status = process.wait(std::nullopt, kill);
  // Only a stop takes this branch. Any other wait error falls through, and the session finishes
  // without an exit code.
  if (!status && status.error().kind == platform::process::Error::Kind::Stopped) {
    process.kill();
    VLOG_DEBUG(kProcessLog, "background process killed", {{"session", id}});
    writer.request_stop();
    return;  // the pumps see the same stop; the killing side already removed the session
  }
  std::optional<std::int32_t> exit_code;
  if (status) {
    if (status->code) {
      exit_code = static_cast<std::int32_t>(*status->code);
    } else if (status->signal) {
      // A child ended by signal 9 reports 128 + 9 = 137, as a shell would.
      exit_code = 128 + *status->signal;
    }
  }
  VLOG_DEBUG(kProcessLog, "background process exited",
             {{"session", id}, {"exit_code", exit_code ? "Some(" + std::to_string(*exit_code) + ")" : "None"}});
  // Both streams must be drained before finish, or a session could show as exited with its last
  // output missing. A descendant that still holds the pipes keeps the session in the running table
  // until it lets go or the session is killed.
  out_pump.join();
  err_pump.join();
  // A join alone does not request a stop, so without this line it could wait forever on an open,
  // empty channel.
  writer.request_stop();
  writer.join();
  finish(id, control, exit_code);
}

void ProcessManager::State::finish(const std::string& id, const std::shared_ptr<ProcessSession::Control>& control,
                                   std::optional<std::int32_t> exit_code) {
  // Declared outside the locked block so that the old records, and any buffers they free, are
  // destroyed after both locks are released.
  std::shared_ptr<ProcessSession> removed;
  std::shared_ptr<ProcessSession> evicted;
  {
    std::lock_guard running_lock(running_mutex);
    const auto it = running.find(id);
    // Comparing the control tells this session from a newer one that was given the same id and
    // must stay in the running table.
    if (it == running.end() || it->second->control_ != control) {
      return;  // killed (or replaced) meanwhile
    }
    removed = std::move(it->second);
    running.erase(it);
    // Callers may hold the old record, which never changes, so they must call get again to see the
    // exit code.
    auto finished_record = std::make_shared<ProcessSession>(removed->id_, removed->command_, removed->pid_,
                                                            removed->buffers_, nullptr, exit_code, true);
    std::lock_guard finished_lock(finished_mutex);
    // A repeated id moves to the newest place, so finished_order lists each key of finished
    // exactly once.
    if (finished.contains(id)) {
      std::erase(finished_order, id);
    }
    finished[id] = std::move(finished_record);
    finished_order.push_back(id);
    // Each call adds at most one entry, so removing one is enough: the 65th session pushes out the
    // oldest.
    if (finished_order.size() > ProcessManager::kFinishedCap) {
      const auto oldest = finished.find(finished_order.front());
      evicted = std::move(oldest->second);
      finished.erase(oldest);
      finished_order.pop_front();
    }
  }
}

// Looks in the tables in the order in which sessions move through them, so one that ends between
// the two lookups is still found.
std::shared_ptr<ProcessSession> ProcessManager::get(const std::string& id) const {
  {
    std::lock_guard lock(state_->running_mutex);
    if (const auto it = state_->running.find(id); it != state_->running.end()) {
      return it->second;
    }
  }
  std::lock_guard lock(state_->finished_mutex);
  const auto it = state_->finished.find(id);
  return it == state_->finished.end() ? nullptr : it->second;
}

// The records come in hash table order, not in order of start, and stay valid after the lock is
// released.
std::vector<std::shared_ptr<ProcessSession>> ProcessManager::list_running() const {
  std::lock_guard lock(state_->running_mutex);
  std::vector<std::shared_ptr<ProcessSession>> out;
  for (const auto& entry : state_->running) {
    out.push_back(entry.second);
  }
  return out;
}

std::vector<std::shared_ptr<ProcessSession>> ProcessManager::list_finished() const {
  std::lock_guard lock(state_->finished_mutex);
  std::vector<std::shared_ptr<ProcessSession>> out;
  for (const auto& entry : state_->finished) {
    out.push_back(entry.second);
  }
  return out;
}

std::expected<void, std::string> ProcessManager::write(const std::string& id, std::string data, std::stop_token stop) {
  // Only the control is copied out under the lock, because send may wait on a full channel and
  // would otherwise block lookups and kills.
  std::shared_ptr<ProcessSession::Control> control;
  {
    std::lock_guard lock(state_->running_mutex);
    const auto it = state_->running.find(id);
    if (it == state_->running.end()) {
      return std::unexpected("session not found: " + id);
    }
    control = it->second->control_;
  }
  if (!control) {
    return std::unexpected(std::string("session stdin closed"));
  }
  // Success means the data is queued, not that the child has read it.
  auto sent = control->input.send(std::move(data), std::move(stop));
  if (!sent) {
    return std::unexpected(std::string(sent.error().reason == common::SendError::Closed ? "write error: channel closed"
                                                                                        : "write error: cancelled"));
  }
  return {};
}

std::expected<void, std::string> ProcessManager::kill(const std::string& id) {
  std::shared_ptr<ProcessSession> removed;
  {
    std::lock_guard lock(state_->running_mutex);
    const auto it = state_->running.find(id);
    if (it == state_->running.end()) {
      return std::unexpected("session not found: " + id);
    }
    removed = std::move(it->second);
    // The record goes before the stop is signalled, under the lock finish needs, so the watcher
    // cannot move a killed session to the finished table. The call does not wait for the child to
    // end.
    state_->running.erase(it);
    // Stop now, even while callers still hold the record.
    removed->control_->input.close();
    removed->control_->kill.request_stop();
  }
  return {};
}

}  // namespace vexo::tools
