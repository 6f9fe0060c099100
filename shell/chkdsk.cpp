// CHKDSK: the disk report of a drive: space, what directories and files
// occupy, allocation units. On a disk image it checks the file system first
// (lost chains, cross-links, sizes, invalid clusters) and with /F mends it; a
// host directory has no allocation table of its own, so there /F changes
// nothing.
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
constexpr int kExitBroken = 3;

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

// What CHKDSK says of a finding, in DOS's words.
void say(const dos::DiskFinding& f) {
  using Kind = dos::DiskFinding::Kind;
  switch (f.kind) {
    case Kind::cross_linked:
      out_line(format("%s is cross linked on allocation unit %u", f.path.c_str(), static_cast<unsigned>(f.cluster)));
      return;
    case Kind::fats_differ:
      out_line("The copies of the file allocation table differ");
      return;
    default: break;
  }
  out_line(f.path);
  switch (f.kind) {
    case Kind::size_adjusted: out_line("   Allocation error, size adjusted."); break;
    case Kind::invalid_cluster: out_line("   Invalid allocation unit, file truncated."); break;
    case Kind::first_cluster_invalid: out_line("   First allocation unit is invalid, entry truncated."); break;
    case Kind::bad_directory: out_line("   Invalid sub-directory entry."); break;
    case Kind::bad_dot_entries: out_line("   Invalid current or parent directory entry."); break;
    default: break;
  }
}

// Left: the repair is done, but the last check still finds what it could
// not mend (it has been named).
enum class Checked { Fine, Stop, Failed, Left };

// /F repairs in rounds, each checked again, as long as a round mends
// something: a round can leave what only the next can mend (the clusters it
// frees at its end give the next room to grow a directory). The bound keeps
// a repair that makes no headway from going round for ever.
constexpr int kRepairRounds = 5;

bool same_finding(const dos::DiskFinding& a, const dos::DiskFinding& b) {
  return a.kind == b.kind && a.path == b.path && a.cluster == b.cluster;
}

// Whether a check finds the disk as the one before found it.
bool same_check(const dos::DiskCheck& a, const dos::DiskCheck& b) {
  return a.lost_chains == b.lost_chains && a.lost_clusters == b.lost_clusters && a.free_clusters == b.free_clusters &&
         std::equal(a.findings.begin(), a.findings.end(), b.findings.begin(), b.findings.end(), same_finding);
}

void say_lost(const dos::DiskCheck& c) {
  out_line(format("%10u lost allocation units found in %u chains.", static_cast<unsigned>(c.lost_clusters),
                  static_cast<unsigned>(c.lost_chains)));
}

