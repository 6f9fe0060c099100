// ATTRIB: shows, sets and clears the read-only and archive attributes of
// files, as DOS 4.0 has them (the hidden and system bits are not its own).
#include <cctype>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

// The bits ATTRIB changes: read-only and archive.
constexpr unsigned kChangeable = dos::kAttrReadOnly | dos::kAttrArchive;
// The bits an entry keeps as they are when those two change.
constexpr unsigned kKept = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive;

struct Request {
  unsigned set = 0, clear = 0;
  bool sub = false;
  std::string name;
  bool changes() const { return (set | clear) != 0; }
};

// "+R", "-A", "+R-A": the attribute words of the line.
bool is_attribute_word(std::string_view w) {
  if (w.empty() || w.size() % 2) return false;
  for (std::size_t i = 0; i < w.size(); i += 2)
    if ((w[i] != '+' && w[i] != '-') || !std::isalpha(static_cast<unsigned char>(w[i + 1]))) return false;
  return true;
}

// Reads the line into a request; false after saying what is wrong with it.
bool parse(std::span<const std::string> args, Request& r) {
  std::vector<std::string> names;
  std::vector<std::string> words;
  // A switch may be glued to the name before it ("*.TXT/S").
  for (const std::string& arg : args) {
    std::string word;
    for (char c : arg) {
      if (c == ' ' || c == '\t' || c == '/') {
        if (!word.empty()) words.push_back(word);
        word = c == '/' ? "/" : "";
      } else {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(word);
  }
  for (const std::string& w : words) {
    if (w[0] == '/') {
      std::string sw = upper(w.substr(1));
      if (sw != "S") {
        out_line("Invalid switch - /" + sw);
        return false;
      }
      r.sub = true;
    } else if (is_attribute_word(w)) {
      for (std::size_t i = 0; i < w.size(); i += 2) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(w[i + 1])));
        unsigned bit = letter == 'R' ? dos::kAttrReadOnly : letter == 'A' ? dos::kAttrArchive : 0;
        unsigned& mine = w[i] == '+' ? r.set : r.clear;
        unsigned other = w[i] == '+' ? r.clear : r.set;
        // Only R and A are DOS 4.0's; both ways at once is no request.
        if (bit == 0 || (other & bit)) {
          out_line("Invalid parameter - " + upper(w.substr(i, 2)));
          return false;
        }
        mine |= bit;
      }
    } else {
      names.push_back(w);
    }
  }
  if (names.empty()) {
    out_line("Required parameter missing");
    return false;
  }
  if (names.size() > 1) {
    out_line("Too many parameters - " + names[1]);
    return false;
  }
  r.name = names[0];
  return true;
}

// The letters in their columns, then the full path.
std::string listing_line(unsigned attr, const std::string& path) {
  return format("%c    %c     %s", (attr & dos::kAttrArchive) ? 'A' : ' ', (attr & dos::kAttrReadOnly) ? 'R' : ' ',
                path.c_str());
}

bool takes(const dos::DirEntry& e, const std::string& pattern) {
  // Hidden and system files are not DOS 4.0's ATTRIB's to show or change.
  if (e.attr & (dos::kAttrDirectory | dos::kAttrVolume | dos::kAttrHidden | dos::kAttrSystem)) return false;
  return dos::valid_name(e.name) && dos::name_matches(pattern, e.name);
}

class Attrib {
 public:
  explicit Attrib(Request r) : r_(std::move(r)) {}
  int run();

 private:
  // One directory's matching files; false when the run is to stop.
  bool files_of(const std::string& dir, const std::vector<dos::DirEntry>& entries);
  bool one(const std::string& path, unsigned attr);

  Request r_;
  std::string pattern_;
  int drive_ = 0;
  bool keeps_archive_ = true;
  bool said_archive_ = false;
  std::size_t found_ = 0;
  int level_ = kExitOk;
};

