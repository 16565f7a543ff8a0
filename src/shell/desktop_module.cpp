#include "shell/desktop_module.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vexo::shell {

namespace {

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

// A sealed in-memory file holding the bytes; its descriptor, or why there is none.
std::expected<int, std::string> sealed_memory_file(std::span<const std::byte> bytes) {
  const int fd = ::memfd_create("vexo-desktop-module", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected("cannot make the desktop module's in-memory file: " + system_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const std::string reason = put < 0 ? system_text(errno) : std::string("nothing written");
      ::close(fd);
      return std::unexpected("cannot write the desktop module's in-memory file: " + reason);
    }
    done += static_cast<std::size_t>(put);
  }
  // Nothing may change the code once it is mapped.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    const std::string reason = system_text(errno);
    ::close(fd);
    return std::unexpected("cannot seal the desktop module's in-memory file: " + reason);
  }
  return fd;
}

}  // namespace

std::expected<const VexoDesktopModule*, std::string> load_desktop_module(std::span<const std::byte> image) {
  if (image.empty()) return std::unexpected(std::string("this executable holds no desktop module"));
  const auto fd = sealed_memory_file(image);
  if (!fd) return std::unexpected(fd.error());
  const std::string path = "/proc/self/fd/" + std::to_string(*fd);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    ::close(*fd);
    return std::unexpected("cannot load the desktop module: " + std::string(reason != nullptr ? reason : "unknown"));
  }
  // A module that is refused has run none of its code beyond its constructors, so it can go again.
  const auto refuse = [&](const std::string& reason) {
    dlclose(handle);
    ::close(*fd);
    return std::unexpected(reason);
  };
  auto entry = reinterpret_cast<VexoDesktopEntry>(dlsym(handle, VEXO_DESKTOP_ENTRY));
  if (entry == nullptr) return refuse("the embedded file is not a desktop module");
  const VexoDesktopModule* module = entry();
  if (module == nullptr || module->abi_version != VEXO_DESKTOP_ABI_VERSION) {
    return refuse("the desktop module does not match this executable");
  }
  // Neither the file nor the module is ever closed once in use: the module's libraries keep threads and
  // callbacks until the process ends.
  return module;
}

}  // namespace vexo::shell
