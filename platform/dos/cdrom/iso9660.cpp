// The ISO 9660 reader. A disc is read as it is found: the volume descriptors
// once, each directory when it is asked for. Every length, location and count
// on the disc is checked against the device before a byte is read.
#include "platform/dos/cdrom/iso9660.h"

#include <algorithm>
#include <cstring>

namespace qx::dos::iso {

namespace {

constexpr std::uint64_t kSectorBytes = 2048;   // descriptors lie in 2048-byte sectors whatever the block size
constexpr std::uint64_t kFirstDescriptor = 16;
constexpr int kMaxDescriptors = 64;             // a real set has a handful
constexpr std::uint64_t kMaxDirBytes = 32u << 20; // far past any directory a disc holds
constexpr std::size_t kRecordHead = 33;         // a directory record before its identifier

// Flags of a directory record.
constexpr std::uint8_t kExistence = 0x01;
constexpr std::uint8_t kDirectory = 0x02;
constexpr std::uint8_t kAssociated = 0x04;
constexpr std::uint8_t kMultiExtent = 0x80;

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The identifier as DOS took it: "\0" and "\1" are the directory itself and
// its parent; a file's ";1" version and the "." of a name without an
// extension are no part of its name.
std::string identifier(std::span<const std::uint8_t> id) {
  if (id.size() == 1 && id[0] == 0) return ".";
  if (id.size() == 1 && id[0] == 1) return "..";
  std::string s(reinterpret_cast<const char*>(id.data()), id.size());
  if (std::size_t semi = s.find(';'); semi != std::string::npos) s.resize(semi);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::uint32_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint32_t h = 2166136261u;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

} // namespace

std::int64_t record_time(std::span<const std::uint8_t, 7> t) {
  unsigned month = t[1], day = t[2], hour = t[3], minute = t[4], second = t[5];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return 0;
  auto offset = static_cast<std::int8_t>(t[6]);
  // Outside the range the standard gives, the offset is no offset.
  std::int64_t off_minutes = (offset >= -48 && offset <= 52) ? offset * 15 : 0;
  std::int64_t days = days_from_civil(1900 + static_cast<std::int64_t>(t[0]), month, day);
  return days * 86400 + hour * 3600 + minute * 60 + second - off_minutes * 60;
}

Error Disc::open(std::unique_ptr<fat::Device> dev, std::unique_ptr<Disc>& out) {
  out.reset();
  if (!dev) return Error::bad_medium;
  auto d = std::make_unique<Disc>();
  std::vector<std::uint8_t> pvd;
  std::vector<std::uint8_t> sector(kSectorBytes);
  for (int i = 0; i < kMaxDescriptors; ++i) {
    std::uint64_t at = (kFirstDescriptor + static_cast<std::uint64_t>(i)) * kSectorBytes;
    if (at + kSectorBytes > dev->size() || !dev->read(at, sector)) break;
    if (std::memcmp(sector.data() + 1, "CD001", 5) != 0) break;
    std::uint8_t type = sector[0];
    if (type == 255) break; // the set's terminator
    if (type == 1 && sector[6] == 1 && pvd.empty()) pvd = sector;
  }
  if (pvd.empty()) return Error::bad_medium;

  VolumeInfo& v = d->info_;
  v.block_bytes = le16(&pvd[128]);
  if (v.block_bytes != 512 && v.block_bytes != 1024 && v.block_bytes != 2048) return Error::bad_medium;
  v.blocks = le32(&pvd[80]);
  if (v.blocks == 0) return Error::bad_medium;
  std::string id(reinterpret_cast<const char*>(&pvd[40]), 32);
  if (std::size_t nul = id.find('\0'); nul != std::string::npos) id.resize(nul);
  while (!id.empty() && id.back() == ' ') id.pop_back();
  v.volume_id = std::move(id);
  v.serial = fnv1a(pvd);

  d->dev_ = std::move(dev);
  std::span<const std::uint8_t> root(&pvd[156], 34);
  if (root[0] < 34 || d->parse_record(root, d->root_) != Error::ok || !d->root_.is_dir) return Error::bad_medium;
  const Extent& e = d->root_.extents.front();
  if (e.bytes == 0 || e.bytes > kMaxDirBytes || e.offset + e.bytes > d->dev_->size()) return Error::bad_medium;
  d->root_.name.clear();
  d->root_.hidden = false;
  out = std::move(d);
  return Error::ok;
}

// One record, its length checked by the caller to lie within its block.
Error Disc::parse_record(std::span<const std::uint8_t> rec, Node& out) const {
  std::size_t len = rec[0];
  if (len < kRecordHead + 1 || len > rec.size()) return Error::bad_medium;
  std::size_t name_len = rec[32];
  if (name_len == 0 || kRecordHead + name_len > len) return Error::bad_medium;
  out = Node{};
  std::uint8_t flags = rec[25];
  out.is_dir = (flags & kDirectory) != 0;
  out.hidden = (flags & kExistence) != 0;
  out.interleaved = rec[26] != 0 || rec[27] != 0;
  out.mtime = record_time(std::span<const std::uint8_t, 7>(rec.subspan(18, 7)));
  out.name = identifier(rec.subspan(kRecordHead, name_len));
  // The data begins past the extended attribute record, when there is one.
  std::uint64_t block = static_cast<std::uint64_t>(le32(&rec[2])) + rec[1];
  std::uint64_t bytes = le32(&rec[10]);
  out.extents.push_back({block * info_.block_bytes, bytes});
  out.size = bytes;
  return Error::ok;
}

Error Disc::list(const Node& dir, std::vector<Node>& out) {
  out.clear();
  if (!dir.is_dir || dir.extents.size() != 1) return Error::bad_medium;
  if (dir.interleaved) return Error::unreadable;
  const Extent& e = dir.extents.front();
  if (e.bytes > kMaxDirBytes || e.offset > dev_->size() || e.bytes > dev_->size() - e.offset) return Error::bad_medium;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(e.bytes));
  if (!data.empty() && !dev_->read(e.offset, data)) return Error::read_fault;

