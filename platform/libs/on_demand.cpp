/*
 * Resolves names in shared libraries opened on demand: symbol picks the library's slot, opens it
 * at the first request, and looks each name up through the kept handle.
 */
#include "platform/libs/on_demand.h"

#include <dlfcn.h>

#include <mutex>

namespace qx::libs {

namespace {

struct Slot {
  const char* file;
  std::once_flag once;
  // Not closed anywhere here, so addresses already handed out stay valid.
  void* handle = nullptr;
  // Written only inside the once call; later requests get the same reason.
  std::string error;
};

Slot& slot(Lib lib) {
  static Slot png{QX_LIBPNG_SONAME, {}, nullptr, {}};
  static Slot zlib{QX_LIBZ_SONAME, {}, nullptr, {}};
  static Slot tinfo{QX_LIBTINFO_SONAME, {}, nullptr, {}};
  switch (lib) {
    case Lib::Png: return png;
    case Lib::Zlib: return zlib;
    case Lib::Tinfo: return tinfo;
  }
  return png;
}

} // namespace

void* symbol(Lib lib, const char* name, std::string* error) {
  Slot& s = slot(lib);
  // Once, whatever thread asks first; a library that cannot be opened is
  // not looked for again.
  std::call_once(s.once, [&s] {
    s.handle = ::dlopen(s.file, RTLD_NOW | RTLD_LOCAL);
    if (s.handle == nullptr) {
      const char* why = ::dlerror();
      s.error = why ? why : std::string(s.file) + ": cannot be opened";
    }
  });
  if (s.handle == nullptr) {
    if (error) *error = s.error;
    return nullptr;
  }
  ::dlerror();
  // The dlerror call just before drops any older message, so one read below belongs to this
  // lookup.
  void* p = ::dlsym(s.handle, name);
  if (p == nullptr && error) {
    const char* why = ::dlerror();
    *error = why ? why : std::string(s.file) + ": no " + name;
  }
  return p;
}

} // namespace qx::libs
