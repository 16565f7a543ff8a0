/*
 * Wraps dlopen and dlsym; a null library stops before dlsym, which could take it for a global
 * search.
 */
#include "platform/system_library.hpp"

#include <dlfcn.h>

namespace vexo::platform::system_library {

void* open(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }

void* symbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

}  // namespace vexo::platform::system_library