bool Attrib::one(const std::string& path, unsigned attr) {
  ++found_;
  if (!r_.changes()) {
    out_line(listing_line(attr, path));
    return true;
  }
  unsigned want = ((attr & kKept) | r_.set) & ~r_.clear;
  if (want != (attr & kKept)) {
    if (int rc = dos::set_file_attributes(path, want)) {
      level_ = kExitFailed;
      if (medium_error(rc) || rc == dos::kWriteProtected) {
        // Every other file of the medium would meet it too.
        out_line(disk_error_text(rc, path, true));
        return false;
      }
      out_line(path_error_text(rc, path) + " - " + path);
      return true;
    }
  }
  // Say so when the medium did not keep what was asked, never pretend it did.
  unsigned got = 0;
  if (dos::get_file_attributes(path, got) != dos::kOk) return true;
  unsigned asked = r_.set | r_.clear;
  if ((got & asked & kChangeable) == (want & asked)) return true;
  level_ = kExitFailed;
  unsigned missed = (got ^ want) & asked;
  if ((missed & dos::kAttrArchive) && !keeps_archive_) {
    if (!said_archive_)
      out_line(format("Drive %c: keeps no archive bits", static_cast<char>('A' + drive_ - 1)));
    said_archive_ = true;
    missed &= ~static_cast<unsigned>(dos::kAttrArchive);
  }
  if (missed) out_line("Access denied - " + path);
  return true;
}

bool Attrib::files_of(const std::string& dir, const std::vector<dos::DirEntry>& entries) {
  for (const dos::DirEntry& e : entries) {
    if (break_requested()) {
      out_line("^C");
      level_ = kExitFailed;
      return false;
    }
    if (takes(e, pattern_) && !one(join_path(dir, e.name), e.attr)) return false;
  }
  return true;
}

int Attrib::run() {
  std::string full;
  if (int rc = dos::full_path(r_.name, full, true)) {
    out_line(path_error_text(rc, r_.name));
    return kExitFailed;
  }
  drive_ = full[0] - 'A' + 1;
  keeps_archive_ = dos::drive_caps(drive_).keeps_archive;
  // A directory, or a path that ends at one, means all of its files.
  std::string dir;
  dos::DirEntry e;
  char last = r_.name.back();
  if (last == '\\' || last == ':' ||
      (!dos::has_wildcards(full) && dos::stat_path(full, e) == dos::kOk && (e.attr & dos::kAttrDirectory))) {
    dir = full;
    pattern_ = "*.*";
  } else {
    split_path(full, dir, pattern_);
  }
  if (!r_.sub) {
    std::vector<dos::DirEntry> entries;
    if (int rc = dos::list_directory(dir, entries)) {
      out_line(path_error_text(rc, dir));
      return kExitFailed;
    }
    files_of(dir, entries);
  } else {
    std::vector<std::string> too_deep;
    bool stopped = false;
    int rc = dos::walk_tree(
        dir, {},
        [&](dos::WalkDir& d) {
          if (d.error) {
            out_line(path_error_text(d.error, d.path) + " - " + d.path);
            level_ = kExitFailed;
            return true;
          }
          stopped = !files_of(d.path, d.entries);
          return !stopped;
        },
        &too_deep);
    if (rc) {
      out_line(path_error_text(rc, dir));
      return kExitFailed;
    }
    // A directory no DOS path can name is one whose files were not reached.
    for (const std::string& p : too_deep) {
      out_line("Path too long - " + p);
      level_ = kExitFailed;
    }
    if (stopped) return level_;
  }
  if (found_ == 0 && level_ == kExitOk) {
    out_line("File not found - " + join_path(dir, pattern_));
    return kExitFailed;
  }
  return level_;
}

} // namespace

int attrib_main(std::span<const std::string> args) {
  Request r;
  if (!parse(args, r)) return kExitFailed;
  return Attrib(std::move(r)).run();
}

} // namespace qx::shell