  const std::size_t block = info_.block_bytes;
  // A file of several extents comes as several records in a row, all of
  // them but the last marked; it is one file, its extents in their order.
  bool joining = false;
  std::string joining_raw;
  for (std::size_t pos = 0; pos < data.size();) {
    std::size_t block_end = std::min(data.size(), (pos / block + 1) * block);
    std::size_t len = data[pos];
    if (len == 0) { // the rest of the block is padding
      pos = block_end;
      continue;
    }
    if (len < kRecordHead + 1 || pos + len > block_end) return Error::bad_medium;
    std::span<const std::uint8_t> rec(data.data() + pos, len);
    pos += len;
    Node n;
    if (Error err = parse_record(rec, n); err != Error::ok) return err;
    std::uint8_t flags = rec[25];
    if (flags & kAssociated) continue;
    std::string raw(reinterpret_cast<const char*>(rec.data() + kRecordHead), rec[32]);
    if (joining && raw == joining_raw && !n.is_dir && !out.back().is_dir) {
      Node& f = out.back();
      f.extents.push_back(n.extents.front());
      f.size += n.size;
      f.interleaved = f.interleaved || n.interleaved;
      f.hidden = f.hidden && n.hidden;
      joining = (flags & kMultiExtent) != 0;
      continue;
    }
    if (joining) out.back().broken = true; // its last extent never came
    joining = (flags & kMultiExtent) != 0 && !n.is_dir;
    joining_raw = std::move(raw);
    out.push_back(std::move(n));
  }
  if (joining) out.back().broken = true;
  return Error::ok;
}

Error Disc::read(const Node& file, std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) {
  got = 0;
  if (file.is_dir || file.broken) return Error::read_fault;
  if (file.interleaved) return Error::unreadable;
  std::uint64_t base = 0; // the file offset where the extent starts
  for (const Extent& e : file.extents) {
    if (got == out.size()) break;
    std::uint64_t end = base + e.bytes;
    if (offset < end) {
      std::uint64_t in = offset - base;
      std::uint64_t n = std::min<std::uint64_t>(e.bytes - in, out.size() - got);
      std::uint64_t from = e.offset + in;
      if (from > dev_->size() || n > dev_->size() - from) return Error::read_fault;
      if (!dev_->read(from, out.subspan(got, static_cast<std::size_t>(n)))) return Error::read_fault;
      got += static_cast<std::size_t>(n);
      offset += n;
    }
    base = end;
  }
  return Error::ok;
}

} // namespace qx::dos::iso
