// libFuzzer target for RESTORE's reading of a backup set: the set comes from
// whatever diskette is in the drive, so its bytes are outside input. The input
// is one set in C:\BACKUP, of either layout; RESTORE takes it into D:.
// Whatever the bytes, the command ends, and nothing is written anywhere but
// below D:'s directory (C: keeps exactly the set).
//
// Input: byte 0 picks the layout (even: CONTROL.001, BACKUP.001 and NAMES.001; odd:
// BACKUPID.@@@ and up to three files beside it); the rest is cut at each
// "\xff\xfe" pair into the files, in that order. The names file's reader is
// also given that part alone, since RESTORE reads it only beside a CONTROL of
// its own run.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "shell/backup_layout.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

fs::path g_base;

void init() {
  char tmpl[] = "/tmp/qx-restore-fuzz-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  g_base = tmpl;
  fs::create_directories(g_base / "c" / "BACKUP");
  fs::create_directories(g_base / "d");
  std::string drives = "C=" + (g_base / "c").string() + ";D=" + (g_base / "d").string();
  ::setenv("QX_DRIVES", drives.c_str(), 1);
  ::unsetenv("QX_DOS_STATE");
  if (!qx::dos::boot("fuzz")) std::abort();
  // What RESTORE says goes nowhere; a question it might ask finds no answer.
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  std::atexit([] { fs::remove_all(g_base); });
}

std::vector<std::string> split(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (i + 1 < size && data[i] == 0xff && data[i + 1] == 0xfe) {
      parts.emplace_back();
      ++i;
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  return parts;
}

// Every host file below the base, as "c/BACKUP/CONTROL.001".
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), g_base).string());
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_base.empty()) init();
  if (size < 1 || size > 64 * 1024) return 0;
  const bool old_layout = data[0] & 1;
  std::vector<std::string> parts = split(data + 1, size - 1);
  const std::vector<std::string> names = old_layout
                                             ? std::vector<std::string>{"BACKUPID.@@@", "REPORT.TXT", "REPORT.@01", "A.DAT"}
                                             : std::vector<std::string>{"CONTROL.001", "BACKUP.001", "NAMES.001"};
  if (!old_layout && parts.size() > 2) {
    const std::string& n = parts[2];
    if (auto f = qx::shell::backup_layout::decode_names(
            std::span(reinterpret_cast<const std::uint8_t*>(n.data()), n.size())))
      for (const auto& r : f->names)
        if (!qx::shell::backup_layout::valid_long_name(r.name) || r.path.empty()) std::abort();
  }
  fs::remove_all(g_base / "c" / "BACKUP");
  fs::remove_all(g_base / "d");
  fs::create_directories(g_base / "c" / "BACKUP");
  fs::create_directories(g_base / "d");
  std::vector<std::string> set;
  for (std::size_t i = 0; i < names.size() && i < parts.size(); ++i) {
    std::ofstream(g_base / "c" / "BACKUP" / names[i], std::ios::binary) << parts[i];
    set.push_back("c/BACKUP/" + names[i]);
  }
  const std::vector<std::string> before = files_below(g_base / "c");

  const std::vector<std::string> args = {"C:", "D:\\*.*", "/S"};
  qx::shell::restore_main(args);

  if (files_below(g_base / "c") != before) {
    std::fprintf(stderr, "RESTORE changed the drive it restored from\n");
    std::abort();
  }
  for (const auto& e : fs::directory_iterator(g_base)) {
    const std::string n = e.path().filename().string();
    if (n != "c" && n != "d") {
      std::fprintf(stderr, "RESTORE wrote outside its target: %s\n", n.c_str());
      std::abort();
    }
  }
  return 0;
}
