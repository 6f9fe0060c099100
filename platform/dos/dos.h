// The DOS machine: drive letters over host directories, DOS names and paths,
// find first and next, files, disk figures, the environment and child programs.
//
// Paths passed in are DOS texts as a user types them ("A:", "..\BIN", "C:\UTIL\*.*");
// they are resolved against the program's own current drive and directories.
// Every call that can fail returns a DOS error code, kOk (0) on success, and
// gives what it finds through its out-parameters; the last failure is also
// kept for error_text and error_report, as the DOS run-time keeps errno.
#pragma once

#include <cstdint>
#include <compare>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::dos {

// DOS error codes.
enum Error : int {
  kOk = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInsufficientMemory = 8,
  kInvalidDrive = 15,
  kRemoveCurrentDir = 16,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kWriteProtected = 19,
  kNotReady = 21,
  kDataError = 23,          // a sector that cannot be read (CRC)
  kSectorNotFound = 27,
  kUnknownMedia = 26,       // a medium that holds no DOS file system
  kWriteFault = 29,
  kReadFault = 30,
  kGeneralFailure = 31,
  kDiskFull = 39,
  kFileExists = 80,
  kCannotMake = 82,         // no directory entry can be made: the directory is full
  kInvalidParameter = 87,
  kInvalidPath = 161,
};

// Attribute bits.
enum Attr : std::uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// Longest canonical paths DOS accepts: a directory "C:\" + 63, any path 79.
inline constexpr std::size_t kMaxDirPath = 66;
inline constexpr std::size_t kMaxPath = 79;

// ---------------------------------------------------------------- start-up

// Reads the drive table (QX_DRIVES) and the state handed down by a parent.
// Returns false after writing a message that names the faulty entry to
// standard error; the program then ends with a non-zero status.
// Every program calls it before anything else.
bool boot(std::string_view program_name);
// Without QX_DRIVES the table is read from the file "drives" here: one entry
// a line, in QX_DRIVES's forms, # comments. The user's configuration files
// are looked for here too. $XDG_CONFIG_HOME/qx, else ~/.config/qx; "" when
// neither can be known.
std::string config_directory();

// ---------------------------------------------------------------- errors

int last_error();
void set_last_error(int code);
// The system's message for a DOS error code ("File not found").
const char* error_text(int code);
// Writes text, ": ", the message of last_error() and a line end to standard error.
void error_report(std::string_view text);

// ---------------------------------------------------------------- disk errors asked about

// DOS's question after a disk error ("Abort, Retry, Fail?"). With a handler
// set, an access to a drive's files, directories, figures, label or sectors
// that meets an error of the medium (is_critical_error) asks it: retry makes
// the access again, on whatever medium is in the drive then; fail gives the
// error back to the caller; abort throws Aborted once the access has
// returned, so that what the program holds is given up as it unwinds (a file
// being written leaves the disk as it was). Probes never ask: drive_status,
// drive_ready, drive_caps, drive_format, medium_changed, volume_serial,
// current_directory, bios_disk_verify. Without a handler nothing asks.
enum class CriticalAnswer { retry, fail, abort };
struct CriticalError {
  int drive = 0;          // 1 = A:
  int code = 0;           // kNotReady, kWriteProtected, ...
  bool writing = false;   // the access was to change the medium
};
using CriticalHandler = std::function<CriticalAnswer(const CriticalError&)>;
// Sets the handler of this program (an empty one: no question).
void set_critical_handler(CriticalHandler handler);
// kNotReady, kWriteProtected, kDataError, kGeneralFailure, kReadFault and
// kWriteFault; kUnknownMedia on a diskette drive (a diskette not formatted).
bool is_critical_error(int drive, int code);
// Runs access, a call of this layer on the drive, asking about its critical
// error as the drive's own accesses do (a caller whose check is a probe, such
// as a change of the default drive). Inside another access it only runs it.
int ask_on_error(int drive, bool writing, const std::function<int()>& access);
// What an access throws when the user answered Abort.
class Aborted : public std::exception {
 public:
  explicit Aborted(CriticalError e) : error_(e) {}
  const char* what() const noexcept override { return "aborted after a disk error"; }
  const CriticalError& error() const { return error_; }

 private:
  CriticalError error_;
};

