#pragma once
// System libraries that not every process uses (secret store, screen capture, HTTP client, package reader),
// opened on first use instead of at start, so that a process pays for loading only what it uses.
#include <optional>

namespace vexo::platform::system_library {

// The library of that soname, opened for the rest of the process (libraries such as GLib cannot be unloaded
// safely); nullptr when it is not installed.
void* open(const char* soname);

// The address of a symbol of an opened library (or of a library it depends on); nullptr when there is none.
void* symbol(void* library, const char* name);

// Points `function` at the named function; false when the library lacks it.
template <class Function>
bool resolve(void* library, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(symbol(library, name));
  return function != nullptr;
}

// The table of a library's functions that `Fill` resolves, made on the first call and kept for the process;
// nullptr when the library of that soname or one of its functions is missing (or `Fill` refuses it).
template <class Table, bool (*Fill)(void* library, Table& table)>
const Table* table(const char* soname) {
  static const std::optional<Table> loaded = [soname]() -> std::optional<Table> {
    Table filled{};
    void* library = open(soname);
    if (library == nullptr || !Fill(library, filled)) return std::nullopt;
    return filled;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace vexo::platform::system_library
