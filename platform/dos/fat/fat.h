// FAT12 and FAT16 disk images: diskettes as DOS, emulators and dd make them,
// and hard-disk images of up to 32 MB and beyond, while FAT16 lasts.
//
// An Image is opened over a Device (a file, or bytes in memory) and works on
// DOS paths inside it ("\DIR\FILE.TXT"; "/" is taken as "\" too, the leading
// separator is optional, names are matched without regard to case).
//
// Every write is ordered for a crash: data clusters first, then both FAT
// copies, then the directory entry; a replaced file's old chain is freed only
// after its entry points at the new one. Whatever stops the writes, the files
// that were there are still whole and fsck.fat can mend the rest. The device
// is flushed between steps where an older file relies on the order (an entry
// rewritten, a chain freed, a directory's new cluster); a new file, made in
// free places only, goes out without a flush.
//
// A long name's entries and its 8.3 entry go out together, one write for
// those that share a sector, so that a cut leaves at worst long entries that
// lead to nothing (fsck.fat drops them), never an entry under a long name
// that is not its own. The 8.3 name is always the caller's: DOS finds a file
// by it alone.
//
// Nothing here throws; every failure is an Error whose value is the DOS error
// code for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::dos::fat {

enum class Error : int {
  ok = 0,
  file_not_found = 2,
  path_not_found = 3,
  access_denied = 5,     // read-only file, directory not empty, a name taken
  write_protected = 19,  // the image was opened read-only
  not_ready = 21,        // no medium in the drive (a diskette taken out)
  data_error = 23,       // the medium could not read a sector (EIO)
  invalid_medium = 26,   // a boot sector or a structure that is not sound
  write_fault = 29,
  read_fault = 30,
  disk_full = 39,
  file_exists = 80,
  directory_full = 82,   // no free entry in the root (its size is fixed): kCannotMake
  invalid_name = 161,
};

// The DOS error code (function 59h's numbering) of an error.
constexpr int dos_code(Error e) { return static_cast<int>(e); }
const char* error_text(Error e);

enum Attr : std::uint8_t {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSystem = 0x04,
  kVolume = 0x08,
  kDirectory = 0x10,
  kArchive = 0x20,
};

// DOS packed time and date of last write.
struct Stamp {
  std::uint16_t time = 0; // hours << 11 | minutes << 5 | seconds / 2
  std::uint16_t date = 0; // (year - 1980) << 9 | month << 5 | day
};
// The local time now, as DOS keeps it.
Stamp stamp_now();

// ---------------------------------------------------------------- devices

// Where an image's bytes live. Reads and writes are whole or fail.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::uint64_t size() const = 0;
  virtual bool writable() const = 0;
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  virtual bool write(std::uint64_t offset, std::span<const std::uint8_t> in) = 0;
  virtual bool sync() { return true; }
  // What the last failed read or write was: read_fault or write_fault unless
  // the medium said more (data_error, not_ready).
  virtual Error failure() const { return Error::read_fault; }
  // A run of writes begins and ends (the caller holds the medium's lock
  // between). A device shared with others may refuse to begin: access_denied
  // while another holds it (a block device mounted or opened exclusively
  // elsewhere). One found read-only then says so by writable().
  virtual Error begin_writes() { return Error::ok; }
  virtual void end_writes() {}
};

// A file, by path or by a descriptor the device then owns.
std::unique_ptr<Device> open_file(const std::filesystem::path& path, bool writable, Error& err);
std::unique_ptr<Device> adopt_fd(int fd, bool writable);

// A block device (a diskette drive, a loop device) opened for reading on fd,
// which the device then owns; path is opened again, with O_EXCL, for each run
// of writes. Its size is BLKGETSIZE64's; only 512-byte logical sectors are
// taken (invalid_medium else). No medium (ENOMEDIUM, or a size of 0):
// not_ready. A device the kernel holds read-only is not writable().
std::unique_ptr<Device> adopt_block(int fd, const std::filesystem::path& path, Error& err, std::string* why = nullptr);
// The same, opened by path.
std::unique_ptr<Device> open_block(const std::filesystem::path& path, Error& err, std::string* why = nullptr);

