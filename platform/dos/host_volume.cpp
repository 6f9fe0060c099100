// The host-directory volume: a hard disk, or a diskette kept as a directory
// (its format's capacity, clusters and root-directory limit kept by the
// calls it is made of).
#include <memory>

#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos::detail {

namespace {

class HostVolume : public Volume {
 public:
  explicit HostVolume(int drive) : drive_(drive) {}

  int ready() override {
    HostDir root;
    return open_root(drive_, root);
  }
  int search(const DosPath& dir, std::unique_ptr<DirCursor>& out) override { return host_search(dir, out); }
  int list(const DosPath& dir, std::vector<DirEntry>& out) override { return host_list(dir, out); }
  int stat(const DosPath& path, DirEntry& out) override { return host_stat(path, out); }
  int id(const DosPath& path, FileId& out) override { return host_id(path, out); }
  int check_dir(const DosPath& dir) override { return host_check_dir(dir); }
  int open(const DosPath& path, std::unique_ptr<OpenFile>& out) override { return host_open(path, out); }
  int create(const DosPath& path, std::unique_ptr<OpenFile>& out) override { return host_create(path, out); }
  int remove(const DosPath& path) override { return host_remove(path); }
  int rename(const DosPath& from, const DosPath& to) override { return host_rename(from, to); }
  int make_dir(const DosPath& path) override { return host_make_dir(path); }
  int remove_dir(const DosPath& path) override { return host_remove_dir(path); }
  int set_attributes(const DosPath& path, unsigned attr) override { return host_set_attributes(path, attr); }
  int free_space(DiskFree& out) override { return host_free_space(drive_, out); }
  int usage(DiskUsage& out) override { return host_usage(drive_, out); }

  std::uint32_t serial() override {
    // FNV-1a of the letter and the host root: stable for a drive, distinct between drives.
    std::uint32_t h = 2166136261u;
    auto mix = [&](unsigned char c) {
      h ^= c;
      h *= 16777619u;
    };
    mix(static_cast<unsigned char>('A' + drive_ - 1));
    for (unsigned char c : drives()[static_cast<std::size_t>(drive_ - 1)].root) mix(c);
    return h;
  }
  int label(std::string& out) override {
    out.clear(); // a host directory keeps no label
    return ready();
  }
  // The archive bit is derived from the host file, a label has nowhere to go.
  MediumCaps caps() override {
    MediumCaps c;
    c.removable = drives()[static_cast<std::size_t>(drive_ - 1)].diskette;
    return c;
  }
  std::string shown(const DosPath& path) override {
    Resolved r;
    if (resolve(path, r) || !r.exists) return {};
    return shown_path(r.parent, r.name);
  }

 private:
  int drive_;
};

} // namespace

std::shared_ptr<Volume> make_host_volume(int drive) { return std::make_shared<HostVolume>(drive); }

} // namespace qx::dos::detail
