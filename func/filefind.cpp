// FileFind: the file search proper. Mode nonzero searches dir alone; mode 0
// searches dir and every directory below it. Each accepted file goes to the
// list (or, past the entries before the overflow entry, into that one), and the search
// line on row shows where the search stands and how many files it has found.
//
// Mode 0 walks the tree below dir itself, with find first and next, rather
// than the directory table: the table holds 190 directories and leaves out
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
constexpr unsigned kDirMask = 0x16;    // directories, hidden and system ones too
constexpr unsigned kBothMask = 0x37;
constexpr int kEntries = kListRows - 1;
constexpr std::int16_t kNameCells = 29; // the directory name's place on the line
constexpr auto kSyncEvery = std::chrono::milliseconds(100);

struct Walk {
  const char* pattern;
  bool whole_dir;        // the pattern is "*.*" in the current directory
  std::int16_t row;
  std::int16_t col;      // where the directory name stands
  std::int16_t* count;
  Clock::time_point last_sync;
};

void Tick(Walk& w) {
  const Clock::time_point now = Clock::now();
  if (now - w.last_sync < kSyncEvery) return;
  w.last_sync = now;
  qx::con::sync();
  ++search_syncs;
}

void Write(std::int16_t row, std::int16_t col, const char* text, std::size_t len, std::int16_t colour) {
  if (len == 0) return;
  qx::video::set_text_position(row, col);
  WrtStrVarLen(text, colour, page, static_cast<std::int16_t>(len - 1));
}

// The directory name in its place, cut to the cells it has.
void ShowDir(const Walk& w, const char* path) {
  Write(w.row, w.col, path, std::min<std::size_t>(std::strlen(path), kNameCells), tclr);
}

// Hands an accepted entry to the list; past the list's entries its size goes
// to the overflow entry. The 16-bit counter follows file_count and stops at
// its largest value rather than wrap.
void Take(Walk& w, const char* dir, const char* name) {
  if (file_count < kEntries) {
    *w.count = static_cast<std::int16_t>(file_count);
    EnvArray(dir, name, 50, w.count);
  } else {
    FileShow(kEntries);
  }
  ++file_count;
  *w.count = file_count > 32767 ? std::int16_t{32767} : static_cast<std::int16_t>(file_count);
}

bool IsDot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// The files of the current directory that match the pattern, labelled with
// dir. With subs, a pass over "*.*" also collects the sub-directories, so the
// directory is read once.
void SearchHere(Walk& w, const char* dir, std::vector<std::string>* subs) {
  const bool both = subs != nullptr && w.whole_dir;
  if (qx::dos::find_first(w.pattern, both ? kBothMask : kFileMask) != 0) return;
  const std::uint8_t* dta = qx::dos::get_dta();
  bool first = true;
  bool files = true;
  do {
    const char* name = reinterpret_cast<const char*>(dta + qx::dos::kDtaNameOffset);
    const std::uint8_t attr = dta[qx::dos::kDtaAttrOffset];
    if (attr & 0x10) {
      if (both && !IsDot(name)) subs->emplace_back(name);
      continue;
    }
    if (first) {
      first = false;
      unsigned a = 0;
      if (qx::dos::get_file_attributes(name, a) != 0) {
        files = false;
        if (!both) return;
      }
    }
    if (!files) continue;
    file_size = qx::dos::dta_size(dta);
    DosHexCheck(&dos_ret, attr);
    if (dos_ret == 0) Take(w, dir, name);
    Tick(w);
  } while (qx::dos::find_next() == 0);
}

void Subdirs(const std::string& path, std::vector<std::string>& subs) {
  std::string pattern = path;
  if (pattern.back() != '\\') pattern += '\\';
  pattern += "*.*";
  if (qx::dos::find_first(pattern, kDirMask) != 0) return;
  const std::uint8_t* dta = qx::dos::get_dta();
  do {
    const char* name = reinterpret_cast<const char*>(dta + qx::dos::kDtaNameOffset);
    if ((dta[qx::dos::kDtaAttrOffset] & 0x10) && !IsDot(name)) subs.emplace_back(name);
  } while (qx::dos::find_next() == 0);
}

// The current directory as DOS reports it into new_ (blank-padded first).
void ReadNew(const char* fallback) {
  StrBlank(new_, 1, 50);
  if (qx::dos::get_current_directory(0, std::span<char>(new_, 51)) != 0) {
    const std::size_t n = strnlen(fallback, 50);
    std::memcpy(new_, fallback, n);
    new_[n] = '\0';
  }
}

// One directory of the walk, then its sub-directories in the table's order.
void Visit(Walk& w, const std::string& path) {
  ClrArea(w.row, w.col, bclr, kNameCells + 1);
  ShowDir(w, path.c_str());
  // A directory that cannot be entered is left out; its files are not
  // counted in whatever directory happens to be current.
  if (qx::dos::change_directory(path) != 0) return;
  ReadNew(path.c_str());
  std::vector<std::string> subs;
  SearchHere(w, new_, &subs);
  if (!w.whole_dir) Subdirs(path, subs);
  Tick(w);
  // As the table sorts: by the name followed by a backslash, byte by byte.
  std::sort(subs.begin(), subs.end(), [](const std::string& a, const std::string& b) { return a + '\\' < b + '\\'; });
  for (const std::string& s : subs) {
    std::string child = path;
    if (child.back() != '\\') child += '\\';
    child += s;
    // DOS names no directory longer than this; none of its commands reach it.
    if (child.size() > qx::dos::kMaxDirPath) continue;
    Visit(w, child);
  }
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

  Walk w{pattern, false, row, static_cast<std::int16_t>(col + 26), count, Clock::now()};
  std::size_t plen = strnlen(pattern, 128);
  while (plen > 0 && pattern[plen - 1] == ' ') --plen;
  w.whole_dir = std::string_view(pattern, plen) == "*.*";
  file_count = *count > 0 ? static_cast<std::uint64_t>(*count) : 0;

  // The pattern is searched in the current directory of the current drive:
  // the directory's drive is made current, so that it is the one searched.
  if (dir_text[0] != '\0' && dir_text[1] == ':') {
    const char* letter = static_cast<const char*>(std::memchr(drive_letters, ToUpCase(nullptr, dir_text[0], 1), 26));
    if (letter != nullptr) qx::dos::set_default_drive(static_cast<int>(letter - drive_letters) + 1);
  }

  if (mode != 0) {
    StrBlank(new_, 1, 50);
    ShowDir(w, dir_text);
    if (qx::dos::change_directory(dir_text) == 0) SearchHere(w, dir_text, nullptr);
  } else if (qx::dos::change_directory(dir_text) == 0) {
    std::string root;
    if (qx::dos::current_directory(0, root) == 0) Visit(w, root);
  }

  ClrArea(row, 4, bclr, 73);
  env_page_num = 0;
}