// ---------------------------------------------------------------- drives

struct DisketteFormat {
  std::string_view name;       // "1.44M"
  std::uint64_t total_bytes;   // what DOS reports as total disk space
  std::uint32_t cluster_bytes; // bytes per allocation unit
  std::uint64_t image_bytes;   // every sector of it
  std::uint32_t root_entries;  // what its root directory holds
  std::uint32_t sectors_per_track;
  std::uint32_t heads;
};
// Looks a format up by name ("360K", "720K", "1.2M", "1.44M", "2.88M").
const DisketteFormat* find_diskette_format(std::string_view name);
// The format whose sectors make exactly that many bytes, or nullptr.
const DisketteFormat* diskette_format_of_size(std::uint64_t image_bytes);
// Whether a drive of one format writes another: its own and, as the drives
// did, the lower densities of the same diskette size.
bool drive_takes(const DisketteFormat& drive, const DisketteFormat& f);

// Drive numbers are 1-based: 1 = A:.
bool drive_exists(int drive);
bool drive_is_diskette(int drive);
// The installation's Z: over the DOS commands: every change to it is refused
// with kWriteProtected (it has no room, no label to set, nothing to mend).
bool drive_read_only(int drive);
// A hard disk is always ready; a diskette drive only with its medium in.
bool drive_ready(int drive);
// What stands between the drive and its files: kOk; kInvalidDrive; kNotReady
// with no diskette in; kUnknownMedia for a medium that holds no file system
// (a new diskette, not formatted yet, among them).
int drive_status(int drive);
const DisketteFormat* drive_format(int drive); // nullptr for a hard disk
// For messages only: the host path of the medium in the drive ("" for none).
std::string drive_root(int drive);
// The serial number of the medium (an image's own; a host directory's made
// stable from its path); 0 when the drive is not ready.
std::uint32_t volume_serial(int drive);
// The volume label ("" for none): kOk, kInvalidDrive or kNotReady.
int volume_label(int drive, std::string& out);
// Sets the volume label of the medium (valid_volume_label; "" removes it):
// kOk, kInvalidDrive, kNotReady, kWriteProtected, kInvalidPath. A medium that
// keeps no label (medium_keeps_label) takes it without keeping it.
int set_volume_label(int drive, std::string_view label);
// What the medium in the drive can do; callers ask this, never what it is.
struct MediumCaps {
  bool keeps_archive = false; // the archive bit is an entry's own, set and cleared
  bool keeps_label = false;   // a volume label is kept on the medium
  bool has_sectors = false;   // whole sectors can be read (and written unless read_only)
  bool removable = false;     // a diskette or disc: the medium can change
  bool read_only = false;     // nothing may be written (a CD, the installation's Z:)
  bool holds_dirs = false;    // its directories can be held open: a walk works through their handles
};
// The capabilities of the drive's medium now (all false for no drive).
MediumCaps drive_caps(int drive);
// For a drive whose status is kUnknownMedia: whether its medium was never
// formatted (DOS: "General failure"), and else what it holds instead of a
// DOS file system, for the refusal ("a FAT32 file system"; "" unknown).
bool medium_unformatted(int drive);
std::string foreign_format(int drive);

// The layout of a medium's sectors, as the BIOS gives it.
struct SectorGeometry {
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_track = 0;
  std::uint32_t heads = 0;
  std::uint32_t cylinders = 0;
  std::uint64_t sectors = 0;  // in all
};
// The sectors of the drive's medium (caps().has_sectors): kOk, kInvalidDrive,
// kNotReady, kInvalidFunction for a medium without sectors of its own.
int drive_geometry(int drive, SectorGeometry& out);
// Reads or writes whole sectors from first (DOS's absolute disk read and
// write): kDataError for a sector that cannot be read, kWriteProtected,
// kWriteFault, kSectorNotFound past the end.
int read_sectors(int drive, std::uint64_t first, std::span<std::uint8_t> out);
int write_sectors(int drive, std::uint64_t first, std::span<const std::uint8_t> in);
// Whether the drive's medium changed since the last call for it (DOS's
// disk-changed state; the first call after the start says false).
bool medium_changed(int drive);

// ---------------------------------------------------------------- diskettes in a drive

