// A stand-in app process for the app package tests. It reads "stub_mode" (else "ui/stub_mode", which a package
// can carry) from its working directory, lines of key=value: socket_after_ms (when to create the file named by
// VEXO_APP_SOCK; -1 never, default 0), exit_after_ms (when to exit with code 0; -1 never, the default) and
// ignore_sigterm (1: SIGTERM is ignored). It first writes its whole environment, one NAME=value per line, to "env.txt"
// in its working directory.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

extern char** environ;

int main() {
  std::map<std::string, long> mode = {{"socket_after_ms", 0}, {"exit_after_ms", -1}, {"ignore_sigterm", 0}};
  std::ifstream mode_file("stub_mode");
  if (!mode_file) mode_file.open("ui/stub_mode");
  for (std::string line; std::getline(mode_file, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) mode[line.substr(0, eq)] = std::strtol(line.c_str() + eq + 1, nullptr, 10);
  }
  if (mode["ignore_sigterm"] == 1) std::signal(SIGTERM, SIG_IGN);
  {
    std::ofstream env("env.txt", std::ios::trunc);
    for (char** entry = environ; *entry != nullptr; ++entry) env << *entry << '\n';
  }
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  bool socket_made = false;
  const char* socket_path = std::getenv("VEXO_APP_SOCK");
  while (true) {
    if (!socket_made && socket_path != nullptr && mode["socket_after_ms"] >= 0 &&
        elapsed_ms() >= mode["socket_after_ms"]) {
      const int fd = ::open(socket_path, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
      socket_made = true;
    }
    if (mode["exit_after_ms"] >= 0 && elapsed_ms() >= mode["exit_after_ms"]) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
