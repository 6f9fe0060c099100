// The drive table, the program's state and its hand-down to children, errors.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/dos/fat/fat.h"
#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

extern char** environ;

namespace qx::dos {

namespace fs = std::filesystem;

namespace {

// The DOS figures of the diskette formats, from the one table the FAT engine
// formats them by.
const std::vector<DisketteFormat>& formats() {
  static const std::vector<DisketteFormat> table = [] {
    std::vector<DisketteFormat> out;
    for (const fat::DisketteSpec& s : fat::diskette_specs()) {
      std::uint32_t cluster = s.sectors_per_cluster * 512u;
      out.push_back({s.name, std::uint64_t(s.clusters()) * cluster, cluster, std::uint64_t(s.total_sectors) * 512u,
                     s.root_entries, s.sectors_per_track, s.heads});
    }
    return out;
  }();
  return table;
}

int g_last_error = 0;

// Where the session's Z: lies on the host, handed down to children.
constexpr const char* kCommandsVariable = "QX_DOS_COMMANDS";

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  std::size_t b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

bool parse_entries(std::string_view value, std::array<detail::Drive, 26>& table, std::string& error);

// Parses QX_DRIVES into table; on a fault, the message names the entry.
bool parse_drives(std::string_view value, std::array<detail::Drive, 26>& table, std::string& error) {
  if (!parse_entries(value, table, error)) return false;
  if (!detail::check_table_media(table, error)) return false;
  // A table without a drive leaves no drive to be current.
  if (std::none_of(table.begin(), table.end(), [](const detail::Drive& d) { return d.present; })) {
    error = "QX_DRIVES \"" + std::string(value) + "\": no drive is given (expected LETTER=PATH[,FORMAT];...)";
    return false;
  }
  return true;
}

// Where the drive table is written down when QX_DRIVES is not set.
std::string drive_file() {
  std::string dir = config_directory();
  return dir.empty() ? dir : dir + "/drives";
}

// Reads the drive file into table: one entry a line (the forms of QX_DRIVES),
// blank lines and lines starting with # passed over. false with a message
// naming the file and line; the value QX_DRIVES would have had in value.
bool read_drive_file(const std::string& path, std::array<detail::Drive, 26>& table, std::string& value,
                     std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string entry = trim(line);
    if (entry.empty() || entry[0] == '#') continue;
    std::string why;
    if (!parse_entries(entry, table, why)) {
      error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    }
    if (!value.empty()) value += ';';
    value += entry;
  }
  if (!detail::check_table_media(table, error)) {
    error = path + ": " + error;
    return false;
  }
  if (std::none_of(table.begin(), table.end(), [](const detail::Drive& d) { return d.present; })) {
    error = path + ": no drive is given (one LETTER=PATH[,FORMAT] a line)";
    return false;
  }
  return true;
}

// The entries of a QX_DRIVES text, each added to table.
bool parse_entries(std::string_view value, std::array<detail::Drive, 26>& table, std::string& error) {
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t end = value.find(';', pos);
    if (end == std::string_view::npos) end = value.size();
    std::string entry = trim(value.substr(pos, end - pos));
    pos = end + 1;
    if (entry.empty()) continue;
    auto bad = [&](const std::string& why) {
      error = "QX_DRIVES entry \"" + entry + "\": " + why;
      return false;
    };
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos) return bad("expected LETTER=PATH[,FORMAT]");
    std::string letter = trim(std::string_view(entry).substr(0, eq));
    if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
      return bad("the drive must be one letter A to Z");
    int index = std::toupper(static_cast<unsigned char>(letter[0])) - 'A';
    if (table[index].present) return bad("drive " + upper(letter) + ": is given twice");
    std::string rest = entry.substr(eq + 1);
    const DisketteFormat* format = nullptr;
    std::size_t comma = rest.rfind(',');
    if (comma != std::string::npos) {
      std::string name = upper(trim(std::string_view(rest).substr(comma + 1)));
      format = find_diskette_format(name);
      if (!format) return bad("unknown diskette format \"" + name + "\" (360K, 720K, 1.2M, 1.44M, 2.88M)");
      rest = rest.substr(0, comma);
    }
    // Several diskettes for one drive: PATH|PATH|...; an empty one is an empty slot.
    std::vector<std::string> items;
    for (std::size_t at = 0;;) {
      std::size_t bar = rest.find('|', at);
      items.push_back(trim(std::string_view(rest).substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    detail::Drive d;
    d.present = true;
    d.format = format;
    d.diskette = format != nullptr || items.size() > 1;
    if (!d.diskette && items[0].empty()) return bad("the host directory is missing");
    if (std::all_of(items.begin(), items.end(), [](const std::string& i) { return i.empty(); }))
      return bad("no diskette is given");
    for (const std::string& item : items) {
      detail::Medium m;
      if (!item.empty()) {
        std::error_code ec;
        std::string given = item;
        if (given == "~" || given.starts_with("~/")) {
          // As a shell would have it: a value in quotes reaches us unexpanded.
          const char* home = std::getenv("HOME");
          if (!home || !*home) return bad("\"~\" needs HOME to be set");
          given = std::string(home) + given.substr(1);
        }
        // "PATH@N": partition N of a hard disk. A host name may hold an '@'
        // itself: the suffix is a partition only when the path without it
        // exists and the whole path does not.
        if (std::size_t at = given.rfind('@'); at != std::string::npos && at > 0 && at + 1 < given.size() &&
            std::all_of(given.begin() + static_cast<std::ptrdiff_t>(at) + 1, given.end(),
                        [](char c) { return c >= '0' && c <= '9'; }) &&
            !fs::exists(given, ec) && fs::exists(given.substr(0, at), ec)) {
          std::string digits = given.substr(at + 1);
          if (digits.size() > 3 || std::stoi(digits) < 1 || std::stoi(digits) > 255)
            return bad("partitions are numbered from 1 (1 to 4 the primary ones, 5 and on the logical ones)");
          m.partition = std::stoi(digits);
          given = given.substr(0, at);
        }
        if (!detail::read_medium(given, item, letter, index, format, m, d, error)) return bad(error);
      }
      d.slots.push_back(std::move(m));
    }
    if (!detail::check_drive_media(d, format, error)) return bad(error);
    d.root = d.slots[0].path;
    table[index] = std::move(d);
  }
  return true;
}

// The state handed down by a parent: "C;A=\;C=\UTIL". Every drive named must
// be in the table, once; every component a DOS name. On a fault, error says which.
bool decode_state(std::string_view text, const std::array<detail::Drive, 26>& table, detail::State& st,
                  std::string& error) {
  auto bad = [&](const std::string& why) {
    error = "QX_DOS_STATE \"" + std::string(text) + "\": " + why;
    return false;
  };
  auto known = [&](char c) {
    return std::isupper(static_cast<unsigned char>(c)) && table[static_cast<std::size_t>(c - 'A')].present;
  };
  if (text.empty() || !known(text[0])) return bad("the current drive must be a drive of QX_DRIVES");
  detail::State out;
  out.default_drive = text[0] - 'A' + 1;
  std::array<bool, 26> seen{};
  std::size_t pos = 1;
  while (pos < text.size()) {
    if (text[pos] != ';') return bad("expected DRIVE;LETTER=\\DIR;...");
    std::size_t end = text.find(';', pos + 1);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(pos + 1, end - pos - 1);
    pos = end;
    if (item.size() >= 3 && item[1] == '#' && known(item[0])) {
      // The diskette in a drive: "A#1".
      const detail::Drive& d = table[static_cast<std::size_t>(item[0] - 'A')];
      int slot = 0;
      for (char c : item.substr(2)) {
        if (c < '0' || c > '9' || slot > 1000) return bad("entry \"" + std::string(item) + "\" is no diskette number");
        slot = slot * 10 + (c - '0');
      }
      if (!d.diskette || slot >= static_cast<int>(d.slots.size()))
        return bad("entry \"" + std::string(item) + "\" names a diskette the drive does not have");
      out.slot[static_cast<std::size_t>(item[0] - 'A')] = slot;
      continue;
    }
    if (item.size() < 3 || item[1] != '=' || item[2] != '\\')
      return bad("entry \"" + std::string(item) + "\" is not LETTER=\\DIR");
    if (!known(item[0])) return bad("entry \"" + std::string(item) + "\" names a drive QX_DRIVES does not have");
    std::size_t index = static_cast<std::size_t>(item[0] - 'A');
    if (seen[index]) return bad("drive " + std::string(1, item[0]) + ": is given twice");
    seen[index] = true;
    std::vector<std::string> parts;
    std::string_view rest = item.substr(3);
    while (!rest.empty()) {
      std::size_t bs = rest.find('\\');
      std::string part(rest.substr(0, bs));
      // "C=\SUB\\X" or "C=\SUB\" would leave an empty component behind.
      if (part.empty() || bs == rest.size() - 1 || detail::cut_to_83(part, false) != part)
        return bad("entry \"" + std::string(item) + "\" holds a component that is no DOS name");
      parts.push_back(part);
      rest = bs == std::string_view::npos ? std::string_view{} : rest.substr(bs + 1);
    }
    if (detail::to_text({static_cast<int>(index) + 1, parts, {}}).size() > kMaxDirPath)
      return bad("entry \"" + std::string(item) + "\" is longer than a DOS directory may be");
    out.cwd[index] = std::move(parts);
  }
  st = std::move(out);
  return true;
}

#ifndef QX_BIN_TO_DOS
#define QX_BIN_TO_DOS "../lib/qx/dos"
#endif

// The DOS commands of this installation or build tree, found from the running
// program: the program's own directory when it runs from there (as
// Z:\QXEXEC.EXE), PREFIX/lib/qx/dos from PREFIX/bin, a build tree's dos
// directory beside its programs. "" when there is none.
std::string find_commands_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = exe.parent_path();
  std::vector<fs::path> candidates;
  if (exe.filename() == "COMMAND.COM" || exe.filename() == "QXEXEC.EXE") candidates.push_back(dir);
  candidates.push_back(dir / QX_BIN_TO_DOS);
  candidates.push_back(dir / "dos");
  for (const fs::path& c : candidates) {
    if (!fs::is_regular_file(c / "COMMAND.COM", ec)) continue;
    fs::path found = fs::canonical(c, ec);
    if (!ec) return found.string();
  }
  return {};
}

// The read-only Z: over the DOS commands, unless the table has a Z: of its
// own. Its directory is handed down, so the whole session sees one Z:.
bool add_commands_drive(std::array<detail::Drive, 26>& table, std::string_view program_name) {
  const char* handed = std::getenv(kCommandsVariable);
  std::string dir = handed ? std::string(handed) : find_commands_dir();
  if (handed && !dir.empty()) {
    std::error_code ec;
    if (dir[0] != '/' || !fs::is_directory(dir, ec)) {
      std::fprintf(stderr, "%.*s: %s \"%s\" is no directory\n", static_cast<int>(program_name.size()),
                   program_name.data(), kCommandsVariable, dir.c_str());
      return false;
    }
  }
  if (!handed && !dir.empty()) ::setenv(kCommandsVariable, dir.c_str(), 1);
  if (dir.empty() || table[25].present) return true;
  detail::Drive z;
  z.present = true;
  z.read_only = true;
  z.slots.push_back({dir, detail::MediumKind::host_directory});
  z.root = dir;
  table[25] = std::move(z);
  return true;
}

// Starts in the DOS directory that corresponds to the host's current directory,
// when that lies inside a drive.
void start_from_host_cwd(detail::State& st) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return;
  auto& table = detail::drives();
  for (int i = 0; i < 26; ++i) {
    const detail::Drive& d = table[static_cast<std::size_t>(i)];
    // Z: holds the commands, never the user's work: it is current only when chosen.
    if (!d.present || d.read_only || !detail::is_host_tree(d.slots[static_cast<std::size_t>(d.slot)])) continue;
    fs::path root = fs::weakly_canonical(d.root, ec);
    if (ec) continue;
    fs::path rel = cwd.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") continue;
    st.default_drive = i + 1;
    // Walk down by DOS names; stop where the host path has none.
    detail::HostDir cur;
    if (detail::open_root(i + 1, cur)) return;
    std::vector<std::string> parts;
    for (const fs::path& comp : rel) {
      if (comp == ".") continue;
      auto list = detail::listing(cur);
      if (!list) break;
      const detail::Entry* found = nullptr;
      for (const detail::Entry& e : list->entries)
        if (e.is_dir && e.host == comp.string()) found = &e;
      if (!found) break;
      detail::HostDir next;
      if (detail::open_subdir(cur, found->host, next)) break;
      parts.push_back(found->dos);
      cur = std::move(next);
    }
    if (detail::to_text({i + 1, parts, {}}).size() <= kMaxDirPath) st.cwd[static_cast<std::size_t>(i)] = parts;
    return;
  }
}

} // namespace