// A diskette drive may be given several diskettes; one of them is in the drive.
int diskette_count(int drive);                   // diskettes given for the drive, 0 for a hard disk
int diskette_in(int drive);                      // the one in the drive now, 0-based
// How the screen names a diskette: "DISK2.IMG", or "" for an empty slot.
std::string diskette_name(int drive, int slot);
// Puts diskette slot in the drive (-1: the next one, after the last the
// first). kInvalidDrive for a drive that takes no diskette, kInvalidParameter
// for a slot out of range.
int change_diskette(int drive, int slot = -1);
// Where a session keeps which diskette is in each drive, so that every
// program of the session sees a change at once (without one: the program's
// own state, handed down to its children).
struct DisketteStore {
  int (*get)(int drive);              // -1: not set in the store yet
  void (*set)(int drive, int slot);
};
void set_diskette_store(const DisketteStore* store);

// ---------------------------------------------------------------- copying diskettes

// A whole image diskette read into memory, for a copy of every sector.
struct DisketteCopy {
  const DisketteFormat* format = nullptr;
  std::vector<std::uint8_t> bytes;      // every sector, in the image's order
  std::uint32_t tracks = 0;             // per side
  std::uint32_t sectors = 0;            // per track
  std::uint32_t sides = 0;
  std::uint32_t bytes_per_sector = 0;
  std::uint64_t dev = 0, ino = 0;       // the image file it came from
  std::vector<std::uint64_t> unreadable; // sectors that could not be read: zeros in bytes
};
// Reads every sector of the diskette in the drive, whatever its file system
// holds; a sector that cannot be read is listed in unreadable and read as
// zeros. kInvalidDrive for a drive that takes no diskette, kNotReady with none
// in, kUnknownMedia for one that is no diskette of the five formats (a new
// one among them), kInvalidParameter for a diskette without sectors (kept as
// a host directory), kDataError when no sector at all could be read.
int read_diskette(int drive, DisketteCopy& out);
// Writes every sector of src onto the image diskette in the drive (with
// first_side_only, only side 0's sectors), with a new volume serial where
// the boot sector keeps one, under the image's lock; an image that is not
// there yet is written aside and appears whole. verify reads it back.
// kInvalidParameter when the drive or its diskette is not of src's format,
// kAccessDenied when the target is src's image itself, kNotReady,
// kWriteProtected, kWriteFault (verify found a difference). The drive then
// holds a new medium.
int write_diskette(int drive, const DisketteCopy& src, bool first_side_only = false, bool verify = false);
// The same with a copy given up: its bytes take the target's serial where
// they are, with no second copy of them; the rest of it stays as it was.
int write_diskette(int drive, DisketteCopy&& src, bool first_side_only = false, bool verify = false);

// ---------------------------------------------------------------- formatting

struct FormatRequest {
  std::string label;   // "" for none
  bool quick = false;  // keep the data area: needs the same format there already
};

struct FormatReport {
  const DisketteFormat* format = nullptr;
  std::uint64_t total_bytes = 0;     // what the new medium reports, as DIR and CHKDSK do
  std::uint64_t bad_bytes = 0;       // clusters marked bad (a quick format keeps them)
  std::uint64_t avail_bytes = 0;
  std::uint32_t cluster_bytes = 0;
  std::uint64_t avail_clusters = 0;
  std::uint32_t serial = 0;
  bool keeps_label = false;          // false: the medium has nowhere to keep one
};

// The format FORMAT makes on the drive when none is asked: the drive's own
// (for a drive given without one, the medium's, else 1.44M); nullptr for no
// diskette drive.
const DisketteFormat* default_format(int drive);
// Whether a FORMAT of the drive to f can go ahead, before anything is
// written: kOk; kInvalidDrive; kAccessDenied for a hard disk (its files are
// the user's own host files); kInvalidParameter for a format the drive cannot
// take; kNotReady with no diskette in; kUnknownMedia for a quick format over a
// medium without that format; kWriteProtected; kInvalidPath for a bad label.
int check_format(int drive, const DisketteFormat& f, const FormatRequest& r);
// Formats the medium in the drive. An image gets a boot sector, two empty FATs
// and an empty root (made at the format's size when it is not there yet, and
// appearing only when whole); a diskette kept as a host directory is emptied
// (made when missing), links in it removed and never followed. The drive then
// holds a new medium, as after a change of diskette.
int format_drive(int drive, const DisketteFormat& f, const FormatRequest& r, FormatReport& out);
// Whether the medium in the drive keeps a volume label (an image does, a
// host directory does not).
bool medium_keeps_label(int drive);
// Whether a text can be a volume label (at most 11 characters DOS allows).
bool valid_volume_label(std::string_view label);

