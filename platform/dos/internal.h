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

struct Drive {
  bool present = false;
  std::string root;                     // absolute host directory
  const DisketteFormat* format = nullptr;
};

// The state a program keeps, as DOS keeps it: the default drive and the
// current directory of every drive, as DOS name components.
struct State {
  int default_drive = 3;
  std::array<std::vector<std::string>, 26> cwd;
};

std::array<Drive, 26>& drives();
State& state();
// Writes the state as handed down to a child ("C;A=\;C=\UTIL").
std::string encode_state();

// Fails with the error code (and sets last_error); for return paths.
int fail(int code);

// ---------------------------------------------------------------- names
bool valid_name_char(unsigned char c);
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

// One entry of a host directory, as DOS sees it.
struct Entry {
  std::string host;                     // host name
  std::string dos;                      // DOS name
  bool is_dir = false;
  bool hidden = false;
};

// A host directory's entries with their DOS names, sorted by DOS name.
struct Listing {
  struct timespec mtime {};
  ino_t ino = 0;
  bool own_change = false;              // changed by this program since mtime was read
  std::vector<Entry> entries;
  std::unordered_map<std::string, std::size_t> by_dos;
  void index();
};

// The listing of a host directory, read again only when the directory changed.
// nullptr when it cannot be read.
std::shared_ptr<Listing> listing(const std::string& host_dir, int drive);
// The same, for a directory whose status the caller has just read.
std::shared_ptr<Listing> listing(const std::string& host_dir, int drive, const struct stat& st);
// Tells the cache what this program changed, so that it need not read again.
void note_added(const std::string& host_dir, const std::string& name, bool is_dir);
void note_removed(const std::string& host_dir, const std::string& host_name);
void note_touched(const std::string& host_dir);
void forget_listings();

// Where a DOS path lies on the host.
struct Resolved {
  std::string host;          // host path of the entry (parent + name for a new one)
  std::string parent;        // host path of its directory
  std::string name;          // host name (the DOS name for one that does not exist)
  bool exists = false;
  bool is_dir = false;
  struct stat parent_st {};  // status of the parent directory, read while resolving
};
// Resolves every component; the last one may be missing (exists = false).
// kNotReady, kInvalidDrive, kPathNotFound.
int resolve(const DosPath& p, Resolved& out);
// The host directory of a DOS directory path that must exist.
int resolve_dir(const DosPath& p, std::string& host_dir);

// Whether DOS may write a host file or directory.
bool writable(const struct stat& st, const std::string& host_path);
// Attribute byte of a host entry, from its status.
std::uint8_t attributes_of(const struct stat& st, const std::string& host_path, bool hidden);
// Whether a host path lies inside the drive's root (symbolic links followed).
bool inside_drive(const std::string& host_path, int drive);

// Clusters a diskette's files and directories occupy, root directory excluded.
std::uint64_t diskette_used_clusters(int drive);
std::uint64_t cluster_bytes(int drive);
// What one more directory entry in parent_host costs on a diskette: the
// clusters the parent grows by; kCannotMake when the root directory is full.
int diskette_entry_cost(int drive, const std::string& parent_host, std::uint64_t& extra_clusters);
// Entries the root directory of a diskette holds.
std::size_t root_entry_limit(const DisketteFormat& f);

} // namespace qx::dos::detail
