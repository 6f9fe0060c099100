// A writer of backup sets for the RESTORE tests, from the published
// descriptions of the two layouts (HelpPC's "DOS BACKUP Control
// Information", the Just Solve wiki), kept apart from the command's own code:
//   CONTROL.nnn  disk header (139 bytes: 8Bh, "BACKUP  ", the sequence byte,
//                128 reserved bytes, FFh at 8Ah on the last diskette), then per directory a
//                70-byte block (46h, path, entry count, next block's offset)
//                and its 34-byte file headers (22h, name, flags 1 = last
//                part 2 = whole, size, part number, offset, part size,
//                attribute, time, date); BACKUP.nnn the parts' bytes.
//   BACKUPID.@@@ 128 bytes (last flag, sequence word, year word, day, month);
//                each file (or part) in the root behind a 128-byte header
//                (FFh for the file's last part, the part's number as a word
//                at 1, counted from 1 for each file, the path in 78 bytes at
//                5, its length + 1 at 53h), a name taken on the diskette
//                getting another extension (.@01).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/fat_support.h"

namespace qx::test::backup {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file of the backed-up disk.
struct SourceFile {
  std::string path; // "\\DATA\\SUB\\REPORT.TXT"
  Bytes data;
  std::uint16_t date = 0, time = 0; // DOS packed
  std::uint8_t attr = 0x20;
};

// A file on a backup diskette.
struct DisketteFile {
  std::string name;
  Bytes data;
  std::int64_t mtime = 0;
  std::uint8_t attr = 0x20;
};
using Diskette = std::vector<DisketteFile>;

inline std::int64_t seconds_of(std::uint16_t date, std::uint16_t time) {
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

namespace detail {
inline void le16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void text(Bytes& b, std::size_t at, const std::string& s) { std::copy(s.begin(), s.end(), b.begin() + static_cast<long>(at)); }
inline std::string dir_of(const std::string& path) {
  std::size_t cut = path.rfind('\\');
  return cut == 0 ? std::string{} : path.substr(1, cut - 1);
}
inline std::string name_of(const std::string& path) { return path.substr(path.rfind('\\') + 1); }
inline std::string numbered(const char* stem, unsigned n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s.%03u", stem, n);
  return buf;
}
} // namespace detail

// How a set is cut into diskettes and what goes wrong in it.
struct SetOptions {
  std::size_t capacity = 300 * 1024;     // bytes of file data a diskette takes
  std::vector<std::string> first_dirs;   // directory blocks written before any file ("DATA")
  std::set<std::string> not_whole;       // paths whose parts lack the whole flag
  std::int64_t when = 0;                 // the backup's time (the CONTROL files' and BACKUPID's date)
  std::uint8_t reserved = 0;             // what a writer left in the disk header's reserved bytes
};

// The parts of the files, diskette by diskette.
struct Part {
  std::size_t file;
  std::size_t offset, size;
  unsigned number;
  bool last;
};
inline std::vector<std::vector<Part>> cut(const std::vector<SourceFile>& files, std::size_t capacity) {
  std::vector<std::vector<Part>> disks(1);
  std::size_t room = capacity;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t at = 0, left = files[i].data.size();
    unsigned number = 1;
    for (;;) {
      if (room == 0 && (left > 0 || !disks.back().empty())) {
        disks.emplace_back();
        room = capacity;
      }
      std::size_t n = std::min(room, left);
      disks.back().push_back({i, at, n, number++, n == left});
      at += n;
      left -= n;
      room -= n;
      if (left == 0) break;
    }
  }
  return disks;
}

// DOS 3.3 to 5: CONTROL.nnn and BACKUP.nnn on each diskette.
inline std::vector<Diskette> write_control_set(const std::vector<SourceFile>& files, const SetOptions& o = {}) {
  using namespace detail;
  std::vector<std::vector<Part>> disks = cut(files, o.capacity);
  std::vector<Diskette> out;
  for (std::size_t d = 0; d < disks.size(); ++d) {
    unsigned seq = static_cast<unsigned>(d + 1);
    Bytes control(139, 0);
    control[0] = 0x8B;
    text(control, 1, "BACKUP  ");
    control[9] = static_cast<std::uint8_t>(seq);
    std::fill(control.begin() + 10, control.begin() + 138, o.reserved);
    control[0x8A] = d + 1 == disks.size() ? 0xFF : 0x00;
    Bytes data;
    // Directory blocks in order of first appearance, each with its headers.
    std::vector<std::string> dirs = d == 0 ? o.first_dirs : std::vector<std::string>{};
    for (const Part& p : disks[d]) {
      std::string dir = dir_of(files[p.file].path);
      if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    }
    std::vector<std::size_t> block_at;
    for (const std::string& dir : dirs) {
      block_at.push_back(control.size());
      Bytes block(70, 0);
      block[0] = 0x46;
      text(block, 1, dir);
      unsigned entries = 0;
      Bytes headers;
      for (const Part& p : disks[d]) {
        const SourceFile& f = files[p.file];
        if (dir_of(f.path) != dir) continue;
        ++entries;
        Bytes h(34, 0);
        h[0] = 0x22;
        text(h, 1, name_of(f.path));
        h[13] = static_cast<std::uint8_t>((p.last ? 1 : 0) | (o.not_whole.count(f.path) ? 0 : 2));
        le32(h, 14, static_cast<std::uint32_t>(f.data.size()));
        le16(h, 18, p.number);
        le32(h, 20, static_cast<std::uint32_t>(data.size()));
        le32(h, 24, static_cast<std::uint32_t>(p.size));
        h[28] = f.attr;
        le16(h, 30, f.time);
        le16(h, 32, f.date);
        data.insert(data.end(), f.data.begin() + static_cast<long>(p.offset),
                    f.data.begin() + static_cast<long>(p.offset + p.size));
        headers.insert(headers.end(), h.begin(), h.end());
      }
      le16(block, 64, entries);
      control.insert(control.end(), block.begin(), block.end());
      control.insert(control.end(), headers.begin(), headers.end());
    }
    for (std::size_t b = 0; b < block_at.size(); ++b)
      le32(control, block_at[b] + 66, b + 1 < block_at.size() ? static_cast<std::uint32_t>(block_at[b + 1]) : 0xFFFFFFFFu);
    out.push_back({{numbered("CONTROL", seq), control, o.when, 0x20}, {numbered("BACKUP", seq), data, o.when, 0x20}});
  }
  return out;
}

// DOS 2.0 to 3.2: BACKUPID.@@@ and each file behind its header, its date,
// time and attributes those of the file on the diskette.
inline std::vector<Diskette> write_old_set(const std::vector<SourceFile>& files, const SetOptions& o = {}) {
  using namespace detail;
  std::vector<std::vector<Part>> disks = cut(files, o.capacity);
  std::vector<Diskette> out;
  std::time_t t = static_cast<std::time_t>(o.when);
  std::tm tm{};
  localtime_r(&t, &tm);
  for (std::size_t d = 0; d < disks.size(); ++d) {
    unsigned seq = static_cast<unsigned>(d + 1);
    Diskette disk;
    Bytes id(128, 0);
    id[0] = d + 1 == disks.size() ? 0xFF : 0x00;
    le16(id, 1, seq);
    le16(id, 3, static_cast<unsigned>(tm.tm_year + 1900));
    id[5] = static_cast<std::uint8_t>(tm.tm_mday);
    id[6] = static_cast<std::uint8_t>(tm.tm_mon + 1);
    disk.push_back({"BACKUPID.@@@", id, o.when, 0x20});
    std::set<std::string> taken{"BACKUPID.@@@"};
    for (const Part& p : disks[d]) {
      const SourceFile& f = files[p.file];
      Bytes h(128, 0);
      h[0] = p.last ? 0xFF : 0x00;
      le16(h, 1, p.number);
      text(h, 5, f.path);
      h[0x53] = static_cast<std::uint8_t>(f.path.size() + 1);
      h.insert(h.end(), f.data.begin() + static_cast<long>(p.offset), f.data.begin() + static_cast<long>(p.offset + p.size));
      std::string name = name_of(f.path);
      for (unsigned k = 1; taken.count(name); ++k) {
        std::string stem = name.substr(0, name.find('.'));
        char ext[8];
        std::snprintf(ext, sizeof ext, ".@%02u", k);
        name = stem + ext;
      }
      taken.insert(name);
      disk.push_back({name, h, seconds_of(f.date, f.time), f.attr});
    }
    out.push_back(std::move(disk));
  }
  return out;
}

// The diskette as a 360K (or other) image: made by mkfs.fat, the files put
// on by mtools with their times and attributes.
inline void to_image(const Diskette& disk, const fs::path& img, const char* kilobytes = "360") {
  using qx::test::fat::q;
  using qx::test::fat::sh;
  fs::remove(img);
  ASSERT_EQ(sh(std::string("mkfs.fat -C ") + q(img) + " " + kilobytes).status, 0);
  fs::path tmp = img.string() + ".files";
  fs::create_directories(tmp);
  for (const DisketteFile& f : disk) {
    fs::path host = tmp / f.name;
    qx::test::fat::spill(host, f.data);
    struct timespec times[2] = {{static_cast<std::time_t>(f.mtime), 0}, {static_cast<std::time_t>(f.mtime), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    ASSERT_EQ(sh("mcopy -m -i " + q(img) + " " + q(host) + " ::/" + f.name).status, 0) << f.name;
    std::string flags = std::string(f.attr & 0x01 ? " +r" : " -r") + (f.attr & 0x02 ? " +h" : " -h") +
                        (f.attr & 0x04 ? " +s" : " -s") + (f.attr & 0x20 ? " +a" : " -a");
    ASSERT_EQ(sh("mattrib -i " + q(img) + flags + " ::/" + f.name).status, 0) << f.name;
  }
  fs::remove_all(tmp);
}

// The diskette's files in a host directory (a hard disk's \BACKUP, or a
// diskette kept as a directory); only the times go with them.
inline void to_directory(const Diskette& disk, const fs::path& dir) {
  fs::create_directories(dir);
  for (const DisketteFile& f : disk) {
    fs::path host = dir / f.name;
    qx::test::fat::spill(host, f.data);
    struct timespec times[2] = {{static_cast<std::time_t>(f.mtime), 0}, {static_cast<std::time_t>(f.mtime), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
  }
}

} // namespace qx::test::backup
