// The host-directory wing: a drive over a host directory (a hard disk, or a
// diskette kept as a directory), worked from its root's directory handle
// through handles. What the files of the wing share; nothing outside it
// includes this.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos::detail {

// The root directory of a host volume, held open (O_PATH). Every directory
// of the volume carries it, so a way found below it stays below it however
// long the directory is held.
struct HostRoot {
  std::shared_ptr<const Fd> fd;
  struct stat st {};
  std::string real;         // its canonical host path, for absolute links
  std::string path;         // the host path it was opened from
  bool read_only = false;   // never written: what others left in it stays
  bool removable = false;   // a diskette: its medium may change at any moment
};

// Opens the host path rel below the root with open flags. Links are followed
// only while they stay inside (one that leaves gives EXDEV): openat2 with
// RESOLVE_BENEATH where the kernel has it, else a walk one component at a
// time with O_NOFOLLOW. The descriptor, or -1 with errno.
int open_beneath(const HostRoot& root, std::string_view rel, int flags);
// Reads again whether to try openat2 (QX_NO_OPENAT2, for the tests).
void reread_openat2();

// Status of an entry of dir, links followed inside the drive. false when the
// entry is missing, or is a link that is dangling or leads out.
bool stat_entry(const HostDir& dir, const std::string& name, struct stat& st);
// A handle of the same directory that getdents can read (O_RDONLY).
int open_readable(const HostDir& dir);

// Tells the listing cache what this program changed, so that it need not read again.
void note_added(const HostDir& dir, const std::string& name, bool is_dir);
void note_removed(const HostDir& dir, const std::string& host_name);
void note_touched(const HostDir& dir);
// Forgets the known directories of that host name, and those below them (one
// of them was removed or renamed by this program).
void forget_known_dir(const std::string& host_name);

// Links an unnamed file (O_TMPFILE) into dir under name: 0, or the errno
// (EEXIST when the name is taken).
int link_unnamed(int fd, const HostDir& dir, const std::string& name);
// Whether DOS may write a host file or directory, from its status.
bool writable(const struct stat& st);
// Attribute byte of a host entry, from its status.
std::uint8_t attributes_of(const struct stat& st, bool hidden);

// ---------------------------------------------------------------- diskettes kept as directories

// The lock every program takes while it reckons a diskette's room and claims
// some of it: flock on the root directory.
class DriveLock {
 public:
  int lock(const HostRoot& root); // 0 or the error code
 private:
  Fd fd_;
};

// Room on a diskette claimed by a writer until its file is in place or given
// up: a private file in the root, locked by its writer, as long as the
// clusters claimed (sparse). What a killed writer claimed is freed by the
// next program that reckons the room.
struct RoomClaim {
  std::shared_ptr<const HostRoot> root; // where the claim lies
  Fd fd;
  std::string name;
  std::uint64_t clusters = 0;
  RoomClaim() = default;
  RoomClaim(const RoomClaim&) = delete;
  RoomClaim& operator=(const RoomClaim&) = delete;
  ~RoomClaim() { release(); }
  void release();
};

// What a directory holds by the rules of a diskette: files rounded up to
// whole clusters, sub-directories at least one, a root directory of so many
// entries, and the room every writer claims under the lock.
class DirectoryDiskettePolicy {
 public:
  explicit DirectoryDiskettePolicy(const DisketteFormat& f) : format_(f) {}
  const DisketteFormat& format() const { return format_; }
  std::uint64_t cluster_bytes() const { return format_.cluster_bytes; }
  std::uint64_t total_clusters() const { return format_.total_bytes / format_.cluster_bytes; }
  std::size_t root_entry_limit() const { return format_.root_entries; }
  // Clusters the files and directories occupy, root directory excluded, and
  // the room that writers have claimed.
  std::uint64_t used_clusters(const HostRoot& root) const;
  void free_space(const HostRoot& root, DiskFree& out) const;
  // What one more entry in dir costs: the clusters the directory grows by;
  // kCannotMake when the root directory is full.
  int entry_cost(const HostDir& dir, std::uint64_t& extra_clusters) const;
  // Claims more clusters for claim (made on first use, in the root it names)
  // under the lock, when they are free; kDiskFull when they are not.
  int claim(RoomClaim& claim, std::uint64_t more) const;

 private:
  const DisketteFormat& format_;
};

// Adds up a host tree from the root's handle, files rounded up to cluster;
// claimed, when given, adds the room writers claimed in the root.
void tally_tree(const HostRoot& root, std::uint64_t cluster, DiskUsage& u, std::uint64_t* claimed = nullptr);

// ---------------------------------------------------------------- the volume

class HostVolume : public Volume {
 public:
  HostVolume(int drive, const Drive& d, const Medium& m);

  // The root, opened on first use: a hard disk's once, a diskette's checked
  // against what its host path names now. nullptr when it is not there.
  std::shared_ptr<const HostRoot> root();
  // The root as a directory; kNotReady when it is not there.
  int open_root(HostDir& out);
  // Where a DOS path of this drive lies: every component looked up through
  // the handle of the directory before it; the last may be missing.
  int resolve(const DosPath& p, Resolved& out);
  // A DOS directory path that must exist, opened.
  int resolve_dir(const DosPath& p, HostDir& out);
  // resolve() for an entry being made: where p.long_name is a name the host
  // can take, the entry of that host name is meant (or, for a long name that
  // is only another spelling of an 8.3 name, the existing entry of that DOS
  // name), else a new entry of that host name.
  int resolve_to_make(const DosPath& p, Resolved& out);
  // A directory that a walk or a holder holds (or the root); false when not held.
  bool held_dir(const DosPath& p, HostDir& out);
  // The diskette rules, or nullptr for a hard disk.
  const std::shared_ptr<const DirectoryDiskettePolicy>& diskette() const { return policy_; }

  int ready() override;
  int search(const DosPath& dir, std::unique_ptr<DirCursor>& out) override;
  int list(const DosPath& dir, std::vector<DirEntry>& out) override;
  int stat(const DosPath& path, DirEntry& out) override;
  int id(const DosPath& path, FileId& out) override;
  int check_dir(const DosPath& dir) override;
  int find_named(const DosPath& dir, std::string_view name, DirEntry& out) override;
  int open(const DosPath& path, std::unique_ptr<OpenFile>& out) override;
  int create(const DosPath& path, std::unique_ptr<OpenFile>& out) override;
  int remove(const DosPath& path) override;
  int rename(const DosPath& from, const DosPath& to) override;
  int make_dir(const DosPath& path) override;
  int remove_dir(const DosPath& path) override;
  int set_attributes(const DosPath& path, unsigned attr) override;
  int free_space(DiskFree& out) override;
  int usage(DiskUsage& out) override;
  std::uint32_t serial() override { return serial_; }
  int label(std::string& out) override;
  int erase() override;
  int check_format(const DisketteFormat& f, const FormatRequest& r) override;
  int format(const DisketteFormat& f, const FormatRequest& r) override;
  MediumCaps caps() override;
  std::string shown(const DosPath& path) override;

 private:
  std::uint64_t cluster_bytes();

  int drive_;
  std::string path_;
  bool read_only_ = false;
  bool diskette_ = false;
  std::uint32_t serial_ = 0;
  std::shared_ptr<const DirectoryDiskettePolicy> policy_;
  std::shared_ptr<HostRoot> root_;
};

// The host volume of a drive's medium now, or nullptr when it has none.
HostVolume* host_volume(int drive);

} // namespace qx::dos::detail