namespace detail {

std::array<Drive, 26>& drives() {
  static std::array<Drive, 26> table;
  return table;
}

State& state() {
  static State st;
  return st;
}

std::string encode_state() {
  const State& st = state();
  std::string out(1, static_cast<char>('A' + st.default_drive - 1));
  for (int i = 0; i < 26; ++i) {
    if (!drives()[static_cast<std::size_t>(i)].present) continue;
    out += ';';
    out += static_cast<char>('A' + i);
    out += "=\\";
    const auto& parts = st.cwd[static_cast<std::size_t>(i)];
    for (std::size_t j = 0; j < parts.size(); ++j) {
      if (j) out += '\\';
      out += parts[j];
    }
    const Drive& d = drives()[static_cast<std::size_t>(i)];
    if (d.diskette && d.slot != 0) {
      out += ';';
      out += static_cast<char>('A' + i);
      out += '#';
      out += std::to_string(d.slot);
    }
  }
  return out;
}

int fail(int code) {
  g_last_error = code;
  return code;
}

} // namespace detail

const DisketteFormat* find_diskette_format(std::string_view name) {
  std::string n = upper(name);
  for (const DisketteFormat& f : formats())
    if (f.name == n) return &f;
  return nullptr;
}

const DisketteFormat* diskette_format_of_size(std::uint64_t image_bytes) {
  for (const DisketteFormat& f : formats())
    if (f.image_bytes == image_bytes) return &f;
  return nullptr;
}

