// The one interface every kind of drive has behind dos.h: a host directory
// (a hard disk, or a diskette kept as a directory) and a FAT disk image. The
// public calls parse a DOS path against the program's state and hand the
// canonical path to the volume of its drive; nothing above this layer sees
// which kind of medium is behind a letter.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace qx::dos::detail {

struct DosPath;

// An open file of a volume (or a device). A file from create() is written
// aside and put in place only by commit(); destroyed without one, it leaves
// the medium as it was.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  virtual int read(std::span<char> buffer, std::size_t& got) = 0;
  virtual int write(std::span<const char> data) = 0;
  // Copies the rest of from into this file (a break stops it between chunks,
  // leaving the file failed). The default moves the bytes through a buffer.
  virtual int copy_from(OpenFile& from) { return copy_through(from, from.remaining()); }
  virtual std::uint64_t size() const = 0;
  // Bytes left to read from the position, for a check of room before a copy.
  virtual std::uint64_t remaining() const { return 0; }
  virtual int set_mtime(std::int64_t seconds) = 0;
  virtual int commit() = 0;
  // The host descriptor of a host file, for copies the kernel makes; -1 else.
  virtual int host_fd() const { return -1; }
  // A failed write: the file can no longer be committed.
  virtual void fail_writes(int code) = 0;

 protected:
  // The copy through a buffer, left being what remains of from.
  int copy_through(OpenFile& from, std::uint64_t left);
};

// A directory being searched: its entries one at a time, "." and ".." first
// in a sub-directory. The next entry whose DOS name matches pattern (every
// entry for ""); names are matched before an entry's status is read, so a
// search of a large directory reads only what matches. false at the end.
class DirCursor {
 public:
  virtual ~DirCursor() = default;
  virtual bool next(std::string_view pattern, DirEntry& out) = 0;
};

// The medium behind a drive letter. Paths are canonical, of this drive.
class Volume {
 public:
  virtual ~Volume() = default;

  // kOk when the medium can be used, else kNotReady (no medium) or
  // kUnknownMedia (a medium that holds no DOS file system).
  virtual int ready() = 0;

  virtual int search(const DosPath& dir, std::unique_ptr<DirCursor>& out) = 0;
  virtual int list(const DosPath& dir, std::vector<DirEntry>& out);
  virtual int stat(const DosPath& path, DirEntry& out) = 0;
  virtual int id(const DosPath& path, FileId& out) = 0;
  // Whether the directory exists (for a change of directory and a walk).
  virtual int check_dir(const DosPath& dir) = 0;

  virtual int open(const DosPath& path, std::unique_ptr<OpenFile>& out) = 0;
  virtual int create(const DosPath& path, std::unique_ptr<OpenFile>& out) = 0;
  virtual int remove(const DosPath& path) = 0;
  virtual int rename(const DosPath& from, const DosPath& to) = 0;
  virtual int make_dir(const DosPath& path) = 0;
  virtual int remove_dir(const DosPath& path) = 0;
  virtual int set_attributes(const DosPath& path, unsigned attr) = 0;

  virtual int free_space(DiskFree& out) = 0;
  virtual int usage(DiskUsage& out) = 0;
  virtual std::uint32_t serial() = 0;
  virtual int label(std::string& out) = 0;
  // Sets (or with "" removes) the label; a medium that keeps none takes it
  // without keeping it.
  virtual int set_label(std::string_view label) {
    (void)label;
    return ready();
  }
  // The check of its file system (a medium without a FAT of its own: has_fat
  // false, nothing to check), and CHKDSK /F's repair of it.
  virtual int check(DiskCheck& out) {
    out = DiskCheck{};
    return ready();
  }
  virtual int repair(const DiskCheck& found, bool convert_lost, DiskRepair& out) {
    (void)found;
    (void)convert_lost;
    out = DiskRepair{};
    return ready();
  }
  // The diskette format the medium itself has (an image's geometry), or nullptr.
  virtual const DisketteFormat* medium_format() { return nullptr; }
  // Whether the medium is a new diskette: in the drive, never formatted
  // (ready() says kUnknownMedia), with nothing on it to read at all.
  virtual bool new_diskette() { return false; }
  // For messages only: where the file lies on the host (an image: the image).
  virtual std::string shown(const DosPath& path) = 0;

  // What the medium can do (see MediumCaps); asked, never its kind.
  virtual MediumCaps caps() = 0;
  // Whole sectors, for a medium with caps().has_sectors.
  virtual int geometry(SectorGeometry& out) {
    (void)out;
    return kInvalidFunction;
  }
  virtual int read_sectors(std::uint64_t first, std::span<std::uint8_t> out) {
    (void)first;
    (void)out;
    return kInvalidFunction;
  }
  virtual int write_sectors(std::uint64_t first, std::span<const std::uint8_t> in) {
    (void)first;
    (void)in;
    return kInvalidFunction;
  }
};

// The volume of a drive's medium now (the diskette in it); nullptr for no drive.
Volume* volume_of(int drive);
// The host-directory volume of a drive (its diskette now), and the image one.
std::shared_ptr<Volume> make_host_volume(int drive);
// new_when_missing: an image not there yet is a new diskette (else no medium).
// partition: of a hard disk (its table's numbering), 0 for the whole or its first DOS partition.
std::shared_ptr<Volume> make_image_volume(int drive, const std::string& image_path, bool new_when_missing = false,
                                          int partition = 0);
// The volume seen through a refusal of every change (kWriteProtected).
std::shared_ptr<Volume> make_read_only_volume(std::shared_ptr<Volume> inner);

} // namespace qx::dos::detail
