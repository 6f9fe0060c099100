// Inside the DOS layer: the drive table, the program's state, DOS paths
// resolved to host paths, and the directory listings behind them.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos/dos.h"

namespace qx::dos::detail {

// One medium a drive can hold: a host directory or a disk image.
struct Medium {
  std::string path;                     // absolute host path; "" for an empty slot
  bool image = false;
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
  bool image = false;                   // it is a disk image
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
// Forgets what is known of the drive's medium: a new one is in.
void medium_replaced(int drive);
// Forgets the volumes of every drive (a new drive table), or of one.
void forget_volumes();
void forget_volume(int drive);
State& state();
// Writes the state as handed down to a child ("C;A=\;C=\UTIL").
std::string encode_state();

// Fails with the error code (and sets last_error); for return paths.
int fail(int code);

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
// DOS cuts each part of a typed name to 8.3; "" when the name holds characters
// DOS does not allow (wildcards only with allow_wildcards).
std::string cut_to_83(std::string_view typed, bool allow_wildcards);

// ---------------------------------------------------------------- paths
struct DosPath {
  int drive = 0;                        // 1 = A:
  std::vector<std::string> parts;       // DOS names below the root
};
std::string to_text(const DosPath& p); // "C:\UTIL"
// Parses a typed DOS path against the current state.
int parse_path(std::string_view text, DosPath& out, bool allow_wildcards = false);

// ---------------------------------------------------------------- host handles
// Every host operation of a drive goes from the drive root's directory handle
// through handles, never through a host path string: a name swapped for a
// link between a check and the act cannot lead out of the drive.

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
struct HostDir {
  int drive = 0;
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

// The root directory of a drive, opened (a borrowed handle, kept for the
// drive); kNotReady when a diskette drive has no medium.
int open_root(int drive, HostDir& out);
// Opens the host path rel below the drive's root with open flags. Links are
// followed only while they stay inside the drive (one that leaves gives
// EXDEV): openat2 with RESOLVE_BENEATH where the kernel has it, else a walk
// one component at a time with O_NOFOLLOW. The descriptor, or -1 with errno.
int open_beneath(int drive, std::string_view rel, int flags);
// Opens the entry name of dir with flags: the entry itself when it is no link
// (O_NOFOLLOW at the moment of use), else where the link leads inside the drive.
int open_entry(const HostDir& dir, const std::string& name, int flags);
// A sub-directory of dir (links followed inside the drive).
int open_subdir(const HostDir& dir, const std::string& name, HostDir& out);
// Status of an entry of dir, links followed inside the drive. false when the
// entry is missing, or is a link that is dangling or leads out.
bool stat_entry(const HostDir& dir, const std::string& name, struct stat& st);
// A handle of the same directory that getdents can read (O_RDONLY).
int open_readable(const HostDir& dir);
// Host path of an entry, for messages and argv[0] only: never opened.
std::string shown_path(const HostDir& dir, const std::string& name);
// Forgets the root handles (a new drive table).
void forget_roots();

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

// A host directory's entries with their DOS names, sorted by DOS name.
struct Listing {
  struct timespec mtime {};             // the directory's, as read, or as our own last change left it
  std::vector<Entry> entries;
  std::unordered_map<std::string, std::size_t> by_dos;
  void index();
};

// The listing of a directory, read again only when the directory changed.
// nullptr when it cannot be read.
std::shared_ptr<Listing> listing(const HostDir& dir);
// The same, with the directory's status just read by the caller; unread
// when its handle was just opened and nothing read through it yet.
std::shared_ptr<Listing> listing(const HostDir& dir, const struct stat& st, bool unread = false);
// Tells the cache what this program changed, so that it need not read again.
void note_added(const HostDir& dir, const std::string& name, bool is_dir);
void note_removed(const HostDir& dir, const std::string& host_name);
void note_touched(const HostDir& dir);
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
// A DOS directory path that must exist, opened.
int resolve_dir(const DosPath& p, HostDir& out);
void forget_known_dirs();
// Forgets the known directories of that host name, and those below them (one
// of them was removed or renamed by this program).
void forget_known_dir(const std::string& host_name);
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

// Whether DOS may write a host file or directory, from its status.
bool writable(const struct stat& st);
// Whether the host lets this program execute a file, from its status.
bool executable(const struct stat& st);
// Attribute byte of a host entry, from its status.
std::uint8_t attributes_of(const struct stat& st, bool hidden);

// ---------------------------------------------------------------- diskettes

// Clusters a diskette's files and directories occupy, root directory
// excluded, and the room that programs writing to it have claimed.
std::uint64_t diskette_used_clusters(int drive);
std::uint64_t cluster_bytes(int drive);
// What one more directory entry in dir costs on a diskette: the clusters the
// directory grows by; kCannotMake when the root directory is full.
int diskette_entry_cost(const HostDir& dir, std::uint64_t& extra_clusters);
// Entries the root directory of a diskette holds.
std::size_t root_entry_limit(const DisketteFormat& f);

// The lock every program takes while it reckons a diskette's room and claims
// some of it: flock on the drive root's directory.
class DriveLock {
 public:
  int lock(int drive); // 0 or the error code
 private:
  Fd fd_;
};

// Room on a diskette claimed by a writer until its file is in place or given
// up: a private file in the drive's root, locked by its writer, as long as
// the clusters claimed (sparse). What a killed writer claimed is freed by the
// next program that reckons the room.
struct RoomClaim {
  int drive = 0;
  Fd fd;
  std::string name;
  std::uint64_t clusters = 0;
  RoomClaim() = default;
  RoomClaim(const RoomClaim&) = delete;
  RoomClaim& operator=(const RoomClaim&) = delete;
  ~RoomClaim() { release(); }
  void release();
};
// Claims more clusters for claim (made on first use) under the drive lock,
// when they are free; kDiskFull when they are not.
int claim_room(int drive, RoomClaim& claim, std::uint64_t more);

} // namespace qx::dos::detail

namespace qx::dos::detail {

// ---------------------------------------------------------------- the host-directory volume
// What the host-directory volume does, one function for each of its calls
// (the volume is a thin class over them).
struct Resolved;
class OpenFile;
class DirCursor;
int host_search(const DosPath& p, std::unique_ptr<DirCursor>& out);
int host_list(const DosPath& p, std::vector<DirEntry>& out);
int host_stat(const DosPath& p, DirEntry& out);
int host_id(const DosPath& p, FileId& out);
int host_check_dir(const DosPath& p);
int host_open(const DosPath& p, std::unique_ptr<OpenFile>& out);
int host_create(const DosPath& p, std::unique_ptr<OpenFile>& out);
int host_remove(const DosPath& p);
int host_rename(const DosPath& from, const DosPath& to);
int host_make_dir(const DosPath& p);
int host_remove_dir(const DosPath& p);
int host_set_attributes(const DosPath& p, unsigned attr);
int host_free_space(int drive, DiskFree& out);
int host_usage(int drive, DiskUsage& out);

// What long copies ask between chunks.
bool break_requested();

} // namespace qx::dos::detail