// The check of a disk image and, with /F, its repair: the findings are
// shown, lost chains asked about, and what is mended written only with /F.
// c holds the figures of the disk as it is afterwards.
Checked check_and_mend(int drive, bool fix, dos::DiskCheck& c, std::vector<Figure>& recovered) {
  char letter = static_cast<char>('A' + drive - 1);
  if (!c.errors()) return Checked::Fine;
  if (!fix) {
    out_line("Errors found, F parameter not specified");
    out_line("Corrections will not be written to disk");
  }
  for (const dos::DiskFinding& f : c.findings) say(f);
  bool convert = false;
  const std::uint64_t lost_bytes = std::uint64_t(c.lost_clusters) * c.cluster_bytes;
  if (c.lost_chains) {
    say_lost(c);
    int yes = ask_yes_no("Convert lost chains to files (Y/N)?");
    if (yes == 0) return Checked::Stop; // broken off: nothing written
    convert = yes == 'Y';
    if (!fix) {
      if (convert) {
        recovered.push_back({lost_bytes, format("bytes would be in %u recovered files", static_cast<unsigned>(c.lost_chains))});
      } else {
        out_line(format("%10llu bytes disk space would be freed.", static_cast<unsigned long long>(lost_bytes)));
      }
    }
  }
  if (!fix) {
    out_line();
    return Checked::Fine;
  }
  std::vector<dos::DiskFinding> shown = c.findings;
  std::uint64_t freed_clusters = 0;
  std::uint32_t files_made = 0, clusters_recovered = 0, chains_left = 0;
  for (int round = 1;; ++round) {
    dos::DiskRepair r;
    if (int e = dos::repair_disk(drive, c, convert, r)) {
      out_line(disk_error_text(e, std::string(1, letter) + ":", true));
      return Checked::Failed;
    }
    if (!convert) freed_clusters += c.lost_clusters;
    files_made += r.files_made;
    clusters_recovered += r.clusters_recovered;
    chains_left = r.chains_left;
    // The disk as the repair left it.
    dos::DiskCheck after;
    if (int e = dos::check_disk(drive, after)) {
      out_line(disk_error_text(e, std::string(1, letter) + ":", false));
      return Checked::Failed;
    }
    const bool headway = !same_check(after, c);
    c = std::move(after);
    if (!c.errors() || !headway || round == kRepairRounds) break;
    // What this round uncovered, mended by the next with the same answer.
    for (const dos::DiskFinding& f : c.findings) {
      if (std::any_of(shown.begin(), shown.end(), [&](const dos::DiskFinding& g) { return same_finding(f, g); })) continue;
      say(f);
      shown.push_back(f);
    }
    // Chains the root had no room for are no news; others are.
    if (c.lost_chains && !chains_left) say_lost(c);
  }
  if (freed_clusters)
    out_line(format("%10llu bytes disk space freed.", static_cast<unsigned long long>(freed_clusters * c.cluster_bytes)));
  if (files_made) {
    // The files made are reported as recovered, not among the user's.
    recovered.push_back({std::uint64_t(clusters_recovered) * c.cluster_bytes,
                         format("bytes in %u recovered files", static_cast<unsigned>(files_made))});
    c.user_files -= std::min(c.user_files, files_made);
    c.user_clusters -= std::min(c.user_clusters, clusters_recovered);
  }
  out_line();
  if (!c.errors()) return Checked::Fine;
  // Nothing damaged is passed over in silence: what the last check still
  // finds, in the words it was found in.
  out_line("These errors could not be corrected:");
  for (const dos::DiskFinding& f : c.findings) say(f);
  if (c.lost_chains) {
    say_lost(c);
    if (chains_left) out_line(format("%u lost chains left: the root directory is full", static_cast<unsigned>(c.lost_chains)));
  }
  out_line();
  return Checked::Left;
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
  bool fix = false;
  for (const std::string& sw : a.switches) {
    if (sw == "F") {
      fix = true;
      continue;
    }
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
  if (int e = dos::ask_on_error(drive, false, [&] { return dos::drive_status(drive); })) {
    out_line(drive_message(e, letter));
    return kExitError;
  }
  // /F may write; a drive nothing may change is not checked for it at all.
  if (fix && dos::drive_caps(drive).read_only) {
    out_line(disk_error_text(dos::kWriteProtected, std::string(1, letter) + ":", true));
    return kExitError;
  }

  dos::DiskCheck check;
  if (int e = dos::check_disk(drive, check)) {
    out_line(drive_message(e, letter));
    return kExitError;
  }
  if (std::string label = label_of(drive); !label.empty()) {
    // With the date and time its entry was written, as the label's search gives them.
    std::string line = format("Volume %-11s", label.c_str());
    std::uint8_t dta[dos::kDtaBytes] = {};
    std::uint8_t* saved = dos::get_dta();
    dos::set_dta(dta);
    if (dos::find_first(std::string(1, letter) + ":\\*.*", dos::kAttrVolume) == dos::kOk) {
      unsigned time = dta[dos::kDtaTimeOffset] | dta[dos::kDtaTimeOffset + 1] << 8;
      unsigned date = dta[dos::kDtaDateOffset] | dta[dos::kDtaDateOffset + 1] << 8;
      unsigned hour = time >> 11, h12 = hour % 12 == 0 ? 12 : hour % 12;
      line += format(" created %02u-%02u-%04u %u:%02u%c", (date >> 5) & 15, date & 31, 1980 + (date >> 9), h12,
                     (time >> 5) & 63, hour < 12 ? 'a' : 'p');
    }
    dos::set_dta(saved);
    out_line(line);
  }
  if (std::string serial = serial_line(drive); !serial.empty()) out_line(serial);
  if (check.has_fat) out_line();
  std::vector<Figure> recovered;
  bool left = false; // /F left errors it could not mend
  if (check.has_fat) {
    Checked how = check_and_mend(drive, fix, check, recovered);
    if (how == Checked::Stop) return break_requested() ? kExitBroken : kExitError;
    if (how == Checked::Failed) return kExitError;
    left = how == Checked::Left;
  }

  dos::DiskFree f;
  dos::DiskUsage u;
  std::uint64_t unit = 0, bad_bytes = 0;
  if (check.has_fat) {
    // The check's own figures: what the allocation table says.
    unit = check.cluster_bytes;
    f.total_clusters = check.total_clusters;
    f.avail_clusters = check.free_clusters;
    u.dirs = check.directories;
    u.dir_bytes = std::uint64_t(check.directory_clusters) * unit;
    u.hidden = check.hidden_files;
    u.hidden_bytes = std::uint64_t(check.hidden_clusters) * unit;
    u.files = check.user_files;
    u.file_bytes = std::uint64_t(check.user_clusters) * unit;
    bad_bytes = std::uint64_t(check.bad_clusters) * unit;
  } else {
    if (int e = dos::get_disk_free(drive, f)) {
      out_line(drive_message(e, letter));
      return kExitError;
    }
    unit = f.sectors_per_cluster * f.bytes_per_sector;
    if (unit == 0) {
      out_line(std::string("Cannot read the allocation units of drive ") + letter);
      return kExitError;
    }
    if (int e = dos::get_disk_usage(drive, u)) {
      out_line(drive_message(e, letter));
      return kExitError;
    }
  }

  if (verbose) list_tree(std::string(1, letter) + ":\\");
  if (!check.has_fat || verbose) out_line();

  auto count = [](std::uint64_t n, std::string_view what) { return "bytes in " + std::to_string(n) + " " + std::string(what); };
  // A kind of entry the disk has none of gets no line, as DOS prints it.
  std::vector<Figure> report{{f.total_clusters * unit, "bytes total disk space"}};
  if (bad_bytes) report.push_back({bad_bytes, "bytes in bad sectors"});
  if (u.hidden) report.push_back({u.hidden_bytes, count(u.hidden, "hidden files")});
  if (u.dirs) report.push_back({u.dir_bytes, count(u.dirs, "directories")});
  if (u.files) report.push_back({u.file_bytes, count(u.files, "user files")});
  report.insert(report.end(), recovered.begin(), recovered.end());
  report.push_back({f.avail_clusters * unit, "bytes available on disk"});
  report.push_back({0, ""});
  report.push_back({unit, "bytes in each allocation unit"});
  report.push_back({f.total_clusters, "total allocation units on disk"});
  report.push_back({f.avail_clusters, "available allocation units on disk"});
  report.push_back({0, ""});
  report.push_back({kMemoryTotal, "total bytes memory"});
  report.push_back({kMemoryFree, "bytes free"});
  for (const std::string& l : figure_lines(report)) out_line(l);
  return left ? kExitError : kExitOk;
}

} // namespace qx::shell
