#include "shell/desktop_module.hpp"

#include <dlfcn.h>

#include <system_error>

namespace vexo::shell {

std::filesystem::path desktop_module_path() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::path(kDesktopModuleFile);
  return executable.parent_path() / kDesktopModuleFile;
}

std::expected<const VexoDesktopModule*, std::string> load_desktop_module(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::unexpected("desktop module not found: " + path.string());
  }
  // Never closed: its libraries keep threads and callbacks until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return std::unexpected("cannot load the desktop module: " + std::string(reason != nullptr ? reason : "unknown"));
  }
  auto entry = reinterpret_cast<VexoDesktopEntry>(dlsym(handle, VEXO_DESKTOP_ENTRY));
  if (entry == nullptr) return std::unexpected("not a desktop module: " + path.string());
  const VexoDesktopModule* module = entry();
  if (module == nullptr || module->abi_version != VEXO_DESKTOP_ABI_VERSION) {
    return std::unexpected("the desktop module does not match this executable: " + path.string());
  }
  return module;
}

}  // namespace vexo::shell
