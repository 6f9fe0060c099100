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
struct Drive;
struct Medium;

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
  // The size of a host file not read from yet, as it was opened: where a
  // kernel copy of it ends. -1 when not known.
  virtual std::int64_t unread_size() const { return -1; }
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

// A cursor over entries listed whole beforehand (an image's or a disc's
// directory, read at once).
class ListedCursor : public DirCursor {
 public:
  explicit ListedCursor(std::vector<DirEntry> list) : list_(std::move(list)) {}
  bool next(std::string_view pattern, DirEntry& out) override {
    while (next_ < list_.size()) {
      DirEntry& e = list_[next_++];
      if (!pattern.empty() && !name_matches(pattern, e.name)) continue;
      out = std::move(e);
      return true;
    }
    return false;
  }

 private:
  std::vector<DirEntry> list_;
  std::size_t next_ = 0;
};

// The medium behind a drive letter. Paths are canonical, of this drive.
class Volume {
 public:
  virtual ~Volume() = default;

  // kOk when the medium can be used, else kNotReady (no medium) or
  // kUnknownMedia (a medium that holds no DOS file system).
  virtual int ready() = 0;
  // ready() for a caller about to use the medium (its figures, label, check,
  // sectors): the same, except that a volume asking about disk errors asks.
  virtual int ready_to_use(bool writing) {
    (void)writing;
    return ready();
  }

  virtual int search(const DosPath& dir, std::unique_ptr<DirCursor>& out) = 0;
  virtual int list(const DosPath& dir, std::vector<DirEntry>& out);
  virtual int stat(const DosPath& path, DirEntry& out) = 0;
  virtual int id(const DosPath& path, FileId& out) = 0;
  // Whether the directory exists (for a change of directory and a walk).
  virtual int check_dir(const DosPath& dir) = 0;
  // The entry of dir the medium knows by name: its long (host) name, or its
  // DOS name when it has no other, compared as the medium compares names.
  // kFileNotFound when there is none.
  virtual int find_named(const DosPath& dir, std::string_view name, DirEntry& out);

  virtual int open(const DosPath& path, std::unique_ptr<OpenFile>& out) = 0;
  // create and make_dir take path.long_name where the medium keeps such names.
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
  // Empties the medium as a format leaves it, where it is emptied in place
  // rather than written afresh (a diskette kept as a directory, made when it
  // is not there yet); kInvalidFunction for any other.
  virtual int erase() { return kInvalidFunction; }
  // FORMAT's part that is the medium's own: whether it can be made an empty
  // DOS diskette of f (the drive's checks are done), and making it.
  // kAccessDenied for a medium FORMAT does not make.
  virtual int check_format(const DisketteFormat& f, const FormatRequest& r) {
    (void)f;
    (void)r;
    return kAccessDenied;
  }
  virtual int format(const DisketteFormat& f, const FormatRequest& r) {
    (void)f;
    (void)r;
    return kAccessDenied;
  }
  // DISKCOPY's write of every sector of src (bytes: src's, with the target's
  // own serial) onto the medium, made whole where it is not there yet;
  // kInvalidParameter for a medium without sectors of its own.
  virtual int write_diskette(const DisketteCopy& src, std::span<const std::uint8_t> bytes, bool first_side_only,
                             bool verify) {
    (void)src;
    (void)bytes;
    (void)first_side_only;
    (void)verify;
    return kInvalidParameter;
  }
  // The diskette format the medium itself has (an image's geometry), or nullptr.
  virtual const DisketteFormat* medium_format() { return nullptr; }
  // Whether the medium is a new diskette: in the drive, never formatted
  // (ready() says kUnknownMedia), with nothing on it to read at all.
  virtual bool new_diskette() { return false; }
  // For a medium ready() calls kUnknownMedia: what it holds instead, as a
  // refusal says it ("a FAT32 file system"); "" when nothing known.
  virtual std::string foreign_format() { return {}; }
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
  // What the medium is on the host, so that a copy onto itself is seen;
  // false when it has no such identity.
  virtual bool medium_identity(std::uint64_t& dev, std::uint64_t& ino) {
    (void)dev;
    (void)ino;
    return false;
  }
};

