// FileFind: the file search proper. Mode nonzero searches dir alone; mode 0
// searches dir and every directory below it. Each accepted file goes to the
// list (or, past the entries before the overflow entry, into that one), and the search
// line on row shows where the search stands and how many files it has found.
//
// Mode 0 walks the tree below dir with the DOS layer's walk, rather than the
// directory table: the table holds 190 directories and leaves out
// those with other attribute bits, and the totals must see every file that
// the command will take. The walk keeps the table's order (each directory
// before its subtree, siblings as the table sorts them), so on a tree that the
// table holds the list comes out as a walk of the table would give it; `last`
// bounds nothing any more.
//
// The console is brought up to date at most every 100 milliseconds, so the
// user sees the search move without the terminal being sent every count.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "func/func.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/video/vga.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kFileMask = 0x27;   // normal, read-only, hidden, system, archive
constexpr int kEntries = kListRows - 1;
constexpr std::int16_t kNameCells = 29; // the directory name's place on the line
constexpr auto kSyncEvery = std::chrono::milliseconds(100);
constexpr unsigned kTicksPerLook = 16;

struct Walk {
  const char* pattern;
  std::int16_t row;
  std::int16_t col;      // where the directory name stands
  std::int16_t* count;
  Clock::time_point last_sync;
  std::string shown;     // the directory the line is to name at the next sync
  bool stale = false;    // the line does not name it yet
  unsigned ticks = 0;
  bool count_stale = false; // files were counted that the line does not show
};

void Write(std::int16_t row, std::int16_t col, const char* text, std::size_t len, std::int16_t colour) {
  if (len == 0) return;
  qx::video::set_text_position(row, col);
  WrtStrVarLen(text, colour, page, static_cast<std::int16_t>(len - 1));
}

// The directory name in its place, cut to the cells it has.
void ShowDir(const Walk& w, const char* path) {
  Write(w.row, w.col, path, std::min<std::size_t>(std::strlen(path), kNameCells), tclr);
}

void Tick(Walk& w) {
  // The clock read every few entries: a hundred milliseconds is thousands of them.
  if (++w.ticks % kTicksPerLook != 0) return;
  const Clock::time_point now = Clock::now();
  if (now - w.last_sync < kSyncEvery) return;
  w.last_sync = now;
  if (w.stale) {
    // The name is drawn only when the screen is brought up to date: the
    // directories in between would never be seen.
    ClrArea(w.row, w.col, bclr, kNameCells + 1);
    ShowDir(w, w.shown.c_str());
    w.stale = false;
  }
  // So is the count of the files past the list's entries.
  if (w.count_stale) {
    FileCountShow(file_count);
    w.count_stale = false;
  }
  qx::con::sync();
  ++search_syncs;
}

// Hands an accepted entry to the list; past the list's entries its size goes
// to the overflow entry. The 16-bit counter follows file_count and stops at
// its largest value rather than wrap.
void Take(Walk& w, const char* dir, const char* name) {
  if (file_count < kEntries) {
    *w.count = static_cast<std::int16_t>(file_count);
    EnvArray(dir, name, 50, w.count);
  } else {
    FileShow(kEntries, false);
    w.count_stale = true;
  }
  ++file_count;
  *w.count = file_count > 32767 ? std::int16_t{32767} : static_cast<std::int16_t>(file_count);
}

// The files of the current directory that match the pattern, labelled with dir.
void SearchHere(Walk& w, const char* dir) {
  if (qx::dos::find_first(w.pattern, kFileMask) != 0) return;
  const std::uint8_t* dta = qx::dos::get_dta();
  bool first = true;
  do {
    const char* name = reinterpret_cast<const char*>(dta + qx::dos::kDtaNameOffset);
    const std::uint8_t attr = dta[qx::dos::kDtaAttrOffset];
    if (attr & 0x10) continue;
    if (first) {
      first = false;
      unsigned a = 0;
      if (qx::dos::get_file_attributes(name, a) != 0) return;
    }
    file_size = qx::dos::dta_size(dta);
    DosHexCheck(&dos_ret, attr);
    if (dos_ret == 0) Take(w, dir, name);
    Tick(w);
  } while (qx::dos::find_next() == 0);
}

