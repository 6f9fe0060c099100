// CHKDSK: the disk report of a drive: space, what directories and files
// occupy, allocation units. There is no file allocation table to repair, so
// /F is accepted and changes nothing.
#include <algorithm>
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

// What CHKDSK reports of conventional memory. The machine has the full 640K
// of its day; free is what DOS 5 loaded high, its buffers and the resident
// part of COMMAND.COM leave (24K below the total).
constexpr std::uint64_t kMemoryTotal = 655360;
constexpr std::uint64_t kMemoryFree = kMemoryTotal - 24576;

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
  return disk_error_text(e, std::string(1, letter) + ":", false);
}

} // namespace

std::vector<std::string> figure_lines(std::span<const Figure> figures) {
  int width = 11;
  for (const Figure& f : figures)
    if (!f.text.empty()) width = std::max(width, static_cast<int>(std::to_string(f.n).size()));
  std::vector<std::string> lines;
  for (const Figure& f : figures) {
    if (f.text.empty()) {
      lines.emplace_back();
      continue;
    }
    char num[32];
    std::snprintf(num, sizeof num, "%*llu", width, static_cast<unsigned long long>(f.n));
    lines.push_back(std::string(num) + " " + f.text);
  }
  return lines;
}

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

  if (std::string label = label_of(drive); !label.empty()) out_line("Volume " + label);
  if (std::string serial = serial_line(drive); !serial.empty()) out_line(serial);
  if (verbose) list_tree(std::string(1, letter) + ":\\");
  out_line();

  auto count = [](std::uint64_t n, std::string_view what) { return "bytes in " + std::to_string(n) + " " + std::string(what); };
  // A kind of entry the disk has none of gets no line, as DOS prints it.
  std::vector<Figure> report{{f.total_clusters * unit, "bytes total disk space"}};
  if (u.hidden) report.push_back({u.hidden_bytes, count(u.hidden, "hidden files")});
  if (u.dirs) report.push_back({u.dir_bytes, count(u.dirs, "directories")});
  if (u.files) report.push_back({u.file_bytes, count(u.files, "user files")});
  report.push_back({f.avail_clusters * unit, "bytes available on disk"});
  report.push_back({0, ""});
  report.push_back({unit, "bytes in each allocation unit"});
  report.push_back({f.total_clusters, "total allocation units on disk"});
  report.push_back({f.avail_clusters, "available allocation units on disk"});
  report.push_back({0, ""});
  report.push_back({kMemoryTotal, "total bytes memory"});
  report.push_back({kMemoryFree, "bytes free"});
  for (const std::string& l : figure_lines(report)) out_line(l);
  return kExitOk;
}

} // namespace qx::shell