bool drive_takes(const DisketteFormat& drive, const DisketteFormat& f) {
  if (drive.name == f.name) return true;
  if (drive.name == "1.2M") return f.name == "360K";
  if (drive.name == "1.44M") return f.name == "720K";
  if (drive.name == "2.88M") return f.name == "1.44M" || f.name == "720K";
  return false;
}

std::string config_directory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/qx";
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/.config/qx" : std::string();
}

bool boot(std::string_view program_name) {
  std::array<detail::Drive, 26> table{};
  const char* value = std::getenv("QX_DRIVES");
  std::string file = value ? std::string() : drive_file();
  std::error_code exists_ec;
  if (value) {
    std::string error;
    if (!parse_drives(value, table, error)) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program_name.size()), program_name.data(), error.c_str());
      return false;
    }
  } else if (!file.empty() && fs::exists(file, exists_ec)) {
    std::string error, written;
    if (!read_drive_file(file, table, written, error)) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program_name.size()), program_name.data(), error.c_str());
      return false;
    }
    // The programs it starts take the same table, whatever the file says later.
    ::setenv("QX_DRIVES", written.c_str(), 1);
  } else {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) {
      std::fprintf(stderr, "%.*s: the current directory cannot be read\n", static_cast<int>(program_name.size()),
                   program_name.data());
      return false;
    }
    detail::Drive d;
    d.present = true;
    d.slots.push_back({cwd.string(), detail::MediumKind::host_directory});
    d.root = cwd.string();
    table[2] = std::move(d);
  }
  if (!add_commands_drive(table, program_name)) return false;
  // A malformed hand-down refuses the start before anything is changed.
  detail::State inherited;
  const char* handed = std::getenv("QX_DOS_STATE");
  if (handed) {
    std::string error;
    if (!decode_state(handed, table, inherited, error)) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program_name.size()), program_name.data(), error.c_str());
      return false;
    }
  }
  if (handed) {
    for (std::size_t i = 0; i < 26; ++i) {
      detail::Drive& d = table[i];
      if (!d.diskette) continue;
      d.slot = inherited.slot[i];
      d.root = d.slots[static_cast<std::size_t>(d.slot)].path;
    }
  }
  detail::drives() = table;
  detail::forget_volumes();
  detail::forget_listings();
  g_last_error = 0;

  detail::State st;
  if (handed) {
    st = std::move(inherited);
  } else {
    int first = 0;
    for (int i = 0; i < 26 && !first; ++i)
      if (table[static_cast<std::size_t>(i)].present) first = i + 1;
    st.default_drive = table[2].present ? 3 : first;
    detail::state() = st;
    start_from_host_cwd(st);
  }
  detail::state() = st;
  return true;
}

