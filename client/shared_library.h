// Libraries loaded when first needed rather than at every process start: a
// CGI pays for each library it maps on every request.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>
#include <string_view>

namespace vantry {

struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// Loads the library `file` (`what` names it in messages, `package` is the
// Debian package that brings it). It stays mapped until the process ends:
// unloading a library and its dependencies before then crashed the leak
// checker's scan. Null, with the reason in `error`, when it cannot be loaded.
inline LibraryHandle loadLibrary(const char* file, std::string_view what, std::string_view package,
                                 std::string& error) {
  LibraryHandle handle(dlopen(file, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE));
  if (!handle) {
    const char* why = dlerror();
    error = "Cannot load " + std::string(what) + " " + file + " (" +
            (why ? why : "unknown reason") + "); install the " + std::string(package) + " package";
  }
  return handle;
}

// Sets `function` to the function `name` of the library; false, with
// "`what` has no `name`" in `error`, when it has none.
template <typename Function>
bool lookUp(void* handle, const char* name, Function& function, std::string_view what,
            std::string& error) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  if (!function) error = std::string(what) + " has no " + name;
  return function != nullptr;
}

}  // namespace vantry