// [offset, offset + length) of another device as a device of its own: what
// lies outside is neither read nor written.
std::unique_ptr<Device> window(std::unique_ptr<Device> inner, std::uint64_t offset, std::uint64_t length);

// ---------------------------------------------------------------- partitions

// An entry of a master boot record's table, in 512-byte sectors.
struct Partition {
  int number = 0;             // 1 to 4 the primary slots, 5 and on the logical ones, as fdisk numbers them
  std::uint8_t type = 0;
  bool active = false;
  std::uint64_t first = 0;    // first sector, from the start of the disk
  std::uint64_t sectors = 0;
  std::uint64_t offset() const { return first * 512; }
  std::uint64_t bytes() const { return sectors * 512; }
};

// Whether the type is one of DOS's FAT12/FAT16 ones (01h, 04h, 06h, 0Eh).
bool dos_partition_type(std::uint8_t type);
// Whether the type is an extended partition's (05h, 0Fh, 85h).
bool extended_partition_type(std::uint8_t type);
// Reads the first sector's partition table. table is false (and out empty)
// when the sector is no master boot record: one that holds a sound BPB is a
// file system's boot sector, and one without 55AAh, or whose entries are not
// plausible (a status byte other than 00h or 80h, an entry of no sectors,
// primary entries that overlap), is no table. The logical partitions of an
// extended one follow its chain of boot records (a loop or a link outside it
// ends the chain). Entries are not checked against the device's size here.
Error read_partitions(Device& dev, std::vector<Partition>& out, bool& table, std::string* why = nullptr);
// The device of one volume of a disk: number 0 takes the whole device when
// its first sector is a boot sector, else the first primary partition of a
// DOS type; n takes partition n (empty slots and extended partitions
// refused). A partition that runs past the end of the device is refused
// (invalid_medium, with why). partitioned says whether a table was found.
Error open_volume(std::unique_ptr<Device> dev, int number, std::unique_ptr<Device>& out, bool* partitioned = nullptr,
                  std::string* why = nullptr);