// ---------------------------------------------------------------- checking a disk

// What a check of a drive's file system finds, as CHKDSK reports it.
struct DiskFinding {
  enum class Kind {
    cross_linked,          // shares cluster with another file
    size_adjusted,         // its size disagrees with its chain
    invalid_cluster,       // its chain leads from cluster to no valid one (or loops)
    first_cluster_invalid, // its first cluster is not a valid one
    bad_directory,         // a sub-directory that cannot be read as one
    bad_dot_entries,       // "." or ".." missing or wrong
    fats_differ,           // the FAT copies disagree, first at cluster
  } kind;
  std::string path;        // "A:\SUB\FILE.TXT"; "" for the FAT
  std::uint32_t cluster = 0;
};

struct DiskCheck {
  // false: the medium has no allocation table of its own to check (a host
  // directory); the rest is then empty.
  bool has_fat = false;
  std::vector<DiskFinding> findings;
  std::uint32_t lost_chains = 0, lost_clusters = 0;
  std::uint32_t cluster_bytes = 0;
  std::uint32_t total_clusters = 0, free_clusters = 0, bad_clusters = 0;
  std::uint32_t directories = 0, directory_clusters = 0; // the root not counted
  std::uint32_t hidden_files = 0, hidden_clusters = 0;
  std::uint32_t user_files = 0, user_clusters = 0;
  bool errors() const { return !findings.empty() || lost_chains != 0; }
};

struct DiskRepair {
  std::uint32_t files_made = 0;         // FILE0000.CHK and on, in the root
  std::uint32_t clusters_recovered = 0; // in those files
  std::uint32_t clusters_freed = 0;
  std::uint32_t chains_left = 0;        // lost chains kept: no root entry left for them
  std::uint32_t fixes = 0;
};

// Checks the file system of the drive's medium; reads only. kOk, kInvalidDrive,
// kNotReady, kUnknownMedia.
int check_disk(int drive, DiskCheck& out);
// Writes CHKDSK /F's repairs: lost chains become files (convert_lost) or are
// freed, sizes adjusted, bad chains cut, both FATs made equal. found is the
// check the user was shown; what the medium holds now is what is mended.
int repair_disk(int drive, const DiskCheck& found, bool convert_lost, DiskRepair& out);

// ---------------------------------------------------------------- state

int get_default_drive();           // 1 = A:
// Makes drive current when it exists; returns the number of drive letters.
int set_default_drive(int drive);
// Writes the current directory of drive (0 = default) as "C:\UTIL" (a root as
// "C:\") with its terminator into out. kInvalidDrive, kNotReady, or
// kInvalidPath when the text and terminator do not fit.
int get_current_directory(int drive, std::span<char> out);
// The same, as a string.
int current_directory(int drive, std::string& out);
// Changes the current directory of the drive the path names (default drive
// when none); the default drive stays.
int change_directory(std::string_view path);
int make_directory(std::string_view path);
// The same, with the name it is to have beside its DOS name where the medium
// keeps one (as create_file's long_name); find_long_name says where it went.
int make_directory(std::string_view path, std::string_view long_name);
// kRemoveCurrentDir for the current directory of its drive or one above it.
int remove_directory(std::string_view path);

// ---------------------------------------------------------------- paths

// The canonical absolute DOS path ("C:\UTIL\BIN\X.TXT") of a DOS path text:
// drive, current directory, "." and ".." applied (never above the root), names
// in upper case and cut to 8.3 as DOS cuts them. The file need not exist.
// Wildcards are kept in the last component when allow_wildcards is set.
// kInvalidDrive, kInvalidPath (bad character, too long) or kOk.
int full_path(std::string_view path, std::string& out, bool allow_wildcards = false);

// The host path that a DOS path names, when it exists (and lies inside its
// drive), else an error code. For messages only: a host path string is never
// a safe way to reach the file (a name on it may be swapped for a link);
// file_id and same_file compare files.
int host_path(std::string_view path, std::string& out);

