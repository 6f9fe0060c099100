// Inside the DOS layer: the drive table, the program's state, DOS paths
// resolved to host paths, and the directory listings behind them.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos/dos.h"

namespace qx::dos::detail {

// One medium a drive can hold: a host directory or a disk image.
// The kinds of medium; only the registry (media.cpp) looks at them.
enum class MediumKind : std::uint8_t { none, host_directory, fat_image, cd_image };

struct Medium {
  std::string path;                     // absolute host path; "" for an empty slot
  MediumKind kind = MediumKind::none;   // what the path names
  // An image of a drive given a format: while it is not there (its directory
  // is), it is a new diskette in the drive, not formatted yet.
  bool new_when_missing = false;
  int partition = 0;                    // of a hard disk ("PATH@2"), 0 for the whole or its first DOS partition
};

struct Drive {
  bool present = false;
  bool diskette = false;                // a diskette drive (its medium can change)
  const DisketteFormat* format = nullptr; // the format a diskette drive was given, if any
  std::vector<Medium> slots;            // the diskettes given (a hard disk: its one medium)
  int slot = 0;                         // the one in the drive now
  std::string root;                     // its host path, "" for none
  bool changed = false;                 // a new medium since the drive was last asked (disk-changed)
  bool read_only = false;               // the installation's Z: drive, never written
};

// The state a program keeps, as DOS keeps it: the default drive and the
// current directory of every drive, as DOS name components.
struct State {
  int default_drive = 3;
  std::array<std::vector<std::string>, 26> cwd;
  std::array<int, 26> slot{};           // the diskette in each drive, as handed down
};

std::array<Drive, 26>& drives();
// Brings the drive's medium up to date with the session's choice of diskette
// (another program of the session may have changed it); a change forgets
// what was known of the old medium and sends the drive's directory home.
void sync_medium(int drive);
// The diskette format of a disk image's geometry (nullptr when it is none, or
// cannot be read).
const DisketteFormat* image_diskette_format(const std::string& path);
// Whether a block device is a diskette drive: its size is a diskette
// format's (format gets it), or it has no medium in (format nullptr).
bool block_diskette(const std::string& path, const DisketteFormat*& format);
// The registry of the kinds of medium. read_medium reads what an item of the
// drive table names (given: its path, "~" expanded; m.partition set) into m,
// and what that makes of the drive d (a diskette drive, its format); false
// with the reason in error. check_drive_media checks the drive's media
// together; make_volume makes the volume of one; is_host_tree: the medium is
// a host directory tree (a host current directory may lie in it).
bool read_medium(const std::string& given, const std::string& item, const std::string& letter, int index,
                 const DisketteFormat* format, Medium& m, Drive& d, std::string& error);
bool check_drive_media(const Drive& d, const DisketteFormat* format, std::string& error);
// The media of the whole table: two hard-disk drives over one file system
// would each write it from what they read of it, so none is named by two.
bool check_table_media(const std::array<Drive, 26>& table, std::string& error);
class Volume;
std::shared_ptr<Volume> make_volume(int drive, const Drive& d, const Medium& m);
bool is_host_tree(const Medium& m);
// Forgets what is known of the drive's medium: a new one is in.
void medium_replaced(int drive);
// Forgets the volumes of every drive (a new drive table), or of one.
void forget_volumes();
void forget_volume(int drive);
State& state();
// Writes the state as handed down to a child ("C;A=\;C=\UTIL").
std::string encode_state();

// What a program run in this process instead of a child could change that a
// child keeps to itself (the state, the diskettes in the drives outside a
// session, the environment, the DTA, the last error): taken when made, given
// back when it goes. The program starts with a DTA of its own, as a child does.
class ChildCopy {
 public:
  ChildCopy();
  ~ChildCopy();
  ChildCopy(const ChildCopy&) = delete;
  ChildCopy& operator=(const ChildCopy&) = delete;

