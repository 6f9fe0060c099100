/*
 * Looks at the first argument alone and either answers it or hands control back with -1. Help and
 * version text go to stdout, a refusal to stderr, and the caller ends with any status of 0 or
 * more.
 */
#include "platform/cli/options.h"

#include <cstdio>
#include <string>

#ifndef QX_VERSION
#error "QX_VERSION is set by the build"
#endif

namespace qx::cli {

std::string_view version() { return QX_VERSION; }

int host_options(int argc, char** argv, const Program& p) {
  // Only the first argument can be a host option: a later "--x" is data (a
  // DOS command line may well hold one).
  if (argc < 2 || !argv[1]) return -1;
  const std::string_view first = argv[1];
  // A bare "--" passes this test too and is refused below as unknown.
  if (first.substr(0, 2) != "--") return -1;
  auto usage = [&](std::FILE* to) {
    // The views carry no promise of a closing zero, hence the explicit lengths.
    std::fprintf(to, "usage: %.*s %.*s\n", static_cast<int>(p.name.size()), p.name.data(),
                 static_cast<int>(p.usage.size()), p.usage.data());
  };
  if (first == "--help") {
    usage(stdout);
    std::fwrite(p.help.data(), 1, p.help.size(), stdout);
    // Output is buffered, so a failed write may only show at the flush; it then gives status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (first == "--version") {
    std::printf("%.*s %.*s\n", static_cast<int>(p.name.size()), p.name.data(), static_cast<int>(version().size()),
                version().data());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::string shown(first.substr(0, 40));
  std::fprintf(stderr, "%.*s: unknown option '%s'\n", static_cast<int>(p.name.size()), p.name.data(), shown.c_str());
  usage(stderr);
  std::fprintf(stderr, "Try '%.*s --help' for more.\n", static_cast<int>(p.name.size()), p.name.data());
  return 2;
}

} // namespace qx::cli