int last_error() { return g_last_error; }
void set_last_error(int code) { g_last_error = code; }

const char* error_text(int code) {
  switch (code) {
    case kOk: return "No error";
    case kInvalidFunction: return "Invalid function";
    case kFileNotFound: return "File not found";
    case kPathNotFound: return "Path not found";
    case kTooManyOpenFiles: return "Too many open files";
    case kAccessDenied: return "Access denied";
    case kInvalidHandle: return "Invalid handle";
    case kInsufficientMemory: return "Insufficient memory";
    case kInvalidDrive: return "Invalid drive specification";
    case kRemoveCurrentDir: return "Attempt to remove current directory";
    case kNotSameDevice: return "Not same device";
    case kNoMoreFiles: return "No more files";
    case kWriteProtected: return "Write protect error";
    case kNotReady: return "Drive not ready";
    case kDataError: return "Data error";
    case kSectorNotFound: return "Sector not found";
    case kGeneralFailure: return "General failure";
    case kUnknownMedia: return "Unknown media type";
    case kWriteFault: return "Write fault";
    case kReadFault: return "Read fault";
    case kDiskFull: return "Insufficient disk space";
    case kFileExists: return "File exists";
    case kCannotMake: return "Cannot make directory entry";
    case kInvalidParameter: return "Invalid parameter";
    case kInvalidPath: return "Invalid path";
    default: return "Unknown error";
  }
}