// The files of a directory of the walk that match a pattern without a path,
// from the listing the walk made: as find first and next give them with
// attribute 27h. The first one's attributes are the listing's own; DOS is
// asked only for a name no path can hold (a damaged entry), which it refuses.
void SearchEntries(Walk& w, const char* dir, const qx::dos::WalkDir& d, const std::string& name) {
  bool first = true;
  for (const qx::dos::DirEntry& e : d.entries) {
    if ((e.attr & (qx::dos::kAttrDirectory | qx::dos::kAttrVolume)) || !qx::dos::name_matches(name, e.name)) continue;
    if (first) {
      first = false;
      unsigned a = 0;
      if (!qx::dos::valid_name(e.name) && qx::dos::get_file_attributes(e.name, a) != 0) return;
    }
    file_size = e.size;
    DosHexCheck(&dos_ret, e.attr);
    if (dos_ret == 0) Take(w, dir, e.name.c_str());
    Tick(w);
  }
}

// The pattern as find first takes it, when it names no directory of its own
// ("*.TXT", not "C:\DATA\*.*"); else "".
std::string PlainName(const char* pattern) {
  const std::string_view p(pattern);
  if (p.find_first_of(":\\/") != std::string_view::npos) return {};
  std::string full;
  if (qx::dos::full_path(p, full, true) != 0) return {};
  std::string name = full.substr(full.rfind('\\') + 1);
  return name == "." || name == ".." ? std::string{} : name;
}

// a + '\\' < b + '\\', byte by byte, without making either.
bool BeforeInTable(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (int c = std::memcmp(a.data(), b.data(), n)) return c < 0;
  if (a.size() == b.size()) return false;
  return a.size() < b.size() ? static_cast<unsigned char>(b[n]) >= '\\' : static_cast<unsigned char>(a[n]) < '\\';
}

// The directory and every one below it, hidden ones too, as the layer's walk
// gives them (each once, none past DOS's path limit: the rule XCOPY's walk
// keeps), siblings in the table's order: by the name followed by a backslash,
// byte by byte, so that each directory comes right before its subtree.
void VisitTree(Walk& w, const std::string& root) {
  const std::string name = PlainName(w.pattern);
  qx::dos::WalkOptions all;
  all.hidden = true;
  std::vector<std::string> too_deep;
  qx::dos::walk_tree(
      root, all,
      [&](qx::dos::WalkDir& d) {
        std::sort(d.subdirs.begin(), d.subdirs.end(), BeforeInTable);
        w.shown = d.path;
        w.stale = true;
        // A directory that cannot be entered is left out; its files are not
        // counted in whatever directory happens to be current.
        if (qx::dos::enter_walked_directory(d) != 0) return true;
        // The current directory is d.path now, as DOS would report it.
        StrBlank(new_, 1, 50);
        const std::size_t n = std::min<std::size_t>(d.path.size(), 50);
        std::memcpy(new_, d.path.data(), n);
        new_[n] = '\0';
        if (name.empty()) SearchHere(w, new_);
        else SearchEntries(w, new_, d, name);
        Tick(w);
        return true;
      },
      &too_deep);
  search_too_deep = too_deep.size();
}

} // namespace

void FileFind(const char* pattern, char* dir_text, std::int16_t mode, std::int16_t row, std::int16_t col,
              [[maybe_unused]] std::int16_t last, std::int16_t* count) {
  std::int16_t end = 0;
  StrTerm(dir_text, 50, &end);

  ClrArea(row, 4, bclr, 73);
  static const char kSearching[] = "Searching Directory . . .";
  static const char kOfFiles[] = "# Of Files";
  Write(row, col, kSearching, sizeof kSearching - 1, htclr);
  Write(row, 60, kOfFiles, sizeof kOfFiles - 1, htclr);

  Walk w{pattern, row, static_cast<std::int16_t>(col + 26), count, Clock::now(), {}, false};
  // However the search ends (an abort after a disk error among the ways),
  // the overflow's size text says what its bytes hold.
  struct TextAfter {
    ~TextAfter() { FileShowText(); }
  } text_after;
  file_count = *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
  search_too_deep = 0;

  // The pattern is searched in the current directory of the current drive:
  // the directory's drive is made current, so that it is the one searched.
  if (dir_text[0] != '\0' && dir_text[1] == ':') {
    const char* letter = static_cast<const char*>(std::memchr(drive_letters, ToUpCase(nullptr, dir_text[0], 1), 26));
    if (letter != nullptr) qx::dos::set_default_drive(static_cast<int>(letter - drive_letters) + 1);
  }

  if (mode != 0) {
    StrBlank(new_, 1, 50);
    ShowDir(w, dir_text);
    if (qx::dos::change_directory(dir_text) == 0) SearchHere(w, dir_text);
  } else if (qx::dos::change_directory(dir_text) == 0) {
    std::string root;
    if (qx::dos::current_directory(0, root) == 0) VisitTree(w, root);
  }

  ClrArea(row, 4, bclr, 73);
  env_page_num = 0;
}