// A volume over another that changes some of its calls (a refusal of every
// change, a question after disk errors): every call it does not change goes
// to target() as it is, so a call added to Volume is added here once.
class VolumeOver : public Volume {
 public:
  int ready() override { return via(kInvalidDrive, [&](Volume& v) { return v.ready(); }); }
  int ready_to_use(bool writing) override { return via(kInvalidDrive, [&](Volume& v) { return v.ready_to_use(writing); }); }
  int search(const DosPath& dir, std::unique_ptr<DirCursor>& out) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.search(dir, out); });
  }
  int list(const DosPath& dir, std::vector<DirEntry>& out) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.list(dir, out); });
  }
  int stat(const DosPath& path, DirEntry& out) override { return via(kInvalidDrive, [&](Volume& v) { return v.stat(path, out); }); }
  int id(const DosPath& path, FileId& out) override { return via(kInvalidDrive, [&](Volume& v) { return v.id(path, out); }); }
  int check_dir(const DosPath& dir) override { return via(kInvalidDrive, [&](Volume& v) { return v.check_dir(dir); }); }
  int find_named(const DosPath& dir, std::string_view name, DirEntry& out) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.find_named(dir, name, out); });
  }
  int open(const DosPath& path, std::unique_ptr<OpenFile>& out) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.open(path, out); });
  }
  int create(const DosPath& path, std::unique_ptr<OpenFile>& out) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.create(path, out); });
  }
  int remove(const DosPath& path) override { return via(kInvalidDrive, [&](Volume& v) { return v.remove(path); }); }
  int rename(const DosPath& from, const DosPath& to) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.rename(from, to); });
  }
  int make_dir(const DosPath& path) override { return via(kInvalidDrive, [&](Volume& v) { return v.make_dir(path); }); }
  int remove_dir(const DosPath& path) override { return via(kInvalidDrive, [&](Volume& v) { return v.remove_dir(path); }); }
  int set_attributes(const DosPath& path, unsigned attr) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.set_attributes(path, attr); });
  }
  int free_space(DiskFree& out) override { return via(kInvalidDrive, [&](Volume& v) { return v.free_space(out); }); }
  int usage(DiskUsage& out) override { return via(kInvalidDrive, [&](Volume& v) { return v.usage(out); }); }
  std::uint32_t serial() override { return via(0u, [&](Volume& v) { return v.serial(); }); }
  int label(std::string& out) override { return via(kInvalidDrive, [&](Volume& v) { return v.label(out); }); }
  int set_label(std::string_view l) override { return via(kInvalidDrive, [&](Volume& v) { return v.set_label(l); }); }
  int check(DiskCheck& out) override { return via(kInvalidDrive, [&](Volume& v) { return v.check(out); }); }
  int repair(const DiskCheck& found, bool convert_lost, DiskRepair& out) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.repair(found, convert_lost, out); });
  }
  int erase() override { return via(kInvalidDrive, [&](Volume& v) { return v.erase(); }); }
  int check_format(const DisketteFormat& f, const FormatRequest& r) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.check_format(f, r); });
  }
  int format(const DisketteFormat& f, const FormatRequest& r) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.format(f, r); });
  }
  int write_diskette(const DisketteCopy& src, std::span<const std::uint8_t> bytes, bool first_side_only,
                     bool verify) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.write_diskette(src, bytes, first_side_only, verify); });
  }
  const DisketteFormat* medium_format() override {
    return via(static_cast<const DisketteFormat*>(nullptr), [&](Volume& v) { return v.medium_format(); });
  }
  bool new_diskette() override { return via(false, [&](Volume& v) { return v.new_diskette(); }); }
  std::string foreign_format() override { return via(std::string(), [&](Volume& v) { return v.foreign_format(); }); }
  std::string shown(const DosPath& path) override { return via(std::string(), [&](Volume& v) { return v.shown(path); }); }
  MediumCaps caps() override { return via(MediumCaps{}, [&](Volume& v) { return v.caps(); }); }
  int geometry(SectorGeometry& out) override { return via(kInvalidDrive, [&](Volume& v) { return v.geometry(out); }); }
  int read_sectors(std::uint64_t first, std::span<std::uint8_t> out) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.read_sectors(first, out); });
  }
  int write_sectors(std::uint64_t first, std::span<const std::uint8_t> in) override {
    return via(kInvalidDrive, [&](Volume& v) { return v.write_sectors(first, in); });
  }
  bool medium_identity(std::uint64_t& dev, std::uint64_t& ino) override {
    return via(false, [&](Volume& v) { return v.medium_identity(dev, ino); });
  }

 protected:
  // The volume the calls go to now; nullptr when there is none (no drive).
  virtual std::shared_ptr<Volume> target() = 0;
  // The call on target(), held while it runs, or fallback without one.
  template <class R, class Call>
  R via(R fallback, Call&& call) {
    std::shared_ptr<Volume> v = target();
    return v ? static_cast<R>(call(*v)) : fallback;
  }
  int via(Error fallback, auto&& call) { return via(static_cast<int>(fallback), call); }
};

// The volume of a drive's medium now (the diskette in it); nullptr for no drive.
// With a critical-error handler set, the drive's volume that asks about disk
// errors (it lasts as long as the program, whatever medium goes in).
Volume* volume_of(int drive);
// The volume of the medium itself, never asking; nullptr for no drive.
std::shared_ptr<Volume> medium_volume(int drive);
// The drive's volume that asks about disk errors, over medium_volume.
Volume* critical_volume(int drive);
// Whether a critical-error handler is set.
bool asks_on_error();
// The host-directory volume of a drive over the medium m in it (a slot of d),
// and the image one.
std::shared_ptr<Volume> make_host_volume(int drive, const Drive& d, const Medium& m);
// new_when_missing: an image not there yet is a new diskette (else no medium).
// partition: of a hard disk (its table's numbering), 0 for the whole or its first DOS partition.
std::shared_ptr<Volume> make_image_volume(int drive, const std::string& image_path, bool new_when_missing = false,
                                          int partition = 0);
// A CD-ROM drive over an ISO 9660 image (read-only; no file: no disc in).
std::shared_ptr<Volume> make_cd_volume(int drive, std::string image_path);
// Whether the file holds an ISO 9660 volume ("CD001" where its first
// volume descriptor lies).
bool looks_like_iso9660(const std::string& path);
// The volume seen through a refusal of every change (kWriteProtected).
std::shared_ptr<Volume> make_read_only_volume(std::shared_ptr<Volume> inner);

} // namespace qx::dos::detail
