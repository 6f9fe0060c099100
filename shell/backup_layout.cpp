/*
 * Turns the records of both diskette layouts and the long-names text into bytes and back. Encoders
 * start from a zeroed array and place each field at a fixed offset, so bytes not written stay
 * zero; the matching decoder checks length and marker bytes before it reads any field and gives
 * nullopt on a mismatch. The small helpers at the top fix byte order and text padding for both
 * directions, so an offset changed in an encoder must change in its decoder too. Nothing here
 * opens files or keeps state between calls.
 */
#include "backup_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace qx::shell::backup_layout {
namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) {
  // Each byte is widened before its shift, so a top byte of 0x80 or more does not land in the sign
  // bit of an int.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Copies text into a NUL-padded field; the caller has checked it fits.
void put_text(std::uint8_t* p, std::size_t size, std::string_view text) {
  // A text that fills the field leaves no NUL behind it; get_text copes because it also stops at
  // the field's size.
  std::fill(p, p + size, std::uint8_t{0});
  std::copy_n(text.begin(), std::min(size, text.size()), p);
}
// A NUL-terminated (or field-long) text; nullopt when it holds a byte no DOS
// name or path may hold, so a damaged header is never taken for a path.
std::optional<std::string> get_text(const std::uint8_t* p, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size && p[i] != 0; ++i) {
    // Only control bytes are refused. Bytes from 0x80 up pass unchanged, since DOS names may hold
    // code page characters.
    if (p[i] < 0x20) return std::nullopt;
    text.push_back(static_cast<char>(p[i]));
  }
  return text;
}

// The tag in the disk header's reserved bytes: "QXSET", a version, the run
// word, the whole number, the base directory, and a check byte over them.
constexpr std::size_t kTagAt = 10;
constexpr std::string_view kTagMark = "QXSET\x01";
// With the tag at 10 this puts the run at 16, the number at 20, the base at 22 and the check byte
// at 85.
constexpr std::size_t kTagRun = kTagAt + 6, kTagNumber = kTagRun + 4, kTagBase = kTagNumber + 2;
constexpr std::size_t kTagCheck = kTagBase + kDirPathSize;
// Byte 138, the header's last, holds the last-diskette flag, so the tag must end before it.
static_assert(kTagCheck < kDiskHeaderSize - 1);

std::uint8_t tag_check(const std::uint8_t* b) {
  unsigned sum = 0x5A;
  // Multiplying by 31 makes the order of bytes count, so two swapped bytes usually show, which a
  // plain sum would miss. The check byte itself lies outside the loop.
  for (std::size_t i = kTagAt; i < kTagCheck; ++i) sum = (sum * 31 + b[i]) & 0xFF;
  return static_cast<std::uint8_t>(sum);
}

std::string numbered(std::string_view stem, unsigned n) {
  char buf[16];
  // The remainder keeps the extension at three digits, so the result is an 8.3 name: 7 gives
  // CONTROL.007. The precision is passed because a string_view need not end in NUL.
  std::snprintf(buf, sizeof buf, "%.*s.%03u", static_cast<int>(stem.size()), stem.data(), n % 1000);
  return buf;
}

} // namespace

std::array<std::uint8_t, kDiskHeaderSize> encode(const DiskHeader& h) {
  std::array<std::uint8_t, kDiskHeaderSize> b{};
  b[0] = kDiskHeaderSize;
  put_text(&b[1], kSignature.size(), kSignature);
  // Only the low byte fits: diskette 300 (0x12C) is stored as 44 (0x2C), and the whole number
  // survives only in the tag.
  b[9] = static_cast<std::uint8_t>(h.sequence);
  if (h.tag) {
    put_text(&b[kTagAt], kTagMark.size(), kTagMark);
    put32(&b[kTagRun], h.tag->run);
    put16(&b[kTagNumber], static_cast<std::uint16_t>(h.tag->sequence));
    put_text(&b[kTagBase], kDirPathSize, h.tag->base);
    // Must come after the other tag fields are in place, since it sums them.
    b[kTagCheck] = tag_check(b.data());
  }
  b[138] = h.last ? 0xFF : 0x00;
  return b;
}

std::array<std::uint8_t, kDirBlockSize> encode(const DirBlock& d) {
  std::array<std::uint8_t, kDirBlockSize> b{};
  b[0] = kDirBlockSize;
  put_text(&b[1], kDirPathSize, d.path);
  put16(&b[64], d.entries);
  put32(&b[66], d.next);
  return b;
}

std::array<std::uint8_t, kFileHeaderSize> encode(const FileHeader& h) {
  std::array<std::uint8_t, kFileHeaderSize> b{};
  b[0] = kFileHeaderSize;
  put_text(&b[1], kFileNameSize, h.name);
  b[13] = h.flags;
  put32(&b[14], h.file_size);
  put16(&b[18], h.part);
  put32(&b[20], h.offset);
  put32(&b[24], h.part_size);
  b[28] = h.attributes;
  put16(&b[30], h.time);
  put16(&b[32], h.date);
  return b;
}