// Bytes in memory (tests, the fuzzer).
class MemoryDevice : public Device {
 public:
  explicit MemoryDevice(std::vector<std::uint8_t> bytes, bool writable = true)
      : bytes_(std::move(bytes)), writable_(writable) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool writable() const override { return writable_; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override;
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  bool writable_;
};

// ---------------------------------------------------------------- the image

enum class FatType { fat12, fat16 };

// What the boot sector says, checked.
struct Geometry {
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved_sectors = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t root_entries = 0;
  std::uint32_t total_sectors = 0;
  std::uint32_t sectors_per_fat = 0;
  std::uint32_t sectors_per_track = 0;
  std::uint32_t heads = 0;
  std::uint8_t media = 0;
  bool extended = false;        // an extended BPB (signature 28h or 29h)
  std::uint8_t signature = 0;   // that signature; only 29h has the label field
  std::uint32_t serial = 0;     // when extended
  std::string bpb_label;        // when the signature is 29h, blanks cut off
  FatType type = FatType::fat12;
  std::uint32_t clusters = 0;   // data clusters, numbered 2 .. clusters + 1
  std::uint32_t cluster_bytes() const { return bytes_per_sector * sectors_per_cluster; }
};

struct Entry {
  std::string name;              // "README.TXT", "." or ".."; a label as it stands
  std::uint8_t attr = 0;
  Stamp stamp;
  std::uint32_t first_cluster = 0;
  std::uint32_t size = 0;
  bool has_long_name = false;    // its long-name entries go with it (removed, renamed, moved)
  std::string long_name;         // that name in UTF-8, when it has one
};

struct Figures {
  std::uint64_t total_clusters = 0;
  std::uint64_t free_clusters = 0;
  std::uint32_t cluster_bytes = 0;
  std::uint32_t bytes_per_sector = 0;
  std::uint64_t total_bytes() const { return total_clusters * cluster_bytes; }
  std::uint64_t free_bytes() const { return free_clusters * cluster_bytes; }
};

struct WriteOptions {
  bool replace = false;              // an existing file may be replaced
  // Out of free clusters, a replacement may take the old file's, as DOS
  // counted room: its bytes are then kept off the medium until it is whole,
  // and only its commit gives the old file up, so a write cut short leaves
  // the old file whole either way. Off, a replacement must fit beside it.
  bool take_old_clusters = false;
  std::uint8_t attr = kArchive;      // of the new entry
  std::optional<Stamp> stamp;        // none: now
  // The file's long name (UTF-8), written as VFAT long-name entries before
  // its 8.3 entry unless it is exactly the 8.3 name; a name that differs
  // from it only in case gets them too. A replacement given one loses its
  // old long name for it (the 8.3 name itself drops it); given none, it
  // keeps the one it had. invalid_name for bad UTF-8, more than 255 UTF-16
  // units, or a character long names may not hold (\ / : * ? " < > | and
  // control characters). A name another entry of the directory shows, long
  // or 8.3 in any case, is refused (file_exists). In the root a new name needs
  // its entries in a row (directory_full); a sub-directory grows for them.
  std::string long_name;
};

class Image;

// ---------------------------------------------------------------- check

// What a check of the whole file system finds, as CHKDSK reports it; the
// shell words the lines ("is cross linked on allocation unit", ...).
struct Finding {
  enum class Kind {
    cross_linked,          // path shares cluster with another file: "Is cross linked on allocation unit"
    size_adjusted,         // the size disagrees with the chain: "Allocation error, size adjusted"
    invalid_cluster,       // a link that is free, reserved, out of range, bad or a loop, after cluster:
                           // "Invalid allocation unit, file truncated"
    first_cluster_invalid, // "First allocation unit is invalid, entry truncated"
    bad_directory,         // a sub-directory that cannot be read as one (its chain another's, a loop,
                           // no cluster): "Invalid sub-directory entry"; its entry is removed
    bad_dot_entries,       // "." or ".." missing or wrong: "Invalid current/parent directory entry"
    fats_differ,           // the FAT copies disagree; cluster is the first entry where they do
  } kind;
  std::string path;          // "\SUB\FILE.TXT"; "\" for the root; "" for the FAT
  std::uint32_t cluster = 0;
};

struct CheckResult {
  std::vector<Finding> findings;
  std::uint32_t lost_chains = 0, lost_clusters = 0;
  // The disk report, in allocation units of cluster_bytes.
  std::uint32_t cluster_bytes = 0;
  std::uint32_t total_clusters = 0, free_clusters = 0, bad_clusters = 0;
  std::uint32_t directories = 0, directory_clusters = 0; // sub-directories, the root not counted
  std::uint32_t hidden_files = 0, hidden_clusters = 0;
  std::uint32_t user_files = 0, user_clusters = 0;
  bool errors() const { return !findings.empty() || lost_chains != 0; }
};

struct RepairResult {
  std::uint32_t files_made = 0;         // \FILE0000.CHK and on
  std::uint32_t clusters_recovered = 0; // in those files
  std::uint32_t clusters_freed = 0;     // lost chains freed, chains cut to their size
  std::uint32_t chains_left = 0;        // lost chains kept: no entry left in the root for them
  std::uint32_t fixes = 0;              // findings mended
};


// A file of the image open for reading; its chain is taken when it is opened,
// so a read follows the clusters without walking the FAT again. The Image
// must outlive it.
class Reader {
 public:
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // Up to out.size() bytes from where the last read ended; got is 0 at the end.
  Error read(std::span<std::uint8_t> out, std::size_t& got);
  std::uint32_t size() const;
  // Where the next read starts; past the end, reads give nothing.
  void seek(std::uint64_t pos);
  std::uint64_t tell() const;

 private:
  friend class Image;
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> p);
  std::unique_ptr<Impl> p_;
};

