// The kinds of medium a drive can hold, and the one place that knows them:
// what an item of the drive table names, and the volume made for it. A new
// kind is a folder of its own and a line here.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>

#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos::detail {

namespace fs = std::filesystem;

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

} // namespace

bool read_medium(const std::string& given, const std::string& item, const std::string& letter, int index,
                 const DisketteFormat* format, Medium& m, Drive& d, std::string& error) {
  auto bad = [&](const std::string& why) {
    error = why;
    return false;
  };
  std::error_code ec;
  fs::path abs = fs::absolute(given, ec);
  if (ec) return bad("\"" + item + "\" cannot be found");
  abs = abs.lexically_normal();
  m.path = abs.string();
  while (m.path.size() > 1 && m.path.back() == '/') m.path.pop_back();
  std::string ext = upper(abs.extension().string());
  bool is_dir = fs::is_directory(abs, ec);
  bool exists = fs::exists(abs, ec);
  const bool block = fs::is_block_file(abs, ec);
  const bool image = !is_dir && (fs::is_regular_file(abs, ec) || block || ext == ".IMG" || ext == ".IMA" || ext == ".ISO");
  if (m.partition && !image) return bad("\"" + m.path + "\" is a directory: it has no partitions");
  if (!image && exists && !is_dir) return bad("\"" + m.path + "\" is neither a directory nor a disk image");
  // A CD-ROM's image: by its signature, or by its name while it is not there.
  const bool cdrom = image && (ext == ".ISO" || (fs::is_regular_file(abs, ec) && looks_like_iso9660(m.path)));
  if (cdrom && m.partition) return bad("\"" + m.path + "\" is a CD-ROM image: it has no partitions");
  // An image not made yet is a diskette drive: in a drive given a format
  // it is a new diskette, not formatted; without one the drive has none
  // in. FORMAT makes it either way.
  if (image && !exists && !cdrom) d.diskette = true;
  m.new_when_missing = image && format != nullptr && !block;
  if (!d.diskette && !exists && !cdrom) {
    // A: and B: are diskette drives to DOS users: say how to give one not made yet.
    if (index > 1) return bad("\"" + m.path + "\" does not exist");
    return bad("\"" + m.path + "\" does not exist (a diskette not made yet is given as an image, " +
               upper(letter) + "=" + item + ".img, or as a directory with its format, " + upper(letter) + "=" +
               item + ",1.44M; FORMAT " + upper(letter) + ": makes it)");
  }
  if (!image && d.diskette && !format)
    return bad("the diskette directory \"" + m.path + "\" needs a format (LETTER=PATH|PATH,FORMAT)");
  if (block && !d.diskette && !m.partition) {
    // A block device is a diskette drive by its size, or when it has no medium in.
    d.diskette = block_diskette(m.path, d.format);
  } else if (image && !cdrom && !d.diskette && !m.partition) {
    // An image alone is a diskette drive when it has a diskette's geometry.
    d.format = image_diskette_format(m.path);
    d.diskette = d.format != nullptr;
  }
  // What the item names, for the volume made of it.
  m.kind = !image ? MediumKind::host_directory : cdrom ? MediumKind::cd_image : MediumKind::fat_image;
  return true;
}

bool check_drive_media(const Drive& d, const DisketteFormat* format, std::string& error) {
  // A disc is no diskette: FORMAT, DISKCOPY and a change of diskette never reach it.
  if (std::any_of(d.slots.begin(), d.slots.end(), [](const Medium& m) { return m.kind == MediumKind::cd_image; }) &&
      (d.slots.size() > 1 || format)) {
    error = "a CD-ROM drive holds one disc image and takes no diskette format";
    return false;
  }
  return true;
}

bool check_table_media(const std::array<Drive, 26>& table, std::string& error) {
  struct Seen {
    int drive;
    dev_t dev;
    ino_t ino;
    int partition;
  };
  std::vector<Seen> seen;
  for (int i = 0; i < 26; ++i) {
    // A diskette goes in one drive at a time: a box of them may serve two drives.
    if (table[static_cast<std::size_t>(i)].diskette) continue;
    for (const Medium& m : table[static_cast<std::size_t>(i)].slots) {
      struct stat st {};
      if (m.kind != MediumKind::fat_image || ::stat(m.path.c_str(), &st) != 0) continue;
      // No number and 1 may both be the first partition.
      int part = m.partition <= 1 ? 1 : m.partition;
      for (const Seen& s : seen) {
        if (s.drive == i || s.dev != st.st_dev || s.ino != st.st_ino || s.partition != part) continue;
        error = std::string("QX_DRIVES: drives ") + static_cast<char>('A' + s.drive) + ": and " +
                static_cast<char>('A' + i) + ": name the same disk \"" + m.path + (m.partition ? "@" + std::to_string(m.partition) : "") +
                "\" (two drives writing one file system would spoil it; give each drive its own, or another partition)";
        return false;
      }
      seen.push_back({i, st.st_dev, st.st_ino, part});
    }
  }
  return true;
}

std::shared_ptr<Volume> make_volume(int drive, const Drive& d, const Medium& m) {
  switch (m.kind) {
    case MediumKind::cd_image: return make_cd_volume(drive, m.path);
    case MediumKind::fat_image: return make_image_volume(drive, m.path, m.new_when_missing, m.partition);
    case MediumKind::host_directory:
    case MediumKind::none: break; // an empty slot: a diskette drive's, no diskette in
  }
  return make_host_volume(drive, d, m);
}

bool is_host_tree(const Medium& m) { return m.kind == MediumKind::host_directory && !m.path.empty(); }

// ---------------------------------------------------------------- the volumes of the drives

namespace {
std::array<std::shared_ptr<Volume>, 26>& volumes() {
  static std::array<std::shared_ptr<Volume>, 26> v;
  return v;
}
} // namespace

std::shared_ptr<Volume> medium_volume(int drive) {
  if (!drive_exists(drive)) return nullptr;
  sync_medium(drive);
  auto& v = volumes()[static_cast<std::size_t>(drive - 1)];
  if (!v) {
    const Drive& d = drives()[static_cast<std::size_t>(drive - 1)];
    const Medium& m = d.slots[static_cast<std::size_t>(d.slot)];
    v = make_volume(drive, d, m);
    if (d.read_only) v = make_read_only_volume(std::move(v));
  }
  return v;
}

Volume* volume_of(int drive) {
  if (asks_on_error()) return drive_exists(drive) ? critical_volume(drive) : nullptr;
  return medium_volume(drive).get();
}

void forget_volumes() {
  for (auto& v : volumes()) v.reset();
}

void forget_volume(int drive) {
  if (drive >= 1 && drive <= 26) volumes()[static_cast<std::size_t>(drive - 1)].reset();
}

} // namespace qx::dos::detail