std::optional<DiskHeader> decode_disk_header(std::span<const std::uint8_t> b) {
  if (b.size() < kDiskHeaderSize || b[0] != kDiskHeaderSize) return std::nullopt;
  if (!std::equal(kSignature.begin(), kSignature.end(), b.begin() + 1)) return std::nullopt;
  DiskHeader h;
  h.sequence = b[9];
  // Any value other than 0xFF reads as not last.
  h.last = b[138] == 0xFF;
  // The reserved bytes are read only as our own tag, and only whole.
  if (std::equal(kTagMark.begin(), kTagMark.end(), b.begin() + kTagAt) && b[kTagCheck] == tag_check(b.data())) {
    auto base = get_text(&b[kTagBase], kDirPathSize);
    unsigned whole = get16(&b[kTagNumber]);
    // The tag's number must agree with byte 9: 300 & 0xFF is 44, as encode stored it. An empty
    // base is accepted, as it means the root. When a test fails the header still counts, just
    // without a tag.
    if (base && whole != 0 && (whole & 0xFF) == h.sequence) {
      h.tag = SetTag{get32(&b[kTagRun]), whole, std::move(*base)};
      h.sequence = whole;
    }
  }
  // Tested only after the tag is read: diskette 256 has 0 in byte 9 and is valid only through its
  // tag.
  if (h.sequence == 0) return std::nullopt;
  return h;
}

std::optional<DirBlock> decode_dir_block(std::span<const std::uint8_t> b) {
  if (b.size() < kDirBlockSize || b[0] != kDirBlockSize) return std::nullopt;
  auto path = get_text(&b[1], kDirPathSize);
  // An empty path is kept, unlike an empty file name below, because it stands for the root.
  if (!path) return std::nullopt;
  DirBlock d;
  d.path = std::move(*path);
  d.entries = get16(&b[64]);
  d.next = get32(&b[66]);
  return d;
}

std::optional<FileHeader> decode_file_header(std::span<const std::uint8_t> b) {
  if (b.size() < kFileHeaderSize || b[0] != kFileHeaderSize) return std::nullopt;
  auto name = get_text(&b[1], kFileNameSize);
  if (!name || name->empty()) return std::nullopt;
  FileHeader h;
  h.name = std::move(*name);
  h.flags = b[13];
  h.file_size = get32(&b[14]);
  h.part = get16(&b[18]);
  h.offset = get32(&b[20]);
  h.part_size = get32(&b[24]);
  h.attributes = b[28];
  h.time = get16(&b[30]);
  h.date = get16(&b[32]);
  // Parts count from 1, and no part can be larger than its file; an empty file passes with both
  // sizes 0.
  if (h.part == 0 || h.part_size > h.file_size) return std::nullopt;
  return h;
}

std::string control_name(unsigned n) { return numbered("CONTROL", n); }
std::string data_name(unsigned n) { return numbered("BACKUP", n); }

std::array<std::uint8_t, kOldIdSize> encode(const OldId& id) {
  std::array<std::uint8_t, kOldIdSize> b{};
  b[0] = id.last ? 0xFF : 0x00;
  put16(&b[1], id.sequence);
  put16(&b[3], id.year);
  b[5] = id.day;
  b[6] = id.month;
  return b;
}

std::array<std::uint8_t, kOldHeaderSize> encode(const OldHeader& h) {
  std::array<std::uint8_t, kOldHeaderSize> b{};
  b[0] = h.last ? 0xFF : 0x00;
  put16(&b[1], h.part);
  // One byte less than the field, so a NUL always remains at offset 82.
  put_text(&b[5], kOldPathSize - 1, h.path);
  // The stored length counts the NUL: \DATA\REPORT.TXT has 16 characters and gives 17. The decoder
  // finds the end by the NUL and does not read this byte.
  b[0x53] = static_cast<std::uint8_t>(std::min(h.path.size(), kOldPathSize - 1) + 1);
  return b;
}

std::optional<OldId> decode_old_id(std::span<const std::uint8_t> b) {
  // This layout has no signature or length byte, so the flag's two allowed values and a nonzero
  // number are what tell it from other data.
  if (b.size() < kOldIdSize || (b[0] != 0x00 && b[0] != 0xFF)) return std::nullopt;
  OldId id;
  id.last = b[0] == 0xFF;
  id.sequence = get16(&b[1]);
  id.year = get16(&b[3]);
  id.day = b[5];
  id.month = b[6];
  if (id.sequence == 0) return std::nullopt;
  return id;
}

std::optional<OldHeader> decode_old_header(std::span<const std::uint8_t> b) {
  if (b.size() < kOldHeaderSize || (b[0] != 0x00 && b[0] != 0xFF) || get16(&b[1]) == 0) return std::nullopt;
  auto path = get_text(&b[5], kOldPathSize);
  // Paths here start at the root, so the leading backslash serves as a further check on the
  // header.
  if (!path || path->empty() || (*path)[0] != '\\') return std::nullopt;
  OldHeader h;
  h.last = b[0] == 0xFF;
  h.part = get16(&b[1]);
  h.path = std::move(*path);
  return h;
}

