// DOS paths: a typed path parsed against the program's state into the
// canonical path of its drive, which never climbs above the drive's root.
#include <cctype>

#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos {

namespace detail {

std::string to_text(const DosPath& p) {
  std::string out;
  out += static_cast<char>('A' + p.drive - 1);
  out += ":\\";
  for (std::size_t i = 0; i < p.parts.size(); ++i) {
    if (i) out += '\\';
    out += p.parts[i];
  }
  return out;
}

int parse_path(std::string_view text, DosPath& out, bool allow_wildcards) {
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  DosPath p;
  p.drive = state().default_drive;
  if (t.size() >= 2 && t[1] == ':') {
    if (!std::isalpha(static_cast<unsigned char>(t[0]))) return fail(kInvalidDrive);
    p.drive = std::toupper(static_cast<unsigned char>(t[0])) - 'A' + 1;
    t.remove_prefix(2);
  }
  if (!drive_exists(p.drive)) return fail(kInvalidDrive);
  bool absolute = !t.empty() && (t.front() == '\\' || t.front() == '/');
  if (!absolute) p.parts = state().cwd[static_cast<std::size_t>(p.drive - 1)];
  // Every path a program names comes through here: its components are taken
  // one by one as they are met, without a list of them first.
  for (std::size_t pos = 0; pos <= t.size();) {
    std::size_t end = pos;
    while (end < t.size() && t[end] != '\\' && t[end] != '/') ++end;
    const std::string_view c = t.substr(pos, end - pos);
    const bool last = end >= t.size();
    pos = end + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!p.parts.empty()) p.parts.pop_back();
      continue;
    }
    std::string name = cut_to_83(c, allow_wildcards && last);
    if (name.empty()) return fail(kInvalidPath);
    p.parts.push_back(std::move(name));
  }
  // "C:\" and the parts with a backslash between them.
  std::size_t length = 3;
  for (std::size_t i = 0; i < p.parts.size(); ++i) length += p.parts[i].size() + (i ? 1 : 0);
  if (length > kMaxPath) return fail(kInvalidPath);
  out = std::move(p);
  return kOk;
}

} // namespace detail

int full_path(std::string_view path, std::string& out, bool allow_wildcards) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p, allow_wildcards)) return e;
  out = detail::to_text(p);
  return kOk;
}

int host_path(std::string_view path, std::string& out) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  DirEntry e;
  if (int err = v->stat(p, e)) return detail::fail(err);
  out = v->shown(p);
  return kOk;
}

} // namespace qx::dos
