// Libraries only some of the work needs: PNG for screens written to files,
// zlib for gzip-compressed console fonts, terminfo for a terminal's
// capabilities. Each is opened the first time that work comes, not at every
// start: mapping and relocating one costs a program about 0.1 ms, and most
// runs (a command in a pipe, a program whose session holds the font) need
// none of them.
#pragma once

#include <string>

namespace qx::libs {

enum class Lib { Png, Zlib, Tinfo };

// The address of name in the library, opened on first use; nullptr when the
// library or the name cannot be had (the reason in error when given).
void* symbol(Lib lib, const char* name, std::string* error = nullptr);

// A function of the library by its own declaration:
//   auto* open = libs::function<decltype(gzopen)>(Lib::Zlib, "gzopen");
template <class F>
F* function(Lib lib, const char* name, std::string* error = nullptr) {
  return reinterpret_cast<F*>(symbol(lib, name, error));
}

} // namespace qx::libs