// ---------------------------------------------------------------- long names

namespace {

// Well-formed UTF-8 of at least one byte: no overlong form, no surrogate,
// nothing past U+10FFFF.
bool utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence's length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by length and holds the smallest code point that needs it. C1 81
    // decodes to 0x41, below 0x80, so it is overlong and refused; ED A0 80 gives 0xD800, a
    // surrogate.
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// A DOS path of a set: components of a DOS name's bytes, none "." or "..";
// only a key here, never a path made from.
bool set_path(std::string_view p) {
  // The limit is a full directory path, a backslash and a file name: 63 + 1 + 12 = 76 bytes.
  if (p.empty() || p.size() > kDirPathSize + 1 + kFileNameSize) return false;
  for (std::size_t at = 0;;) {
    std::size_t cut = p.find('\\', at);
    std::string_view part = p.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at);
    // An empty part comes from a leading, trailing or doubled backslash, so all three are refused.
    if (part.empty() || part == "." || part == ".." || part.size() > kFileNameSize) return false;
    for (char c : part)
      if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == 0x7F) return false;
    if (cut == std::string_view::npos) return true;
    at = cut + 1;
  }
}

// Takes the next line (without its line end); false when none ends before
// the file does: a cut-off record is no record.
bool next_line(std::string_view& rest, std::string_view& line) {
  std::size_t end = rest.find('\n');
  if (end == std::string_view::npos) return false;
  line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  // Drops one CR, so lines ending in CR LF and in LF alone come out the same.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

} // namespace

bool valid_long_name(std::string_view n) {
  // The length limit counts UTF-8 bytes, not characters.
  if (n.empty() || n.size() > kMaxLongName || n == "." || n == "..") return false;
  for (char c : n)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return utf8(n);
}

std::string encode_record(const LongName& n) {
  // Nothing is checked or escaped here, so the caller should pass a name valid_long_name accepts:
  // a line feed in it would split the record.
  return std::string(n.directory ? "D " : "F ") + n.path + "\t" + n.name + "\r\n";
}

std::string encode_names_header(std::uint32_t run, unsigned sequence) {
  char buf[48];
  // The run is padded to eight upper-case digits, 0x1A2B becoming 00001A2B. decode_names compares
  // against this exact text, so a change of format here makes it refuse files written before.
  std::snprintf(buf, sizeof buf, "%.*s %u %08X %u\r\n", static_cast<int>(kNamesMark.size()), kNamesMark.data(),
                kNamesVersion, static_cast<unsigned>(run), sequence);
  return buf;
}

std::string encode(const NamesFile& f) {
  std::string out = encode_names_header(f.run, f.sequence);
  for (const LongName& n : f.names) out += encode_record(n);
  return out;
}

std::optional<NamesFile> decode_names(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxNamesBytes) return std::nullopt;
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string_view head;
  if (!next_line(rest, head)) return std::nullopt;
  // The header only exactly as written: mark, version, eight hex digits, the number.
  unsigned version = 0, sequence = 0;
  char mark[8] = {}, hex[9] = {};
  std::string h(head);
  // The widths leave room for the closing NUL in both buffers. The copy in h is needed because
  // sscanf wants a terminated string.
  if (std::sscanf(h.c_str(), "%7s %u %8[0-9A-F] %u", mark, &version, hex, &sequence) != 4) return std::nullopt;
  if (version != kNamesVersion || sequence == 0 || sequence > 999) return std::nullopt;
  auto run = static_cast<std::uint32_t>(std::strtoul(hex, nullptr, 16));
  // sscanf is lenient about spaces, leading zeros and trailing text, so the header is written
  // again and compared. A number given as 007 scans as 7 but is written back as 7, and the file is
  // refused. This also is where the mark itself is checked.
  if (encode_names_header(run, sequence) != h + "\r\n") return std::nullopt;
  NamesFile f{run, sequence, {}};
  std::set<std::string, std::less<>> seen;
  std::string_view line;
  // A file with only a header gives an empty list, and a cut-off last line ends the loop with the
  // earlier records kept.
  while (next_line(rest, line)) {
    if (line.size() < 4 || (line[0] != 'F' && line[0] != 'D') || line[1] != ' ') continue;
    std::size_t tab = line.find('\t', 2);
    if (tab == std::string_view::npos) continue;
    std::string_view path = line.substr(2, tab - 2), name = line.substr(tab + 1);
    // A path is remembered only once its record is accepted, so a damaged record does not block a
    // later good one for the same path. A second tab ends up in the name, which valid_long_name
    // then refuses.
    if (!set_path(path) || !valid_long_name(name) || seen.count(path)) continue;
    seen.emplace(path);
    f.names.push_back(LongName{line[0] == 'D', std::string(path), std::string(name)});
  }
  return f;
}

std::string names_name(unsigned n) { return numbered("NAMES", n); }

} // namespace qx::shell::backup_layout
