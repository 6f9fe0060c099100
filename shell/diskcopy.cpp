// DISKCOPY: every sector of one image diskette onto another of the same
// format, with DOS's prompts and report. With one drive the whole source is
// read first, so that the target can be put in its place. Where either
// diskette is kept as a host directory, which has no sectors, the target
// becomes a file-for-file copy instead: formatted (or emptied) first, then
// every directory and file with its attributes, date and time.
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "shell/prompt.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

namespace dos = qx::dos;

// Errorlevels as DISKCOPY sets them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // a copy was not made
constexpr int kExitBroken = 2;
constexpr int kExitError = 4;  // the command line or the drives

constexpr std::string_view kIncompatible = "Drive types or diskette types not compatible";

// Damaged: copied, but sectors of the source could not be read.
enum class Outcome { Done, Damaged, Failed, Broken };

// The files of a diskette, read whole.
struct Tree {
  const dos::DisketteFormat* format = nullptr;
  std::optional<dos::FileId> dir_root; // the host directory it came from
  std::string label;
  struct Item {
    std::string path;     // below the root, "SUB\\FILE.TXT"
    dos::DirEntry entry;
    std::vector<char> data;
  };
  std::vector<Item> items; // each directory before what it holds
};

std::string root_of(int drive) { return std::string(1, static_cast<char>('A' + drive - 1)) + ":\\"; }

int read_tree(int drive, Tree& out) {
  out = Tree{};
  out.format = dos::drive_format(drive);
  if (int e = dos::drive_status(drive)) return e;
  if (!out.format) return dos::kUnknownMedia;
  out.label = label_of(drive);
  std::string root = root_of(drive);
  if (dos::FileId id; !dos::drive_caps(drive).has_sectors && dos::file_id(root, id) == dos::kOk) out.dir_root = id;
  int failed = dos::kOk;
  dos::WalkOptions o;
  o.hidden = true;
  int e = dos::walk_tree(root, o, [&](dos::WalkDir& d) {
    if (d.error) {
      failed = d.error;
      return false;
    }
    std::string below = d.path.size() > root.size() ? d.path.substr(root.size()) + "\\" : std::string{};
    for (const dos::DirEntry& en : d.entries) {
      if (en.name == "." || en.name == ".." || (en.attr & dos::kAttrVolume)) continue;
      Tree::Item item{below + en.name, en, {}};
      if (!(en.attr & dos::kAttrDirectory)) {
        dos::File f;
        if (int fe = dos::open_file(root + item.path, f)) {
          failed = fe;
          return false;
        }
        item.data.resize(f.size());
        std::size_t got = 0, done = 0;
        while (done < item.data.size()) {
          if (int re = f.read(std::span<char>(item.data).subspan(done), got)) {
            failed = re;
            return false;
          }
          if (got == 0) break;
          done += got;
        }
        if (done != item.data.size()) {
          failed = dos::kReadFault; // it changed while it was read
          return false;
        }
      }
      out.items.push_back(std::move(item));
    }
    return true;
  });
  return e ? e : failed;
}

// Formats (or empties) the target and puts every file of the tree on it.
int write_tree(int drive, const Tree& t) {
  const dos::DisketteFormat* f = dos::drive_format(drive);
  if (!dos::drive_ready(drive) && !f) return dos::kNotReady;
  if (!f || f->name != t.format->name) return dos::kInvalidParameter;
  if (dos::FileId id; t.dir_root && !dos::drive_caps(drive).has_sectors && dos::file_id(root_of(drive), id) == dos::kOk &&
                      id == *t.dir_root)
    return dos::kAccessDenied;
  dos::FormatRequest r;
  if (dos::medium_keeps_label(drive)) r.label = t.label;
  if (int e = dos::check_format(drive, *f, r)) return e;
  dos::FormatReport rep;
  if (int e = dos::format_drive(drive, *f, r, rep)) return e;
  std::string root = root_of(drive);
  for (const Tree::Item& it : t.items) {
    std::string path = root + it.path;
    if (it.entry.attr & dos::kAttrDirectory) {
      if (int e = dos::make_directory(path)) return e;
    } else {
      dos::File out;
      if (int e = dos::create_file(path, out)) return e;
      if (int e = out.write(it.data)) return e;
      if (int e = out.set_mtime(it.entry.mtime)) return e;
      if (int e = out.commit()) return e;
    }
    unsigned attr = it.entry.attr & (dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive);
    if (attr != ((it.entry.attr & dos::kAttrDirectory) ? 0u : unsigned(dos::kAttrArchive)))
      if (int e = dos::set_file_attributes(path, attr)) return e;
  }
  return dos::kOk;
}

