// The layout of a backup set on its diskettes, shared by BACKUP (which writes
// it) and RESTORE (which reads it). Two layouts exist:
//   - DOS 3.3 to 5: each diskette holds CONTROL.nnn (a disk header, then for
//     each directory a directory block followed by its file headers) and
//     BACKUP.nnn (the files' bytes, one part after another); nnn is the
//     diskette's number, 001 upwards.
//   - DOS 2.0 to 3.2: each diskette holds BACKUPID.@@@ (128 bytes) and every
//     backed-up file, or a part of it, in the root under its own name, its
//     bytes after a 128-byte header naming the full path.
// All numbers are little-endian. Decoders refuse what is not of the layout
// (wrong length byte, signature, sizes past the end): the bytes come from
// whatever diskette is in the drive.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::shell::backup_layout {

// ---------------------------------------------------------------- DOS 3.3 to 5

inline constexpr std::size_t kDiskHeaderSize = 139; // 0x8B
inline constexpr std::size_t kDirBlockSize = 70;    // 0x46
inline constexpr std::size_t kFileHeaderSize = 34;  // 0x22
inline constexpr std::size_t kDirPathSize = 63;     // path bytes in a directory block
inline constexpr std::size_t kFileNameSize = 12;    // "NAME.EXT", NUL-padded
inline constexpr std::string_view kSignature = "BACKUP  ";
// A directory block's "next" when no block follows on this diskette.
inline constexpr std::uint32_t kNoNextBlock = 0xFFFFFFFFu;

// File header flags.
inline constexpr std::uint8_t kLastPart = 0x01;     // the file's last (or only) part
inline constexpr std::uint8_t kBackedUpOk = 0x02;   // the part was written whole

// What ties the diskettes of one of our runs together, kept in the disk
// header's reserved bytes (which DOS neither writes nor reads): an id of the
// run, the diskette's whole number (byte 9 holds only its low byte) and the
// directory backed up. Read only where its mark and check sum are found, so a
// writer that left its own bytes there is never misread.
struct SetTag {
  std::uint32_t run = 0;
  unsigned sequence = 1; // 1..999
  std::string base;      // as a directory block's path: "DATA\SUB", "" for a root
};

// CONTROL.nnn opens with this: the diskette's number in the set and whether
// it is the set's last diskette.
struct DiskHeader {
  unsigned sequence = 1; // byte 9: 1..255 (the tag's number where there is one)
  bool last = false;
  std::optional<SetTag> tag;
};

// One per directory on each diskette that holds files of it. The path is
// the directory without drive and leading backslash ("" for the root,
// "DATA\\SUB"), upper case, at most 63 bytes.
struct DirBlock {
  std::string path;
  std::uint16_t entries = 0; // file headers that follow this block
  std::uint32_t next = kNoNextBlock; // offset in CONTROL.nnn of the next block
};

// One per file part on the diskette. part is the part's number (1 for the
// first part of a file; a file spanning three diskettes has parts 1, 2, 3).
struct FileHeader {
  std::string name;          // "NAME.EXT", upper case
  std::uint8_t flags = 0;    // kLastPart | kBackedUpOk
  std::uint32_t file_size = 0; // the whole file's size
  std::uint16_t part = 1;
  std::uint32_t offset = 0;  // where this part starts in BACKUP.nnn
  std::uint32_t part_size = 0;
  std::uint8_t attributes = 0;
  std::uint16_t time = 0;    // DOS packed time and date of the file
  std::uint16_t date = 0;
};

std::array<std::uint8_t, kDiskHeaderSize> encode(const DiskHeader& h);
std::array<std::uint8_t, kDirBlockSize> encode(const DirBlock& b);
std::array<std::uint8_t, kFileHeaderSize> encode(const FileHeader& h);

std::optional<DiskHeader> decode_disk_header(std::span<const std::uint8_t> bytes);
std::optional<DirBlock> decode_dir_block(std::span<const std::uint8_t> bytes);
std::optional<FileHeader> decode_file_header(std::span<const std::uint8_t> bytes);

// "CONTROL.001", "BACKUP.001" for diskette n (1..999).
std::string control_name(unsigned n);
std::string data_name(unsigned n);

// ---------------------------------------------------------------- DOS 2.0 to 3.2

inline constexpr std::size_t kOldIdSize = 128;
inline constexpr std::size_t kOldHeaderSize = 128;
inline constexpr std::size_t kOldPathSize = 78;     // at offset 5, NUL-terminated; its length + 1 at 83
inline constexpr std::string_view kOldIdName = "BACKUPID.@@@";

// BACKUPID.@@@: the diskette's number, whether it is the last, and the date
// of the backup.
struct OldId {
  bool last = false;
  std::uint16_t sequence = 1;
  std::uint16_t year = 1980;
  std::uint8_t day = 1;
  std::uint8_t month = 1;
};

// The header before each backed-up file's bytes. path is the full path
// without the drive ("\\DATA\\REPORT.TXT"). last (FFh at 0) is set on the
// file's last (or only) part; part (a word at 1) counts from 1 for each file.
struct OldHeader {
  bool last = true;
  std::uint16_t part = 1;
  std::string path;
};

std::array<std::uint8_t, kOldIdSize> encode(const OldId& id);
std::array<std::uint8_t, kOldHeaderSize> encode(const OldHeader& h);
std::optional<OldId> decode_old_id(std::span<const std::uint8_t> bytes);
std::optional<OldHeader> decode_old_header(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------- long names

// NAMES.nnn, beside CONTROL.nnn of our sets only where a name there is not
// 8.3: the long names of the files whose parts the diskette holds and of the
// directories on their paths, which DOS's layout cannot carry. DOS's RESTORE
// never opens it. UTF-8 text, each line ending in CR LF (LF alone is read):
//   QXNAMES 1 <run: 8 hex digits> <diskette: 1..999>
//   F|D <DOS path as CONTROL gives it, "DATA\SUB\REPORT.TXT"> TAB <long name>
// A record names the last component of its path. The header ties the file to
// its diskette's CONTROL (the tag's run and number): a names file of another
// run or diskette is no names file.
inline constexpr std::string_view kNamesMark = "QXNAMES";
inline constexpr unsigned kNamesVersion = 1;
// More than any diskette's worth of records.
inline constexpr std::size_t kMaxNamesBytes = 8u << 20;
// The longest long name kept: what a host or VFAT entry holds.
inline constexpr std::size_t kMaxLongName = 255;

struct LongName {
  bool directory = false;
  std::string path;  // "DATA\SUB" or "DATA\SUB\REPORT.TXT"
  std::string name;  // "Photos 2024", UTF-8
};

struct NamesFile {
  std::uint32_t run = 0;
  unsigned sequence = 1;
  std::vector<LongName> names;
};

// Whether a name can travel in a names file and be given back: UTF-8, no
// control character, no separator of either system, not "." or "..".
bool valid_long_name(std::string_view name);
// One record's line, CR LF included, and the whole file.
std::string encode_record(const LongName& n);
std::string encode_names_header(std::uint32_t run, unsigned sequence);
std::string encode(const NamesFile& f);
// nullopt for a file whose header is not ours; records that do not read are
// passed over, and of two records for one path the first is kept.
std::optional<NamesFile> decode_names(std::span<const std::uint8_t> bytes);
// "NAMES.001" for diskette n (1..999).
std::string names_name(unsigned n);

} // namespace qx::shell::backup_layout