void error_report(std::string_view text) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(text.size()), text.data(), error_text(g_last_error));
}

bool drive_exists(int drive) { return drive >= 1 && drive <= 26 && detail::drives()[drive - 1].present; }

bool drive_is_diskette(int drive) { return drive_exists(drive) && detail::drives()[drive - 1].diskette; }

bool drive_read_only(int drive) { return drive_exists(drive) && detail::drives()[drive - 1].read_only; }

bool drive_ready(int drive) { return drive_status(drive) == kOk; }

int drive_status(int drive) {
  detail::Volume* v = detail::volume_of(drive);
  return v ? v->ready() : kInvalidDrive;
}

MediumCaps drive_caps(int drive) {
  detail::Volume* v = detail::volume_of(drive);
  return v ? v->caps() : MediumCaps{};
}

bool medium_unformatted(int drive) {
  detail::Volume* v = detail::volume_of(drive);
  return v && v->new_diskette();
}

std::string foreign_format(int drive) {
  detail::Volume* v = detail::volume_of(drive);
  return v ? v->foreign_format() : std::string();
}

const DisketteFormat* drive_format(int drive) {
  if (!drive_is_diskette(drive)) return nullptr;
  detail::Volume* v = detail::volume_of(drive);
  // The medium's own format where it has one (an image's geometry).
  if (const DisketteFormat* f = v ? v->medium_format() : nullptr) return f;
  return detail::drives()[drive - 1].format;
}

std::string drive_root(int drive) {
  if (!drive_exists(drive)) return {};
  detail::sync_medium(drive);
  return detail::drives()[drive - 1].root;
}

std::uint32_t volume_serial(int drive) {
  detail::Volume* v = detail::volume_of(drive);
  return v && v->ready() == kOk ? v->serial() : 0;
}

int volume_label(int drive, std::string& out) {
  out.clear();
  if (drive == 0) drive = get_default_drive();
  detail::Volume* v = detail::volume_of(drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->ready_to_use(false)) return detail::fail(e);
  if (int e = v->label(out)) return detail::fail(e);
  return kOk;
}

int set_volume_label(int drive, std::string_view label) {
  if (drive == 0) drive = get_default_drive();
  detail::Volume* v = detail::volume_of(drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->ready_to_use(true)) return detail::fail(e);
  if (!label.empty() && !valid_volume_label(label)) return detail::fail(kInvalidPath);
  if (int e = v->set_label(label)) return detail::fail(e);
  return kOk;
}