// A file being written: clusters are taken from the free ones as it grows and
// its data goes to the device as it comes (at most 64 KB is held back, so that
// small writes go out together); nothing of it is visible (FAT entries,
// directory entry) until commit. Destroyed or abandoned without a commit it
// leaves the image as it was: its clusters were never marked on disk (unless
// a replacement was let take the old file's clusters: see WriteOptions). The
// Image must outlive it.
class Writer {
 public:
  ~Writer();                                          // abandons unless committed
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // disk_full once no cluster is free, or past 4 GiB less one; any error
  // fails the writer: later writes and the commit give that error again.
  Error write(std::span<const std::uint8_t> data);
  std::uint64_t size() const;
  void set_stamp(Stamp s);                            // the entry's date and time (default: now at commit)
  void set_attributes(std::uint8_t attr);             // default: the options' attr (kArchive)
  // Data, then both FATs, then the directory entry; a replaced file's old
  // chain freed last. Afterwards the writer is spent.
  Error commit();
  void abandon();

 private:
  friend class Image;
  struct Impl;
  explicit Writer(std::unique_ptr<Impl> p);
  std::unique_ptr<Impl> p_;
};

class Image {
 public:
  // Reads and checks the boot sector and the FAT. A read-only device gives an
  // image whose writes fail with write_protected. why, when given, says what
  // was wrong with a medium that is refused. The FAT and the directories read
  // are kept in memory: while the Image is open nothing else may write the
  // device (open it again after a change from outside).
  static Error open(std::unique_ptr<Device> device, std::unique_ptr<Image>& out,
                    std::string* why = nullptr);
  static Error open(const std::filesystem::path& path, bool writable, std::unique_ptr<Image>& out,
                    std::string* why = nullptr);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  const Geometry& geometry() const;
  Figures figures() const;        // a live writer's clusters count as used
  std::string label() const;      // the root's volume entry, "" for none
  std::uint32_t serial() const;   // 0 without an extended BPB

  // The entries of a directory in their on-disk order, volume entries
  // included, long-name entries folded into the entry they belong to.
  Error list(std::string_view dir, std::vector<Entry>& out);
  Error stat(std::string_view path, Entry& out);
  Error read_file(std::string_view path, std::vector<std::uint8_t>& out);
  Error open_read(std::string_view path, std::unique_ptr<Reader>& out);

  // Like write_file, streamed: a new file, or with options.replace an
  // existing one (read-only and directories refused). Every check write_file
  // makes at once (path, name, directory, read-only, a free root entry for a
  // new name) is made here, before any data. Several writers may be live on
  // different names; a name that a live writer holds is refused
  // (access_denied), and so is removing the directory it writes into.
  Error create(std::string_view path, const WriteOptions& options, std::unique_ptr<Writer>& out);

  // Creates a file, or with options.replace gives an existing one new
  // contents; the old contents stay until the new ones are whole.
  Error write_file(std::string_view path, std::span<const std::uint8_t> data,
                   const WriteOptions& options = {});
  Error remove(std::string_view path);
  // Within a directory or into another; a directory keeps its ".." right.
  // Without a long name, a file whose name stays keeps its long name and one
  // renamed loses it; with one (as WriteOptions::long_name), the old long
  // name goes and the new one is written.
  Error rename(std::string_view from, std::string_view to, std::string_view long_name = {});
  // The long name as WriteOptions::long_name (a name taken: access_denied).
  Error make_directory(std::string_view path, std::optional<Stamp> stamp = {}, std::string_view long_name = {});
  Error remove_directory(std::string_view path);
  // Read-only, hidden, system and archive; the directory bit stays as it is.
  Error set_attributes(std::string_view path, std::uint8_t attr);
  Error set_stamp(std::string_view path, Stamp stamp);
  // Up to 11 characters; "" removes the label.
  Error set_label(std::string_view label);
  Error set_serial(std::uint32_t serial);

  // For tests of crash order: the device the image writes through.
  Device& device();

  struct State; // the engine's own, in engine.h