std::string insert_line(const char* which, char letter) {
  return format("Insert %s diskette in drive %c:", which, letter) + std::string(kLineEnd);
}

// drive: the one the prompt asks for (0 when it asks for two).
Outcome wait(std::string text, int drive) {
  Answer r = diskette_prompt(text, WaitFor::AnyKey, drive);
  if (r == Answer::Broken) return Outcome::Broken;
  if (r == Answer::Ended) return Outcome::Failed;
  out_line();
  return Outcome::Done;
}

std::string read_refusal(int e, char letter) {
  switch (e) {
    case dos::kUnknownMedia: return "SOURCE diskette bad or incompatible";
    case dos::kInvalidParameter: return std::string(kIncompatible); // a diskette kept as a host directory
    default: return disk_error_text(e, std::string(1, letter) + ":", false);
  }
}

std::string write_refusal(int e, char letter) {
  switch (e) {
    case dos::kInvalidParameter: return std::string(kIncompatible);
    case dos::kAccessDenied: return "TARGET diskette is the SOURCE diskette itself";
    case dos::kUnknownMedia: return "TARGET diskette bad or incompatible";
    default: return disk_error_text(e, std::string(1, letter) + ":", true);
  }
}

// One copy: the prompts, the read, the write and the report.
Outcome copy_one(int src, int dst, bool first_side_only, bool verify) {
  char s = static_cast<char>('A' + src - 1);
  char t = static_cast<char>('A' + dst - 1);
  bool one_drive = src == dst;
  std::string text = insert_line("SOURCE", s);
  if (!one_drive) text += std::string(kLineEnd) + insert_line("TARGET", t);
  if (Outcome o = wait(text, one_drive ? src : 0); o != Outcome::Done) return o;

  // An image is read sector for sector: onto an image it goes whatever its
  // file system holds, so a damaged diskette is saved before CHKDSK /F mends
  // it. Its files are read only for a target kept as a directory (with one
  // drive that is not known yet), and a diskette that is a directory has
  // nothing but its files.
  dos::DisketteCopy copy;
  int e = dos::read_diskette(src, copy);
  bool sectors = e == dos::kOk;
  Tree tree;
  int tree_error = dos::kOk;
  if (e == dos::kInvalidParameter) e = read_tree(src, tree);
  else if (sectors && (one_drive || !dos::drive_caps(dst).has_sectors)) tree_error = read_tree(src, tree);
  if (!e && !one_drive) e = tree_error;
  if (e) {
    out_line(read_refusal(e, s));
    return Outcome::Failed;
  }
  if (sectors) {
    out_line(format("Copying %u tracks", copy.tracks));
    out_line(format("%u Sectors/Track, %u Side(s)", copy.sectors, first_side_only ? 1u : copy.sides));
    // What could not be read is said track by track; its sectors go over as zeros.
    for (std::size_t i = 0; i < copy.unreadable.size();) {
      std::uint64_t track = copy.unreadable[i] / copy.sectors;
      std::string which;
      for (; i < copy.unreadable.size() && copy.unreadable[i] / copy.sectors == track; ++i)
        which += format(" %u", static_cast<unsigned>(copy.unreadable[i] % copy.sectors + 1));
      out_line(format("Unrecoverable read error on drive %c:", s));
      out_line(format("Side %u, track %u, sector(s)%s", static_cast<unsigned>(track % copy.sides),
                      static_cast<unsigned>(track / copy.sides), which.c_str()));
    }
  } else {
    std::size_t dirs = 0;
    for (const Tree::Item& it : tree.items) dirs += (it.entry.attr & dos::kAttrDirectory) ? 1 : 0;
    out_line(format("Copying %zu file(s) and %zu sub-directories, file by file", tree.items.size() - dirs, dirs));
  }
  out_line();
  if (one_drive)
    if (Outcome o = wait(insert_line("TARGET", t), dst); o != Outcome::Done) return o;
  if (sectors && dos::drive_caps(dst).has_sectors) {
    // The bytes read are this copy's alone: the target's serial goes into them (the
    // copy keeps the rest, which the report below reads).
    e = dos::write_diskette(dst, std::move(copy), first_side_only, verify);
  } else if (first_side_only) {
    e = dos::kInvalidParameter;
  } else if (tree_error && dos::drive_ready(dst)) {
    // A directory takes files, and the damaged source's cannot all be read.
    out_line(read_refusal(tree_error, s));
    return Outcome::Failed;
  } else {
    e = tree_error ? static_cast<int>(dos::kNotReady) : write_tree(dst, tree);
  }
  if (e) {
    out_line(e == dos::kWriteFault && verify ? std::string("Target diskette may be unusable") : write_refusal(e, t));
    return Outcome::Failed;
  }
  if (std::string serial = serial_line(dst); !serial.empty()) out_line(serial);
  if (!copy.unreadable.empty()) {
    out_line(format("%zu sector(s) of the SOURCE diskette could not be read", copy.unreadable.size()));
    out_line("Target diskette may be unusable");
    return Outcome::Damaged;
  }
  return Outcome::Done;
}