// ---------------------------------------------------------------- listing

struct DirEntry {
  std::string name;          // DOS name, "README.TXT", or "." / ".."
  std::uint8_t attr = 0;
  std::uint64_t size = 0;    // bytes, 0 for a directory
  std::int64_t mtime = 0;    // seconds since the epoch, local time applied by callers
  // The name the medium keeps beside the DOS one, in UTF-8 (a host file's own
  // name, an image's long name); "" when the DOS name is all there is.
  std::string long_name;
};

// Every entry of a DOS directory in the order find first and next give them
// ("." and ".." first in a sub-directory, then by name).
int list_directory(std::string_view dir, std::vector<DirEntry>& out);
// The entry a DOS path names.
int stat_path(std::string_view path, DirEntry& out);
// The entry of a directory that the medium knows by name: its long name (on
// a host directory its host name), or its DOS name when it has none, compared
// as the medium compares names. kFileNotFound when there is none.
int find_long_name(std::string_view dir, std::string_view name, DirEntry& out);
// True when two DOS paths name one host file (file_id, below).
bool same_file(std::string_view a, std::string_view b);

// A name or path in upper case as DOS takes it in code page 437: é as É,
// and a letter whose capital the code page lacks without its accent (â as A).
std::string upper_name(std::string_view text);
// Whether a name or path holds a DOS wildcard ("*" or "?").
bool has_wildcards(std::string_view text);
// Whether a name a listing gave is one a DOS path can hold. A damaged entry
// of an image may hold any bytes ("IN?ER", "..") and no path reaches it.
bool valid_name(std::string_view name);
// Whether a DOS name (no path) matches a pattern by DOS's rules ("*.*" matches
// names without an extension; "?" also matches the end of a part).
bool name_matches(std::string_view pattern, std::string_view name);
// The target name of a copy whose target carries wildcards ("*.BAK" on "A.TXT").
std::string apply_wildcards(std::string_view pattern, std::string_view name);

// ---------------------------------------------------------------- walking a tree

// The host identity of a file or directory: the same whatever DOS path, alias
// or link names it, read through the drive's handles.
struct FileId {
  std::uint64_t dev = 0, ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};
int file_id(std::string_view path, FileId& out);

// One directory of a walk.
struct WalkDir {
  std::string path;                  // canonical DOS path, "C:\UTIL\BIN"
  int depth = 0;                     // 0 for the start
  FileId id;
  bool last = true;                  // the last of its parent's subdirs
  std::string long_name;             // its entry's long_name in its parent's listing
  std::uint8_t attr = kAttrDirectory; // and its attributes there (the start: a directory)
  int error = 0;                     // it could not be listed: no entries
  std::vector<DirEntry> entries;     // as list_directory gives them (a visitor may take them)
  // The sub-directories the walk enters from here, in order; a visitor may
  // take names out to leave those subtrees alone, or put them in another order.
  std::vector<std::string> subdirs;
  // The sub-directories of its listing the walk cannot enter because their
  // entries are damaged: a "." or ".." out of its place, a name no path can
  // hold, a second entry of a directory reached already (on an image, where
  // no link makes one). The walk passes them over; a copy must say so.
  std::vector<std::string> damaged;
  // The directory as the walk opened it, through its parent's handle: while
  // this (or a copy) lives, DOS paths in it are found from that handle, not
  // checked from the drive's root again at every call.
  std::shared_ptr<const void> held;
};

// Holds a directory for a run of calls in it, as a walk holds the ones it
// visits (a copy into it): while out (or a copy) lives, DOS paths in it are
// found from its handle. kOk, or the error of the path (kPathNotFound when it
// names no directory). On a diskette, whose medium may change, it holds nothing.
int hold_directory(std::string_view path, std::shared_ptr<const void>& out);

struct WalkOptions {
  bool hidden = false;               // enter hidden and system sub-directories too
  bool by_level = false;             // every directory of a level before the next level
  // Only the sub-directories are wanted: entries holds them alone, and a
  // host directory's files are not looked at (their status is never read).
  // Nor is a directory below the start held for the visit (WalkDir::held):
  // paths named in it are looked up the ordinary way.
  bool dirs_only = false;
};

