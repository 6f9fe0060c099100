// CHKDSK: the disk report of a drive: space, what directories and files
// occupy, allocation units. There is no file allocation table to repair, so
// /F is accepted and changes nothing.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

namespace dos = qx::dos;

constexpr int kExitOk = 0;
constexpr int kExitError = 1;

// One figure line: the number right-aligned in 11 columns (wider ones widen).
void figure(std::uint64_t n, std::string_view text) {
  char num[32];
  std::snprintf(num, sizeof num, "%11llu", static_cast<unsigned long long>(n));
  out_line(std::string(num) + " " + std::string(text));
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.back() != '\\') out += '\\';
  out += name;
  return out;
}

// /V: every directory and the files in it, the directory first; each
// directory once, hidden ones too, as the walk of every command gives them.
void list_tree(const std::string& dir) {
  dos::WalkOptions all;
  all.hidden = true;
  dos::walk_tree(dir, all, [](const dos::WalkDir& d) {
    if (break_requested()) return false;
    out_line("Directory " + d.path);
    for (const dos::DirEntry& e : d.entries)
      if (!(e.attr & (dos::kAttrDirectory | dos::kAttrSystem | dos::kAttrVolume))) out_line("      " + join(d.path, e.name));
    return true;
  });
}

std::string drive_message(int e, char letter) {
  if (e == dos::kInvalidDrive) return dos::error_text(dos::kInvalidDrive);
  if (e == dos::kNotReady) return std::string("Not ready reading drive ") + letter;
  return dos::error_text(e);
}

} // namespace

int chkdsk_main(std::span<const std::string> args) {
  Args a = parse_args(join_args(args));
  bool verbose = false;
  for (const std::string& sw : a.switches) {
    if (sw == "F") continue; // nothing to mend on these drives
    if (sw == "V") {
      verbose = true;
      continue;
    }
    out_line("Invalid switch - /" + sw);
    return kExitError;
  }
  if (a.params.size() > 1) {
    out_line("Too many parameters - " + a.params[1]);
    return kExitError;
  }
  int drive = dos::get_default_drive();
  if (!a.params.empty()) {
    const std::string& p = a.params[0];
    if (p.size() != 2 || p[1] != ':') {
      out_line("Invalid parameter - " + p);
      return kExitError;
    }
    drive = std::isalpha(static_cast<unsigned char>(p[0])) ? std::toupper(static_cast<unsigned char>(p[0])) - 'A' + 1 : 0;
  }
  char letter = drive > 0 ? static_cast<char>('A' + drive - 1) : '?';
  if (drive == 0 || !dos::drive_exists(drive)) {
    out_line(dos::error_text(dos::kInvalidDrive));
    return kExitError;
  }
  if (!dos::drive_ready(drive)) {
    out_line(drive_message(dos::kNotReady, letter));
    return kExitError;
  }

  dos::DiskFree f;
  if (int e = dos::get_disk_free(drive, f)) {
    out_line(drive_message(e, letter));
    return kExitError;
  }
  std::uint64_t unit = f.sectors_per_cluster * f.bytes_per_sector;
  if (unit == 0) {
    out_line(std::string("Cannot read the allocation units of drive ") + letter);
    return kExitError;
  }
  dos::DiskUsage u;
  if (int e = dos::get_disk_usage(drive, u)) {
    out_line(drive_message(e, letter));
    return kExitError;
  }

  std::uint32_t serial = dos::volume_serial(drive);
  char line[64];
  std::snprintf(line, sizeof line, "Volume Serial Number is %04X-%04X", static_cast<unsigned>(serial >> 16),
                static_cast<unsigned>(serial & 0xFFFF));
  out_line(line);
  if (verbose) list_tree(std::string(1, letter) + ":\\");
  out_line();

  auto count = [](std::uint64_t n, std::string_view what) { return "bytes in " + std::to_string(n) + " " + std::string(what); };
  figure(f.total_clusters * unit, "bytes total disk space");
  if (u.hidden) figure(u.hidden_bytes, count(u.hidden, "hidden files"));
  figure(u.dir_bytes, count(u.dirs, "directories"));
  figure(u.file_bytes, count(u.files, "user files"));
  figure(f.avail_clusters * unit, "bytes available on disk");
  out_line();
  figure(unit, "bytes in each allocation unit");
  figure(f.total_clusters, "total allocation units on disk");
  figure(f.avail_clusters, "available allocation units on disk");
  return kExitOk;
}

} // namespace qx::shell