bool medium_changed(int drive) {
  if (!drive_exists(drive)) return false;
  detail::volume_of(drive); // notices a new medium
  detail::Drive& d = detail::drives()[drive - 1];
  bool c = d.changed;
  d.changed = false;
  return c;
}

// ---------------------------------------------------------------- diskettes in a drive

namespace {
const DisketteStore* g_store = nullptr;

// Puts slot in the drive of this program: what was known of the old medium goes.
void apply_slot(int drive, int slot) {
  detail::Drive& d = detail::drives()[drive - 1];
  if (slot == d.slot) return;
  d.slot = slot;
  d.root = d.slots[static_cast<std::size_t>(slot)].path;
  detail::medium_replaced(drive);
}
} // namespace

void set_diskette_store(const DisketteStore* store) { g_store = store; }

int diskette_count(int drive) {
  return drive_is_diskette(drive) ? static_cast<int>(detail::drives()[drive - 1].slots.size()) : 0;
}

int diskette_in(int drive) {
  if (!drive_is_diskette(drive)) return 0;
  detail::sync_medium(drive);
  return detail::drives()[drive - 1].slot;
}

std::string diskette_name(int drive, int slot) {
  if (slot < 0 || slot >= diskette_count(drive)) return {};
  const std::string& path = detail::drives()[drive - 1].slots[static_cast<std::size_t>(slot)].path;
  return path.empty() ? std::string{} : fs::path(path).filename().string();
}

int change_diskette(int drive, int slot) {
  if (!drive_is_diskette(drive)) return detail::fail(kInvalidDrive);
  int n = diskette_count(drive);
  if (slot < -1 || slot >= n) return detail::fail(kInvalidParameter);
  if (slot == -1) slot = (diskette_in(drive) + 1) % n;
  if (g_store && g_store->set) g_store->set(drive, slot);
  apply_slot(drive, slot);
  return kOk;
}

namespace detail {

void sync_medium(int drive) {
  if (!drive_exists(drive)) return;
  Drive& d = drives()[drive - 1];
  if (!d.diskette || !g_store || !g_store->get) return;
  int s = g_store->get(drive);
  if (s >= 0 && s < static_cast<int>(d.slots.size())) apply_slot(drive, s);
}

void medium_replaced(int drive) {
  Drive& d = drives()[drive - 1];
  d.changed = true;
  // The new diskette's directories are not the old one's: the drive starts at its root.
  state().cwd[static_cast<std::size_t>(drive - 1)].clear();
  forget_volume(drive);
  forget_known_dirs();
}

ChildCopy::ChildCopy() : state_(state()), last_error_(g_last_error) {
  for (std::size_t i = 0; i < 26; ++i) {
    slot_[i] = drives()[i].slot;
    changed_[i] = drives()[i].changed;
  }
  for (char** e = environ; *e; ++e) environment_.emplace_back(*e);
  dta_ = get_dta();
  std::copy_n(dta_, kDtaBytes, dta_bytes_.begin());
  set_dta(nullptr);
  std::copy_n(get_dta(), kDtaBytes, default_dta_bytes_.begin());
  std::fill_n(get_dta(), kDtaBytes, std::uint8_t{0}); // as a new program's is
}

ChildCopy::~ChildCopy() {
  // The environment as it was: what the program set goes, what it changed or
  // removed comes back. setenv keeps no pointer to ours.
  std::vector<std::string_view> names;
  names.reserve(environment_.size());
  for (const std::string& e : environment_) {
    std::size_t eq = e.find('=');
    if (eq == std::string::npos) continue;
    names.push_back(std::string_view(e).substr(0, eq));
    std::string name = e.substr(0, eq);
    const char* now = std::getenv(name.c_str());
    if (!now || e.compare(eq + 1, std::string::npos, now) != 0) ::setenv(name.c_str(), e.c_str() + eq + 1, 1);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> added;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (!std::binary_search(names.begin(), names.end(), name)) added.emplace_back(name);
  }
  for (const std::string& name : added) ::unsetenv(name.c_str());

  // A diskette the program put in: in a session every program sees it (and
  // this one forgets its directory there, as it would on its next look after
  // a child); else the change was the child's alone.
  std::array<bool, 26> moved{};
  for (std::size_t i = 0; i < 26; ++i) {
    Drive& d = drives()[i];
    if (!d.diskette || d.slot == slot_[i]) continue;
    const int drive = static_cast<int>(i) + 1;
    if (g_store && g_store->get && g_store->get(drive) == d.slot) {
      moved[i] = true;
      d.changed = true;
    } else {
      apply_slot(drive, slot_[i]);
      d.changed = changed_[i];
    }
  }
  state() = state_;
  for (std::size_t i = 0; i < 26; ++i)
    if (moved[i]) state().cwd[i].clear();
  g_last_error = last_error_;
  set_dta(nullptr);
  std::copy(default_dta_bytes_.begin(), default_dta_bytes_.end(), get_dta());
  std::copy(dta_bytes_.begin(), dta_bytes_.end(), dta_);
  set_dta(dta_);
}

} // namespace detail