  // Lookups of the names one directory shows, as list() shows them (its
  // entries' 8.3 names and long names, in any case; no label, "." or ".."),
  // without a listing: a directory's names are kept once looked up, and kept
  // true by the engine's own writes. Valid while the image is open and the
  // directory is there.
  class Names {
   public:
    // The 8.3 name of the first entry that shows name; none when none does.
    std::optional<std::string> find(std::string_view name) const;
    // That entry, as list() gives it.
    std::optional<Entry> entry(std::string_view name) const;
    // The lowest n from 1 below limit for which no entry shows name_of(n)
    // (limit when there is none): the numbers found taken are remembered, so
    // that a series of aliases is not counted through again for each name.
    unsigned first_free(const std::function<std::string(unsigned)>& name_of, unsigned limit) const;

   private:
    friend class Image;
    const State* s_ = nullptr;
    std::uint32_t dir_ = 0;
  };
  Error names(std::string_view dir, Names& out);

 private:
  friend class Reader;
  friend class Writer;
  friend Error check(Image&, CheckResult&);
  friend Error repair(Image&, const CheckResult&, bool, RepairResult&);
  explicit Image(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// ---------------------------------------------------------------- check

// Checks the FAT and every directory. Reads only, never writes; loops in
// chains and in the tree are found and reported, never followed for ever.
Error check(Image& image, CheckResult& out);
// Writes the repairs CHKDSK /F makes: lost chains become \FILE0000.CHK,
// \FILE0001.CHK, ... (or are freed when convert_lost is false), sizes
// adjusted, bad chains truncated, bad sub-directory entries removed, "." and
// ".." written again (an entry in their place moved to a free one first;
// with no room for it, it stays), both FATs made equal. A file cross-linked
// with an earlier one gets its own copy of the shared clusters (cut there
// when the disk has no room for it), so the repaired disk passes another
// check. found is the check the user was
// shown; the repair checks again and mends what the image holds now, so a
// change in between is never mended from a stale finding. Not while a writer
// is live (access_denied).
Error repair(Image& image, const CheckResult& found, bool convert_lost, RepairResult& out);

// ---------------------------------------------------------------- format

enum class DisketteFormat { k360, k720, k1200, k1440, k2880 };
// What a diskette format is made of (512-byte sectors, one reserved sector,
// two FATs, two heads).
struct DisketteSpec {
  std::string_view name;            // "360K", "720K", "1.2M", "1.44M", "2.88M"
  std::uint16_t total_sectors;
  std::uint8_t sectors_per_cluster;
  std::uint16_t root_entries;
  std::uint8_t media;
  std::uint16_t sectors_per_fat;
  std::uint16_t sectors_per_track;
  std::uint8_t heads = 2;
  // Clusters of the data area, after the FATs and the root directory.
  std::uint32_t clusters() const {
    return (total_sectors - 1u - 2u * sectors_per_fat - root_entries * 32u / 512u) / sectors_per_cluster;
  }
};
// The table of them, in DisketteFormat's order.
std::span<const DisketteSpec> diskette_specs();
const DisketteSpec& diskette_spec(DisketteFormat f);
std::optional<DisketteFormat> diskette_format(std::string_view name);
std::uint64_t image_bytes(DisketteFormat f);
// A volume serial as FORMAT gives one now; never the same twice running.
std::uint32_t new_serial();

struct FormatOptions {
  std::string label;                  // "" for none
  std::optional<std::uint32_t> serial; // none: made from the time
  bool quick = false;                 // keep the data area, rewrite the system area
  bool zeroed = false;                // the device reads as zeros already (a file just made): nothing is cleared
};

// Makes an empty DOS diskette of the format on the device, which must be
// writable and at least the format's size. A quick format needs an image of
// the same format there already, as DOS needs it.
Error format(Device& device, DisketteFormat f, const FormatOptions& options = {});
// The same on a file, made at the format's size when it does not exist.
Error format(const std::filesystem::path& path, DisketteFormat f, const FormatOptions& options = {});

} // namespace qx::dos::fat
