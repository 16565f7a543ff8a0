#include "ai/providers/cli_process.hpp"

#include <array>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "ai/providers/cli_output.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "net/line_reader.hpp"

namespace vexo::ai::providers::cli {

namespace {

constexpr const char* kCliLogTarget = "vexo_ai::providers::cli";
constexpr std::size_t kCliReadBuffer = 8 * 1024;

using platform::process::Process;

// "failed to start <path>: <reason>" from the process layer, reworded to name the command.
std::string run_start_error(const RunRequest& request, const platform::process::Error& error) {
  const std::string prefix = "failed to start " + request.program.string() + ": ";
  std::string reason = error.text.starts_with(prefix) ? error.text.substr(prefix.size()) : error.text;
  return "failed to start " + request.command + ": " + reason;
}

struct RunStopper {
  std::stop_source* source;
  void operator()() const noexcept { source->request_stop(); }
};

// The reader thread of one run. The prompt writer runs beside it and is joined when it ends.
void run_read_output(std::shared_ptr<Process> process, std::jthread writer, std::string command, StreamSender sender,
                     bool thinking, std::stop_source cancel, std::stop_token caller_stop) {
  // Either the caller's stop or a dropped receiver cancels the run: nobody wants the rest of the answer,
  // and a program left running would hold its tools, tokens and pipes for nothing.
  const std::stop_callback on_caller_stop(caller_stop, RunStopper{&cancel});
  const std::stop_callback on_receiver_gone(sender.receiver_gone_token(), RunStopper{&cancel});
  const std::stop_token cancelled = cancel.get_token();
  const std::stop_callback stop_writer(cancelled, [&writer] { writer.request_stop(); });

  std::string stderr_text;
  std::jthread stderr_task([&process, &stderr_text, cancelled] { stderr_text = collect_stderr(*process, cancelled); });

  OutputParser parser(thinking);
  net::LineReader lines;
  std::vector<StreamEvent> events;
  bool reading = true;
  const std::function<bool(std::string_view)> on_line = [&](std::string_view line) {
    if (!common::text::is_valid_utf8(line)) {
      reading = false;
      return false;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    events.clear();
    reading = parser.handle_line(line, events);
    for (auto& event : events) {
      // A failed send (receiver gone or run cancelled) drops the event; the cancel token ends the loop.
      sender.send(std::move(event), cancelled);
    }
    return reading && !cancelled.stop_requested();
  };

  std::array<char, kCliReadBuffer> buffer{};
  while (reading && !cancelled.stop_requested()) {
    const auto count = process->read_stdout(buffer, cancelled);
    if (!count) break;  // read error or cancelled
    if (*count == 0) {
      lines.finish(on_line);
      break;
    }
    lines.feed(std::string_view(buffer.data(), *count), on_line);
  }
  // Output after a final result line is not parsed, but it is drained so that a program still writing
  // does not block on a full pipe and never exit.
  while (!cancelled.stop_requested()) {
    const auto count = process->read_stdout(buffer, cancelled);
    if (!count || *count == 0) break;
  }

  stderr_task.join();
  // Cancelled before or while waiting: the whole group is ended now.
  std::expected<platform::process::ExitStatus, platform::process::Error> status =
      cancelled.stop_requested() ? process->kill() : process->wait(std::nullopt, cancelled);
  if (!status && status.error().kind == platform::process::Error::Kind::Stopped) status = process->kill();
  VLOG_INFO(kCliLogTarget, "CLI command finished", {{"command", command}, {"status", describe_exit(status)}});

  if (auto error = exit_error_text(command, status, stderr_text)) {
    sender.send(StreamEvent::error_event(std::move(*error)));
  }
  sender.send(StreamEvent::done());
  // The program has ended; a writer still blocked on a pipe that some leftover child holds gives up.
  writer.request_stop();
}

}  // namespace

std::string collect_stderr(Process& process, std::stop_token stop) {
  std::string text;
  std::array<char, kCliReadBuffer> buffer{};
  while (true) {
    const auto count = process.read_stderr(buffer, stop);
    if (!count) return {};
    if (*count == 0) break;
    text.append(buffer.data(), *count);
  }
  if (!common::text::is_valid_utf8(text)) return {};
  return std::string(common::text::trim(text));
}

std::expected<StreamReceiver, ProviderError> start_run(RunRequest request, std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected(ProviderError::request("request cancelled"));
  // Only the path that detection resolved is started: a bare name would be looked up again on a PATH that
  // may have changed since.
  if (!request.program.is_absolute()) {
    return std::unexpected(
        ProviderError::request("failed to start " + request.command + ": program path is not absolute"));
  }

  platform::process::Command command;
  command.program = request.program.string();
  command.args = std::move(request.args);
  command.stdin_mode = platform::process::Stdio::Pipe;
  command.stdout_mode = platform::process::Stdio::Pipe;
  command.stderr_mode = platform::process::Stdio::Pipe;
  auto spawned = Process::spawn(command);
  if (!spawned) return std::unexpected(ProviderError::request(run_start_error(request, spawned.error())));
  VLOG_INFO(kCliLogTarget, "CLI process started", {{"command", request.command}});
  auto process = std::make_shared<Process>(std::move(*spawned));

  const std::string name = request.command;
  try {
    // The prompt goes in while the output is read, so a program that answers before it has read all of its
    // input never blocks the writer. Write errors (the program did not read) are of no interest.
    std::jthread writer([process, prompt = std::move(request.prompt)](std::stop_token writer_stop) {
      [[maybe_unused]] const auto written = process->write_stdin(prompt, writer_stop);
      process->close_stdin();
    });
    auto [sender, receiver] = stream_channel();
    std::thread(run_read_output, process, std::move(writer), std::move(request.command), std::move(sender),
                request.thinking, std::stop_source(), std::move(stop))
        .detach();
    return std::move(receiver);
  } catch (const std::system_error& error) {
    // A thread could not be started: the writer is stopped and joined, and the last process handle kills
    // the program.
    return std::unexpected(ProviderError::request("failed to start " + name + ": " + error.what()));
  }
}

}  // namespace vexo::ai::providers::cli