int get_default_drive() { return detail::state().default_drive; }

int set_default_drive(int drive) {
  if (drive_exists(drive)) detail::state().default_drive = drive;
  return 26;
}

namespace {
// The host's PATH is the host's: DOS's own PATH is kept in QX_PATH.
std::string host_variable(std::string_view name) {
  return upper(name) == "PATH" ? std::string("QX_PATH") : std::string(name);
}

// What SET sets is kept apart from the host's environment, as QX_SET_NAME
// (empty for a variable DOS removed), so that nothing set in DOS changes how
// a host program is loaded; DOS programs started inherit it and read it back.
constexpr std::string_view kSetPrefix = "QX_SET_";

std::string set_key(std::string_view name) { return std::string(kSetPrefix) + std::string(name); }

// With the installation's Z:, what the user leaves unset defaults to it, as
// DOS environments with a Z: of commands have it.
std::optional<std::string> default_value(std::string_view key) {
  if (!drive_read_only(26)) return std::nullopt;
  if (key == "COMSPEC") return std::string("Z:\\COMMAND.COM");
  if (key == "QX_PATH") return std::string("Z:\\");
  return std::nullopt;
}
} // namespace

std::optional<std::string> get_env(std::string_view name) {
  std::string key = host_variable(name);
  if (key != "QX_PATH") {
    if (const char* v = std::getenv(set_key(name).c_str())) {
      if (!*v) return std::nullopt;
      return std::string(v);
    }
  }
  const char* v = std::getenv(key.c_str());
  if (!v) return default_value(key);
  return std::string(v);
}

void set_env(std::string_view name, std::string_view value) {
  std::string key = host_variable(name);
  if (key == "QX_PATH") {
    // An empty PATH is kept as one: "PATH ;" leaves no path, not the default.
    ::setenv(key.c_str(), std::string(value).c_str(), 1);
    return;
  }
  ::setenv(set_key(name).c_str(), std::string(value).c_str(), 1);
}

std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> out;
  if (!std::getenv("COMSPEC") && !std::getenv(set_key("COMSPEC").c_str()))
    if (auto comspec = default_value("COMSPEC")) out.emplace_back("COMSPEC", *comspec);
  auto split = [](std::string_view entry) {
    std::size_t eq = entry.find('=');
    return std::pair<std::string_view, std::string_view>(entry.substr(0, eq),
                                                         eq == std::string_view::npos ? std::string_view{} : entry.substr(eq + 1));
  };
  // The host's variables as DOS sees them (its own, and the host's PATH, left out)...
  for (char** e = environ; *e; ++e) {
    auto [name, value] = split(*e);
    if (name.starts_with("QX_") || name == "PATH") continue;
    if (const char* v = std::getenv(set_key(name).c_str())) {
      if (*v) out.emplace_back(std::string(name), std::string(v));
    } else {
      out.emplace_back(std::string(name), std::string(value));
    }
  }
  // ...then what DOS set that the host has not.
  for (char** e = environ; *e; ++e) {
    auto [name, value] = split(*e);
    if (!name.starts_with(kSetPrefix) || value.empty()) continue;
    std::string dos_name(name.substr(kSetPrefix.size()));
    if (!std::getenv(dos_name.c_str())) out.emplace_back(dos_name, std::string(value));
  }
  return out;
}

} // namespace qx::dos