// Visits start and the directories below it, each before its sub-directories
// (depth first, siblings in listing order, unless by_level), every directory
// once: one reached again (through a link, or two links to one place) is not
// entered again, so a link is followed only to a directory the walk has not
// reached yet. A directory whose DOS path would pass kMaxDirPath is one no DOS
// program can name: it is left out and its path put in too_deep (unless the
// walk reaches it by a shorter path as well). visit returns false to stop.
// kOk, or the error of the start (kInvalidPath past kMaxDirPath).
int walk_tree(std::string_view start, const WalkOptions& options, const std::function<bool(WalkDir&)>& visit,
              std::vector<std::string>* too_deep = nullptr);
// Makes a directory the walk just listed the current one of its drive, as
// change_directory(d.path) would: one the walk holds needs no second look.
int enter_walked_directory(const WalkDir& d);
// Whether the directory dir (which exists) lies in the host tree below drive's
// root, however it is reached: two drives may stand over one host tree, and a
// walk of drive follows its links anywhere below its root. An image is a tree
// of its own.
bool in_drive_tree(std::string_view dir, int drive);

// ---------------------------------------------------------------- find first/next

// The disk transfer area: the entry found is left at these offsets.
inline constexpr std::size_t kDtaBytes = 128;
inline constexpr std::size_t kDtaAttrOffset = 21;
inline constexpr std::size_t kDtaTimeOffset = 22; // DOS packed time
inline constexpr std::size_t kDtaDateOffset = 24; // DOS packed date
inline constexpr std::size_t kDtaSizeOffset = 26; // low 32 bits of the size
inline constexpr std::size_t kDtaNameOffset = 30; // "NAME.EXT" and a zero byte
inline constexpr std::size_t kDtaSizeHighOffset = 8; // high 32 bits, in DOS's reserved bytes

std::uint8_t* get_dta(); // function 2Fh
void set_dta(std::uint8_t* dta); // function 1Ah: at least kDtaBytes
// Function 4Eh: 0 when an entry was found and left in the DTA, else
// kFileNotFound, kPathNotFound, kNoMoreFiles or kInvalidDrive.
int find_first(std::string_view pattern, unsigned attr_mask);
// Function 4Fh, continuing the search whose state the DTA holds.
int find_next();
// The whole size of the entry in a DTA, past 4 GiB too.
std::uint64_t dta_size(const std::uint8_t* dta);

// Attribute byte of a file or directory: 0 and attr set, or an error code.
int get_file_attributes(std::string_view path, unsigned& attr);
// Function 43h, set: read-only, hidden, system and archive. An image keeps
// all four; a host directory keeps read-only only (as the owner's write
// permission) and takes the others without keeping them.
int set_file_attributes(std::string_view path, unsigned attr);

// ---------------------------------------------------------------- disk figures

struct DiskFree {
  std::uint64_t total_clusters = 0;
  std::uint64_t avail_clusters = 0;
  std::uint64_t sectors_per_cluster = 0;
  std::uint64_t bytes_per_sector = 0;
};
// drive 0 = default. 0 on success, else an error code (kInvalidDrive, kNotReady).
int get_disk_free(int drive, DiskFree& out);
// The free space a diskette of format f reports once formatted: every
// allocation unit free, DOS's totals (1.44M: 2,847 units of 512 bytes).
DiskFree formatted_free(const DisketteFormat& f);

// ---------------------------------------------------------------- files

// An open DOS file. Writes on a diskette stop with kDiskFull once the
// diskette's clusters are used up, as on the real medium.
// A file made by create_file is written aside and only put in place by
// commit(): one given up (closed, destroyed, after a failed write, or its
// program killed) leaves the disk as it was, and a file it was to replace
// stays intact until the commit. Nothing written aside is ever listed or
// counted; what a killed program left is removed by the next that meets it.
namespace detail { class OpenFile; }