 private:
  State state_;
  std::array<int, 26> slot_{};
  std::array<bool, 26> changed_{};
  std::vector<std::string> environment_;
  int last_error_ = 0;
  std::uint8_t* dta_ = nullptr;
  std::array<std::uint8_t, kDtaBytes> dta_bytes_{}, default_dta_bytes_{};
};

// Fails with the error code (and sets last_error); for return paths.
int fail(int code);

// The image wing's FORMAT and DISKCOPY on the image file at path (made whole
// beside its name when it is not there yet).
namespace image_media {
int check_format(const std::string& path, const DisketteFormat& f, const FormatRequest& r);
int format(const std::string& path, const DisketteFormat& f, const FormatRequest& r);
int write_diskette(const std::string& path, const DisketteCopy& src, std::span<const std::uint8_t> bytes,
                   bool first_side_only, bool verify);
} // namespace image_media

// What a medium's first bytes (34 KB will do) hold instead of a DOS file
// system ("a FAT32 file system"); "" when nothing known.
std::string foreign_file_system(std::span<const std::uint8_t> head);
// What a failed host call on a medium's file or directory means to DOS
// (errno to kPathNotFound, kWriteProtected, kDiskFull, else kAccessDenied).
int errno_code(int e);
// Whether a sector is as a medium never formatted has it (zeros or F6h throughout).
bool blank_sector(std::span<const std::uint8_t> sector);

// ---------------------------------------------------------------- names
bool valid_name_char(unsigned char c);
// DOS's upper case of a code page 437 character, as names take it.
unsigned char dos_upper(unsigned char c);
// How a DOS name stands on the host: its code page 437 letters in UTF-8.
std::string host_spelling(std::string_view dos_name);
// Whether host is exactly that spelling of the DOS name.
bool spelled_as(std::string_view dos_name, std::string_view host);
// A host name's characters in upper case as a DOS name has them, one byte
// each: what the code page lacks is a byte no name holds. For aliases.
std::string alias_chars(std::string_view host);
// The upper-case 8.3 form of a host name when it is a valid DOS name, else "".
std::string as_dos_name(std::string_view host_name);
// The stem and extension of the alias of a name that is no DOS name: up to
// six characters of its name and three of its extension ("~N" goes between).
std::pair<std::string, std::string> alias_parts(std::string_view name);
// Whether a long name may be a host file's name as it is: no '/' or NUL, not
// "." or "..", none of the layer's private names, at most 255 bytes. A long
// name comes from other media and from backup sets: outside input.
bool usable_host_name(std::string_view name);
// DOS cuts each part of a typed name to 8.3; "" when the name holds characters
// DOS does not allow (wildcards only with allow_wildcards).
std::string cut_to_83(std::string_view typed, bool allow_wildcards);

// ---------------------------------------------------------------- paths
struct DosPath {
  int drive = 0;                        // 1 = A:
  std::vector<std::string> parts;       // DOS names below the root
  // For a file or directory being made: the name it is to have on a medium
  // that keeps names beside DOS's (a host name, an image's long name). The
  // entry of that name, if there is one, is the one meant; else a new one,
  // under the last DOS name where it is free. "" for DOS's name alone.
  std::string long_name;
  // Opening: the last name is an entry a listing gave, long_name its host
  // name ("" when it is spelled as its DOS name).
  bool listed = false;
  // Making: the caller knows the name is free in its directory.
  bool known_free = false;
};
std::string to_text(const DosPath& p); // "C:\UTIL"
// Parses a typed DOS path against the current state.
int parse_path(std::string_view text, DosPath& out, bool allow_wildcards = false);

// ---------------------------------------------------------------- host handles
// Every host operation of a drive goes from the drive root's directory handle
// through handles, never through a host path string: a name swapped for a
// link between a check and the act cannot lead out of the drive. The
// host-directory wing (host/) does them; what the walk, the start of a
// program and the start of the machine use of it is declared here.

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A directory of a drive, held open (O_PATH), with the way to it from the
// drive's root as a host path relative to the root ("" for the root): links
// met below it are followed from the root, so that their ".." is the host's.
// Copies share the handle.
struct HostRoot;
struct HostDir {
  std::shared_ptr<const HostRoot> root; // the root of its drive, links are confined to
  std::shared_ptr<const Fd> handle;
  std::string rel;
  struct stat st {};  // status read when it was opened
  bool readable = false; // the handle reads the entries too (O_RDONLY, not O_PATH)
  int fd() const { return handle ? handle->get() : -1; }
};

// Identity of a host directory, the key of its listing.
struct DirKey {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirKey&) const = default;
};
inline DirKey key_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
inline DirKey key_of(const HostDir& d) { return key_of(d.st); }

// The root directory of a host drive, opened (a borrowed handle, kept by its
// volume); kNotReady when a diskette drive has no medium, or it is no host directory.
int open_root(int drive, HostDir& out);
// Opens the entry name of dir with flags: the entry itself when it is no link
// (O_NOFOLLOW at the moment of use), else where the link leads inside the drive.
int open_entry(const HostDir& dir, const std::string& name, int flags);
// A sub-directory of dir (links followed inside the drive).
int open_subdir(const HostDir& dir, const std::string& name, HostDir& out);
// Host path of an entry, for messages and argv[0] only: never opened.
std::string shown_path(const HostDir& dir, const std::string& name);

