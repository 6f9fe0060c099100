// A reader of backup sets in DOS 3.3's published layout, written for the
// tests from the public descriptions alone (not from the command's code), so
// that a set our BACKUP writes is judged by someone else's reading of it.
//
// CONTROL.nnn: a 139-byte disk header (length byte, "BACKUP  ", the diskette's
// number as a byte at 9, 128 reserved bytes, FFh at 138 on the last diskette),
// then directory blocks of 70 bytes (length byte, 63-byte path, file count
// word at 64, the next block's offset as a dword at 66, FFFFFFFFh for none),
// each followed by its 34-byte file headers (length byte, 12-byte name, flags
// at 13: 1 last part, 2 stored whole; file size at 14, part number at 18,
// offset in BACKUP.nnn at 20, part length at 24, attributes at 28, time at
// 30, date at 32). DOS's RESTORE reads a file header right after a block, so
// a block with no headers is an error here; the parts of BACKUP.nnn lie one
// after another, and only a file's last part carries the last flag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/platform/fat_support.h"

namespace qx::test::backup {

namespace fs = std::filesystem;

struct StoredFile {
  std::string bytes;
  std::uint32_t size = 0;      // as the headers give it
  std::uint8_t attr = 0;
  std::uint16_t time = 0, date = 0;
  std::vector<unsigned> diskettes; // where its parts lie, in order
  bool whole = false;          // every part there, in order, each marked stored whole
  bool ok = false;             // so far
  bool ended = false;          // its last part was read
};

struct Diskette {
  unsigned number = 0;
  bool last = false;
  std::vector<std::string> dirs; // the block paths, in order ("DATA\\SUB")
};

struct Set {
  std::vector<Diskette> diskettes;
  std::map<std::string, StoredFile> files; // "\\DATA\\SUB\\X.TXT"
  std::vector<std::string> dirs;           // every block path, first seen order
  std::string error;                       // what did not read as the layout; "" when all did
};

inline unsigned le16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
inline std::uint32_t le32(const std::string& b, std::size_t at) {
  return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
inline std::string field(const std::string& b, std::size_t at, std::size_t len) {
  std::string s = b.substr(at, len);
  return s.substr(0, s.find('\0'));
}

// Reads one diskette's CONTROL and BACKUP bytes into the set; expected is the
// number the diskette should carry.
inline void read_diskette(Set& set, unsigned expected, const std::string& control, const std::string& data) {
  auto fail = [&](const std::string& why) {
    if (set.error.empty()) set.error = "diskette " + std::to_string(expected) + ": " + why;
  };
  if (control.size() < 139 || static_cast<unsigned char>(control[0]) != 139 || control.substr(1, 8) != "BACKUP  ")
    return fail("no disk header");
  Diskette d;
  d.number = static_cast<unsigned char>(control[9]);
  unsigned char last = static_cast<unsigned char>(control[138]);
  d.last = last == 0xFF;
  if (last != 0xFF && last != 0x00) fail("last-diskette byte " + std::to_string(last));
  if (d.number != (expected & 0xFF)) fail("numbered " + std::to_string(d.number));
  std::size_t at = 139;
  std::uint64_t data_at = 0;
  while (at < control.size()) {
    if (at + 70 > control.size() || static_cast<unsigned char>(control[at]) != 70) return fail("bad directory block");
    std::string dir = field(control, at + 1, 63);
    unsigned count = le16(control, at + 64);
    std::uint32_t next = le32(control, at + 66);
    if (count == 0) fail("a directory block without files (" + dir + ")");
    d.dirs.push_back(dir);
    bool seen = false;
    for (const std::string& s : set.dirs) seen = seen || s == dir;
    if (!seen) set.dirs.push_back(dir);
    at += 70;
    for (unsigned i = 0; i < count; ++i, at += 34) {
      if (at + 34 > control.size() || static_cast<unsigned char>(control[at]) != 34) return fail("bad file header");
      std::string name = field(control, at + 1, 12);
      unsigned flags = static_cast<unsigned char>(control[at + 13]);
      std::uint32_t size = le32(control, at + 14);
      unsigned part = le16(control, at + 18);
      std::uint32_t offset = le32(control, at + 20), length = le32(control, at + 24);
      std::string key = (dir.empty() ? "" : "\\" + dir) + "\\" + name;
      auto attr = static_cast<std::uint8_t>(control[at + 28]);
      auto time = static_cast<std::uint16_t>(le16(control, at + 30));
      auto date = static_cast<std::uint16_t>(le16(control, at + 32));
      if (flags & ~3u) fail(key + ": flags " + std::to_string(flags));
      StoredFile& f = set.files[key];
      if (part == 1) {
        f = StoredFile{};
        f.size = size;
        f.ok = true;
      } else if (f.ended || f.diskettes.size() + 1 != part || f.size != size || f.attr != attr || f.time != time ||
                 f.date != date) {
        fail(key + ": part " + std::to_string(part) + " does not follow");
        f.ok = false;
      }
      f.attr = attr;
      f.time = time;
      f.date = date;
      f.diskettes.push_back(d.number);
      if (offset != data_at) fail(key + ": part at " + std::to_string(offset) + ", not " + std::to_string(data_at));
      if (static_cast<std::uint64_t>(offset) + length > data.size()) return fail(key + " past the data");
      data_at = static_cast<std::uint64_t>(offset) + length;
      f.bytes += data.substr(offset, length);
      if (!(flags & 2)) f.ok = false;
      // Only the part that ends the file says so: every byte of it is read.
      bool ends = f.bytes.size() >= f.size;
      if (static_cast<bool>(flags & 1) != ends && (flags & 2)) fail(key + ": last flag on part " + std::to_string(part));
      f.ended = flags & 1;
      f.whole = (flags & 1) && f.ok && f.bytes.size() == f.size;
    }
    std::uint32_t expect_next = at < control.size() ? static_cast<std::uint32_t>(at) : 0xFFFFFFFFu;
    if (next != expect_next) return fail("next block at " + std::to_string(next));
  }
  if (data_at != data.size()) fail("BACKUP holds " + std::to_string(data.size() - data_at) + " bytes no header names");
  set.diskettes.push_back(d);
}

inline std::string slurp_text(const fs::path& p) {
  auto b = qx::test::fat::slurp(p);
  return std::string(b.begin(), b.end());
}

inline std::string numbered(const char* stem, unsigned n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s.%03u", stem, n);
  return buf;
}

// A set from images, in order: CONTROL.nnn and BACKUP.nnn pulled out by mtools.
inline Set read_images(const std::vector<fs::path>& images, const fs::path& scratch) {
  Set set;
  for (std::size_t i = 0; i < images.size(); ++i) {
    unsigned n = static_cast<unsigned>(i + 1);
    fs::path c = scratch / "control.bin", d = scratch / "data.bin";
    fs::remove(c);
    fs::remove(d);
    using qx::test::fat::q;
    using qx::test::fat::sh;
    if (sh("mcopy -n -i " + q(images[i]) + " ::/" + numbered("CONTROL", n) + " " + q(c)).status != 0 ||
        sh("mcopy -n -i " + q(images[i]) + " ::/" + numbered("BACKUP", n) + " " + q(d)).status != 0) {
      if (set.error.empty()) set.error = images[i].string() + ": no CONTROL/BACKUP " + std::to_string(n);
      continue;
    }
    read_diskette(set, n, slurp_text(c), slurp_text(d));
    // DOS leaves a set's files read-only and archive.
    for (const char* stem : {"CONTROL", "BACKUP"}) {
      auto attr = sh("mattrib -i " + q(images[i]) + " ::/" + numbered(stem, n));
      std::string flags = attr.out.substr(0, attr.out.find("::/"));
      if (flags.find('A') == std::string::npos || flags.find('R') == std::string::npos ||
          flags.find_first_not_of(" AR") != std::string::npos)
        if (set.error.empty()) set.error = numbered(stem, n) + " attributes \"" + flags + "\"";
    }
  }
  return set;
}

// A set from a host directory (a hard disk's \BACKUP): numbers 1 to count.
inline Set read_directory(const fs::path& dir, unsigned count) {
  Set set;
  for (unsigned n = 1; n <= count; ++n)
    read_diskette(set, n, slurp_text(dir / numbered("CONTROL", n)), slurp_text(dir / numbered("BACKUP", n)));
  return set;
}

} // namespace qx::test::backup
