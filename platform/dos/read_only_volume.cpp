// A volume nothing may change: the installation's Z:, whose files are the
// programs themselves. Reads pass through; every change is refused before it
// reaches the medium, as a write-protected disk refuses it.
#include <memory>
#include <utility>

#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos::detail {

namespace {

class ReadOnlyVolume : public VolumeOver {
 public:
  explicit ReadOnlyVolume(std::shared_ptr<Volume> inner) : inner_(std::move(inner)) {}

  int create(const DosPath&, std::unique_ptr<OpenFile>&) override { return refuse(); }
  int remove(const DosPath&) override { return refuse(); }
  int rename(const DosPath&, const DosPath&) override { return refuse(); }
  int make_dir(const DosPath&) override { return refuse(); }
  int remove_dir(const DosPath&) override { return refuse(); }
  int set_attributes(const DosPath&, unsigned) override { return refuse(); }
  int set_label(std::string_view) override { return refuse(); }
  int repair(const DiskCheck&, bool, DiskRepair& out) override {
    out = DiskRepair{};
    return refuse();
  }
  int erase() override { return refuse(); }
  int check_format(const DisketteFormat&, const FormatRequest&) override { return refuse(); }
  int format(const DisketteFormat&, const FormatRequest&) override { return refuse(); }
  int write_diskette(const DisketteCopy&, std::span<const std::uint8_t>, bool, bool) override { return refuse(); }
  int write_sectors(std::uint64_t, std::span<const std::uint8_t>) override { return refuse(); }

  // No room: nothing can be written here, and a room check must not think otherwise.
  int free_space(DiskFree& out) override {
    if (int e = inner_->free_space(out)) return e;
    out.avail_clusters = 0;
    return kOk;
  }
  MediumCaps caps() override {
    MediumCaps c = inner_->caps();
    c.read_only = true;
    return c;
  }

 protected:
  std::shared_ptr<Volume> target() override { return inner_; }

 private:
  // The medium must be there for DOS to find it write-protected.
  int refuse() {
    if (int e = inner_->ready()) return e;
    return kWriteProtected;
  }
  std::shared_ptr<Volume> inner_;
};

} // namespace

std::shared_ptr<Volume> make_read_only_volume(std::shared_ptr<Volume> inner) {
  return std::make_shared<ReadOnlyVolume>(std::move(inner));
}

} // namespace qx::dos::detail