// Names the DOS layer writes beside a file and never shows: a file being
// written (".qx~PID~N") and the room claimed on a diskette (".qx~room~PID~N").
bool is_private_name(std::string_view host_name);
// Removes a private file of dir that no live program holds. true when removed.
bool sweep_private(int dir_fd, const char* name);
// A fresh private name of this program: ".qx~" KIND PID "~" N "~" R.
std::string private_name(std::string_view kind = {});
// Whether files are written aside as unnamed files (O_TMPFILE) first.
bool unnamed_files();

// ---------------------------------------------------------------- listings

// One entry of a host directory, as DOS sees it.
struct Entry {
  std::string host;                     // host name
  std::string dos;                      // DOS name
  bool is_dir = false;
  bool hidden = false;
};

// Gives every entry (host name set) its DOS name, an alias where its name is
// no valid 8.3 name; sorted by DOS name. Any medium with names of its own.
void assign_names(std::vector<Entry>& entries);

// A host directory's entries with their DOS names, sorted by DOS name.
struct Listing {
  struct timespec mtime {};             // the directory's, as read, or as our own last change left it
  std::vector<Entry> entries;
  // The entry of a DOS name, found in the order entries keep; nullptr when none.
  const Entry* find(std::string_view dos) const;
};

// The listing of a directory, read again only when the directory changed.
// nullptr when it cannot be read.
std::shared_ptr<Listing> listing(const HostDir& dir);
// The same, with the directory's status just read by the caller; unread
// when its handle was just opened and nothing read through it yet.
std::shared_ptr<Listing> listing(const HostDir& dir, const struct stat& st, bool unread = false);
// The sub-directories alone of the same, in the listing's order, named as it
// names them; where no name of the others decides theirs, the rest are not
// named, only kept for the listing asked for next. 0, or -1 when unreadable.
int subdirectories(const HostDir& dir, const struct stat& st, bool unread, std::vector<Entry>& out);
// Forgets every listing and known directory (a new drive table, a medium
// written below them).
void forget_listings();

// Where a DOS path lies on the host.
struct Resolved {
  HostDir parent;            // the directory of the entry (for a root, the root)
  std::string name;          // host name (the DOS name for one that does not exist; "" for a root)
  bool exists = false;
  bool is_dir = false;
  bool taken = false;        // missing to DOS, but the host has an entry of that name
  struct stat st {};         // the entry's status, links followed inside the drive
};
// Resolves every component; the last one may be missing (exists = false).
// kNotReady, kInvalidDrive, kPathNotFound.
int resolve(const DosPath& p, Resolved& out);
void forget_known_dirs();
// Holds a directory that its holder opened through its parent's handle (DOS
// path key "C:\UTIL\BIN", its parent's "" for a directory of the root):
// while the pin lives, the DOS path leads to that handle without the check
// from the root. nullptr on a diskette, whose medium may change.
std::shared_ptr<const void> pin_dir(const std::string& key, const std::string& parent_key, const std::string& host,
                                    bool via_link, const HostDir& dir);
// The sub-directory of host name host in dir, the entry itself when it is a
// directory, else where a link leads inside the drive. 0, ENOENT or ENOTDIR.
int open_child(const HostDir& dir, const std::string& host, HostDir& out, bool& via_link);
// A directory that a walk or a holder holds (or a drive's root), from its
// handle; false when it is not held.
bool held_dir(const DosPath& p, HostDir& out);
// Reads again how many descriptors this process may hold (a walk starts).
void reread_open_limit();
// An entry of a listing as find first gives it, its status in st; false when
// it vanished or is a link that leads out.
bool entry_status(const HostDir& dir, const Entry& e, DirEntry& out, struct stat& st);

// Whether the host lets this program execute a file, from its status.
bool executable(const struct stat& st);

class OpenFile;

// What long copies ask between chunks.
bool break_requested();
// Lets go of the image locks a write run keeps longer than it may.
void age_kept_locks();
// A run's figures drawn again when their time is due (a long wait may ask).
void figures_tick();
// A whole file made outside File (a copy the queue made): its bytes and the file.
void file_copied(std::uint64_t size);

// The console a CON handle reads and writes (set_console); nulls without one.
struct Console {
  void (*write)(std::string_view) = nullptr;
  int (*read_key)() = nullptr;
};
const Console& console();
// A handle of a device (NUL, CON), over the host's null device fd.
std::unique_ptr<OpenFile> device_file(int fd, bool con);

} // namespace qx::dos::detail