// "A:" to drive 1; 0 for anything else.
int drive_param(const std::string& p) {
  if (p.size() != 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0]))) return 0;
  return std::toupper(static_cast<unsigned char>(p[0])) - 'A' + 1;
}

// "A:FOO.TXT", "A:\": a drive with a name or a path after it. DISKCOPY
// copies whole diskettes, so it takes drives alone.
bool names_a_file(const std::string& p) {
  return p.size() > 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

} // namespace

int diskcopy_main(std::span<const std::string> args) {
  Args a = parse_args(join_args(args));
  bool first_side_only = false;
  bool verify = false;
  for (const std::string& sw : a.switches) {
    if (sw == "1") {
      first_side_only = true;
    } else if (sw == "V") {
      verify = true;
    } else {
      out_line("Invalid switch - /" + sw);
      return kExitError;
    }
  }
  if (a.params.size() > 2) {
    out_line("Too many parameters - " + a.params[2]);
    return kExitError;
  }
  for (const std::string& p : a.params) {
    if (names_a_file(p)) {
      out_line("Do not specify filename(s)");
      out_line("Command Format: DISKCOPY d: d: [/1]");
      return kExitError;
    }
  }
  // A drive not given is the current one, as DOS took it.
  int drives[2] = {dos::get_default_drive(), dos::get_default_drive()};
  for (std::size_t i = 0; i < a.params.size(); ++i) {
    drives[i] = drive_param(a.params[i]);
    if (!drives[i]) {
      out_line(dos::error_text(dos::kInvalidDrive));
      return kExitError;
    }
  }
  if (a.params.size() == 1) drives[1] = dos::get_default_drive();
  for (int d : drives) {
    if (!dos::drive_exists(d) || !dos::drive_is_diskette(d)) {
      out_line(dos::error_text(dos::kInvalidDrive));
      out_line("Specified drive does not exist");
      out_line("or is non-removable");
      return kExitError;
    }
  }
  // Drives made for different formats cannot share a diskette.
  const dos::DisketteFormat* f0 = dos::drive_format(drives[0]);
  const dos::DisketteFormat* f1 = dos::drive_format(drives[1]);
  if (drives[0] != drives[1] && f0 && f1 && f0->name != f1->name) {
    out_line(kIncompatible);
    return kExitError;
  }
  bool any_failed = false;
  for (;;) {
    Outcome o = copy_one(drives[0], drives[1], first_side_only, verify);
    if (o == Outcome::Broken) return kExitBroken;
    if (o == Outcome::Damaged) any_failed = true;
    if (o == Outcome::Failed) {
      any_failed = true;
      out_line();
      out_line("Copy process ended");
    }
    out_line();
    int again = ask_yes_no("Copy another diskette (Y/N)?");
    if (again == 0 && break_requested()) return kExitBroken;
    if (again != 'Y') return any_failed ? kExitFailed : kExitOk;
    out_line();
  }
}

} // namespace qx::shell
