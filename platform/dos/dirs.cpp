// Current, new and removed directories.

#include <cstring>

#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos {

int current_directory(int drive, std::string& out) {
  if (drive == 0) drive = get_default_drive();
  // Must pass before drive - 1 indexes the cwd table below; drive 0 has already become the default
  // drive.
  if (!drive_exists(drive)) return detail::fail(kInvalidDrive);
  if (int e = drive_status(drive)) return detail::fail(e);
  out = detail::to_text({drive, detail::state().cwd[static_cast<std::size_t>(drive - 1)], {}});
  return kOk;
}

int get_current_directory(int drive, std::span<char> out) {
  std::string text;
  if (int e = current_directory(drive, text)) return e;
  // The closing NUL counts: a text of 6 characters needs a buffer of 7. On failure nothing is
  // written to the buffer.
  if (text.size() + 1 > out.size()) return detail::fail(kInvalidPath);
  std::memcpy(out.data(), text.c_str(), text.size() + 1);
  return kOk;
}

int change_directory(std::string_view path) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  if (detail::to_text(p).size() > kMaxDirPath) return detail::fail(kInvalidPath);
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->check_dir(p)) return detail::fail(e);
  // Stored only once check_dir has accepted the path, so a failed change keeps the old directory.
  // The default drive is not switched here.
  detail::state().cwd[static_cast<std::size_t>(p.drive - 1)] = p.parts;
  return kOk;
}

int make_directory(std::string_view path) { return make_directory(path, {}); }

int make_directory(std::string_view path, std::string_view long_name) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  p.long_name = long_name;
  // No parts means the root, which gets kAccessDenied; an overlong path gets kInvalidPath.
  if (p.parts.empty() || detail::to_text(p).size() > kMaxDirPath)
    return detail::fail(p.parts.empty() ? kAccessDenied : kInvalidPath);
  if (!device_of(p.parts.back()).empty()) return detail::fail(kAccessDenied); // a device, never a directory
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->make_dir(p)) return detail::fail(e);
  return kOk;
}

int remove_directory(std::string_view path) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  // Without this the root's empty parts would match any cwd below and give kRemoveCurrentDir
  // instead.
  if (p.parts.empty()) return detail::fail(kAccessDenied);
  const auto& cwd = detail::state().cwd[static_cast<std::size_t>(p.drive - 1)];
  // Refuses the drive's current directory and its parents: with cwd A\B\C, both A\B and A\B\C
  // match, while A\B\C\D goes on to the volume. The size test comes first because std::equal reads
  // as many parts from cwd as the path has.
  if (cwd.size() >= p.parts.size() && std::equal(p.parts.begin(), p.parts.end(), cwd.begin()))
    return detail::fail(kRemoveCurrentDir);
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->remove_dir(p)) return detail::fail(e);
  return kOk;
}

} // namespace qx::dos