class File {
 public:
  File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return impl_ != nullptr; }
  // Reads up to the buffer's size; got is 0 at the end of the file.
  int read(std::span<char> buffer, std::size_t& got);
  // 0 when every byte was written, else the error code (kDiskFull, kWriteFault).
  int write(std::span<const char> data);
  // Copies the rest of from into this file, as fast as the host allows. A
  // break (see set_break_check) stops it between chunks: the file then
  // holds part of the data and can no longer be committed.
  int copy_from(File& from);
  std::uint64_t size() const;
  int set_mtime(std::int64_t seconds);
  // Puts a created file in place under its name and closes it; 0 or the
  // error code (a file whose writing failed is never put in place).
  int commit();
  int close();

  // Inside the DOS layer: the file of a medium behind it. counted: a file
  // created on a medium, whose writing advances a run's figures.
  explicit File(std::unique_ptr<detail::OpenFile> impl, bool counted = false);
  detail::OpenFile* impl() { return impl_.get(); }

 private:
  std::unique_ptr<detail::OpenFile> impl_;
  bool counted_ = false;
};

// What long copies ask between chunks: true when the user broke off.
void set_break_check(bool (*check)());
// A run's figures (see the console): each file created and put in place
// counts as one done. A command that stores many files in one of its own
// (BACKUP) turns that off and says each file it stored instead.
void count_created_files(bool on);
void file_stored(std::uint64_t size);

// DOS's devices stand in every directory, with any extension: NUL (empty when
// read, takes every write), CON (the screen and the keyboard: what the
// program sets here), and AUX, PRN, COM1 to COM4, LPT1 to LPT3 and CLOCK$,
// which this machine does not have (kWriteFault, kReadFault). None is ever
// a file or a directory. The device a DOS path names ("PRN"), or "".
std::string device_of(std::string_view path);
void set_console(void (*write)(std::string_view text), int (*read_key)());

int open_file(std::string_view path, File& out);   // for reading
// Creates or truncates a file for writing (never a directory).
int create_file(std::string_view path, File& out);
// The same, for a file that is to have long_name (UTF-8) beside its DOS
// name, as a copy keeps a source's name: on a host directory its host name,
// on an image its long name. The entry that already shows that name (an image
// compares it in any case) is the one replaced; else, where the name's
// own 8.3 form names an existing file, that file; else a new entry, under
// path's DOS name when it is free (an image gives it a fresh alias when it is
// not; a host directory gives its aliases itself). A name the medium cannot
// keep, or "", leaves DOS's name alone. The DOS name it has once in place may
// differ from path's: find_long_name gives it.
int create_file(std::string_view path, File& out, std::string_view long_name);
// Opens a file as a listing of its directory gave it (a walk's, list_directory's):
// on a host directory straight by the host name the entry carries, through the
// directory's handle, with no name looked up again; else as open_file.
int open_listed(std::string_view path, const DirEntry& listed, File& out);
// Creates a file, as create_file with long_name, whose name its caller knows
// is free: in a directory it made itself and has put nothing of that name in
// (a tree being copied). No name is looked up first; one that appears
// meanwhile is replaced by the commit only when it holds a file, as always.
int create_new_file(std::string_view path, File& out, std::string_view long_name);
// Makes a directory, as make_directory with long_name, whose name its caller
// knows is free (in a directory it made itself), and holds it as
// hold_directory does. Where the medium gives it a DOS name of its own (an
// alias), find_long_name tells it.
int make_new_directory(std::string_view path, std::string_view long_name, std::shared_ptr<const void>& held);

// Files written one after another by one command, as XCOPY writes a tree:
// while one lives, a disk image keeps its write lock from one file to the
// next instead of taking it for each (every file is still written whole in
// the crash-safe order, data, FATs, entry). The lock is let go when the run
// ends, before the question after a disk error, and at the latest a few
// milliseconds after it was taken, so other programs wait no longer than
// that. Nothing waits for the user while one lives.
class WriteRun {
 public:
  WriteRun();
  ~WriteRun();
  WriteRun(const WriteRun&) = delete;
  WriteRun& operator=(const WriteRun&) = delete;
};
// Lets go of the locks a run keeps now (the run goes on, taking them again).
void let_go_kept_locks();

// Copies of whole files into directories of hard-disk host drives, several
// under way at once: each is put under its name only once whole, and is
// finished in the order given; what is given up before its turn leaves
// nothing (its name taken away again), so that a copy stopped at a file
// leaves the files before it alone. A copy it does not take, or could not
// make, is its caller's to make the ordinary way, at its turn, after giving
// up those after it.
class CopyQueue {
 public:
  CopyQueue();
  ~CopyQueue();
  CopyQueue(const CopyQueue&) = delete;
  CopyQueue& operator=(const CopyQueue&) = delete;
  // Takes the copy of the listed file src to target, a free name as for
  // create_new_file with long_name, dated mtime. false when not taken.
  bool add(std::string_view src, const DirEntry& listed, std::string_view target, std::string_view long_name,
           std::int64_t mtime);
  std::size_t pending() const;
  bool full() const;
  // Waits for the oldest copy: kOk when it is in place, or kInvalidFunction
  // when it could not be made (nothing of it appears; the queue takes no
  // more copies then).
  int finish();
  // Gives up every copy not finished.
  void give_up();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
int delete_file(std::string_view path);
// Renames or moves a file on one drive; the new name must not exist.
int rename_file(std::string_view from, std::string_view to);

// What the files and directories of a drive occupy, each rounded up to whole
// clusters (a sub-directory takes one cluster at least), as CHKDSK reports it.
struct DiskUsage {
  std::uint64_t dirs = 0, dir_bytes = 0;        // sub-directories, root not counted
  std::uint64_t files = 0, file_bytes = 0;      // user files
  std::uint64_t hidden = 0, hidden_bytes = 0;   // hidden files
};
int get_disk_usage(int drive, DiskUsage& out);

// Convenience for a small file read whole (configuration files): as much of it
// as the buffer holds, its length in got.
int read_file(std::string_view path, std::span<char> buffer, std::size_t& got);

// ---------------------------------------------------------------- BIOS disk service

// Service 4, verify sectors (head 0, track 0, sector 2, one sector) on the
// drive of BIOS number bios_drive (drive number - 1): the result word, status
// in the high byte (0 when the medium could be read; 80h when a diskette drive
// has no medium or the drive does not exist; 02h, no address mark, for a new
// diskette that was never formatted; 04h for a medium that holds no file
// system) and sectors verified in the low byte.
unsigned bios_disk_verify(int bios_drive);
// Service 0, reset the drive.
void bios_disk_reset(int bios_drive);

// ---------------------------------------------------------------- environment and programs

// With the installation's Z:, COMSPEC and PATH that the user left unset are
// Z:\COMMAND.COM and Z:\.
std::optional<std::string> get_env(std::string_view name);
// Sets a variable of this program's environment (an empty value removes it);
// its children inherit it. The DOS environment is kept apart from the host's
// (DOS's PATH too), so nothing set in DOS changes how a host program is loaded.
void set_env(std::string_view name, std::string_view value);
// The whole DOS environment, name and value, in order (DOS's PATH not among them).
std::vector<std::pair<std::string, std::string>> environment();

// Starts a program found by its DOS name (in the current DOS directory when the
// name has no path) with args as its arguments 1.. and waits for it; status is
// its exit status (128 + the signal that ended it). An error code when it
// cannot be started.
int spawn_wait(std::string_view program, std::span<const std::string> args, int& status);
// Runs a command line through the interpreter that COMSPEC names, as
// "interpreter /C line"; status as spawn_wait gives it.
int run_command(std::string_view line, int& status);
// How the last program started by spawn_wait or run_command ended: its exit
// status, or the signal that ended it (status then 128 + the signal).
struct ChildEnd {
  int status = 0;
  int signal = 0;   // 0 when it exited by itself
};
ChildEnd last_child_end();
// The process of the program spawn_wait or run_command waits for, 0 when
// none: a signal handler (async-signal-safe) passes a request to end on to
// it, which only the program's own death would otherwise tell it.
int running_child();
// Programs of this very executable (the same host file, whatever its name):
// with a runner set, spawn_wait hands such a program to it, to run in this
// process instead of a child's. The runner gets the host path a child would
// have as argv[0] and the arguments; false when it does not serve that
// program (it is then started as any other), else true with how it ended.
// Around the run, the DOS state (current drive and directories, the
// diskettes in the drives), the environment, the DTA and the last error are
// the program's own copies, given back after, as a child's would be.
using OwnProgramRunner = bool (*)(std::string_view argv0, std::span<const std::string> args, ChildEnd& end);
void set_own_program_runner(OwnProgramRunner runner);

} // namespace qx::dos
