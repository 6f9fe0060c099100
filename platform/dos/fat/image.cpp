// The image engine: boot sector, FAT, directories and the file operations.
//
// The FAT is held in memory as copy 1's bytes and written back whole to every
// copy when it changed, so the copies stay equal. Directories are read whole
// (a directory has at most 65,536 entries) and written back one entry at a time.
#include <algorithm>
#include <cstdio>
#include <array>
#include <cstring>
#include <list>

#include "platform/dos/fat/engine.h"

namespace qx::dos::fat {

// Walks the directories a path names. Every component but the last must be a
// directory; last_name gets the last one when want_parent is set (the entry
// itself need not exist then).
Error Image::State::walk(std::string_view path, bool want_parent, Found& out, Name11* last_name, bool look) const {
  const State& s = *this;
  std::vector<std::string_view> parts;
  if (!split(path, parts)) return Error::invalid_name;
  std::string_view last;
  if (want_parent) {
    if (parts.empty()) return Error::invalid_name;
    last = parts.back();
    parts.pop_back();
    if (last == "." || last == "..") return Error::invalid_name;
    if (!to_name11(last, *last_name, true)) return Error::invalid_name;
  }
  // The directories from the root down; ".." leaves one, never the root.
  std::vector<std::uint32_t> stack{0};
  // The directories on the way are looked at as held; only the last is copied out.
  const Dir* d = nullptr;
  if (Error e = s.peek_dir(0, d); e != Error::ok) return e;
  std::optional<std::size_t> slot;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::string_view p = parts[k];
    bool final = !want_parent && k + 1 == parts.size();
    Error missing = final ? Error::file_not_found : Error::path_not_found;
    if (p == "." || p == "..") {
      if (p == ".." && stack.size() > 1) stack.pop_back();
      std::uint32_t here = stack.back();
      slot.reset();
      if (!final || here == 0) {
        if (Error e = s.peek_dir(here, d); e != Error::ok) return e;
        continue;
      }
      // The last component names a sub-directory by "." or "..": its entry
      // is in the directory above it.
      stack.pop_back();
      if (Error e = s.peek_dir(stack.back(), d); e != Error::ok) return e;
      for (std::size_t i = 0; i < d->slots() && d->slot(i)[0] != 0; ++i) {
        const std::uint8_t* e = d->slot(i);
        if (e[0] == kDeleted || is_long(e) || !(e[11] & kDirectory) || e[0] == '.') continue;
        if (get16(e + 26) == here) {
          slot = i;
          break;
        }
      }
      if (!slot) return Error::invalid_medium;
      break;
    }
    Name11 n;
    if (!to_name11(p, n, false)) return Error::invalid_name;
    slot = s.find_short(*d, n);
    if (!slot) return missing;
    const std::uint8_t* e = d->slot(*slot);
    if (final) break;
    if (!(e[11] & kDirectory)) return Error::path_not_found;
    std::uint32_t c = get16(e + 26);
    // A sub-directory can be neither the root nor one of the directories above it.
    if (c == 0 || std::find(stack.begin(), stack.end(), c) != stack.end()) return Error::invalid_medium;
    stack.push_back(c);
    if (Error err = s.peek_dir(c, d); err != Error::ok) return err;
    slot.reset();
  }
  if (look) out.held = d;
  else out.dir = *d;
  out.slot = slot;
  out.ancestors = std::move(stack);
  return Error::ok;
}

Image::Image(std::unique_ptr<State> state) : s_(std::move(state)) {}
Image::~Image() = default;

const Geometry& Image::geometry() const { return s_->g; }
Device& Image::device() { return *s_->dev; }

Error Image::open(const std::filesystem::path& path, bool writable, std::unique_ptr<Image>& out, std::string* why) {
  Error err = Error::ok;
  std::unique_ptr<Device> dev = open_file(path, writable, err);
  if (!dev) return err;
  return open(std::move(dev), out, why);
}

Error Image::open(std::unique_ptr<Device> device, std::unique_ptr<Image>& out, std::string* why) {
  out.reset();
  auto refuse = [&](const char* text) {
    if (why) *why = text;
    return Error::invalid_medium;
  };
  if (!device) return refuse("no device");
  std::array<std::uint8_t, 512> boot {};
  if (device->size() < boot.size()) return refuse("shorter than a boot sector");
  if (!device->read(0, boot)) return device->failure();
  Geometry g;
  std::string reason;
  if (!parse_boot(boot, g, reason)) return refuse(reason.c_str());
  auto s = std::make_unique<State>();
  s->dev = std::move(device);
  s->g = g;
  s->fat_offset = std::uint64_t(g.reserved_sectors) * g.bytes_per_sector;
  s->fat_bytes = g.sectors_per_fat * g.bytes_per_sector;
  s->root_offset = s->fat_offset + std::uint64_t(g.fat_count) * s->fat_bytes;
  std::uint64_t root_sectors = (std::uint64_t(g.root_entries) * kSlot + g.bytes_per_sector - 1) / g.bytes_per_sector;
  s->data_offset = s->root_offset + root_sectors * g.bytes_per_sector;
  if (s->dev->size() < s->data_offset) return refuse("shorter than its FATs and root directory");
  if (Error e = s->load_fat(); e != Error::ok) return e;
  s->held.assign(std::size_t(g.clusters) + 2, 0);
  out.reset(new Image(std::move(s)));
  return Error::ok;
}

Figures Image::figures() const {
  Figures f;
  f.total_clusters = s_->g.clusters;
  f.free_clusters = s_->free_count();
  f.cluster_bytes = s_->g.cluster_bytes();
  f.bytes_per_sector = s_->g.bytes_per_sector;
  return f;
}

std::string Image::label() const {
  Dir d;
  if (s_->load_dir(0, d) != Error::ok) return {};
  for (std::size_t i = 0; i < d.slots() && d.slot(i)[0] != 0; ++i) {
    const std::uint8_t* e = d.slot(i);
    if (e[0] != kDeleted && !is_long(e) && (e[11] & kVolume)) return display_name(e);
  }
  return {};
}

std::uint32_t Image::serial() const { return s_->g.extended ? s_->g.serial : 0; }

Error Image::list(std::string_view dir, std::vector<Entry>& out) {
  out.clear();
  Found f;
  if (Error e = s_->walk(dir, false, f, nullptr); e != Error::ok) return e == Error::file_not_found ? Error::path_not_found : e;
  Dir d;
  if (f.slot) {
    const std::uint8_t* e = f.dir.slot(*f.slot);
    if (!(e[11] & kDirectory)) return Error::path_not_found;
    std::uint32_t c = get16(e + 26);
    if (c == 0 || std::find(f.ancestors.begin(), f.ancestors.end(), c) != f.ancestors.end())
      return Error::invalid_medium;
    if (Error err = s_->load_dir(c, d); err != Error::ok) return err;
  } else {
    d = std::move(f.dir);
  }
  for (std::size_t i = 0; i < d.slots(); ++i) {
    const std::uint8_t* e = d.slot(i);
    if (e[0] == 0) break;
    if (e[0] == kDeleted || is_long(e)) continue;
    out.push_back(entry_of(d, i));
  }
  return Error::ok;
}

Error Image::names(std::string_view dir, Names& out) {
  out = Names{};
  Found f;
  if (Error e = s_->walk(dir, false, f, nullptr, true); e != Error::ok) return e == Error::file_not_found ? Error::path_not_found : e;
  std::uint32_t c = 0;
  if (f.slot) {
    const std::uint8_t* e = f.at().slot(*f.slot);
    if (!(e[11] & kDirectory)) return Error::path_not_found;
    c = get16(e + 26);
    if (c == 0 || std::find(f.ancestors.begin(), f.ancestors.end(), c) != f.ancestors.end())
      return Error::invalid_medium;
  }
  out.s_ = s_.get();
  out.dir_ = c;
  return Error::ok;
}

namespace {

// The directory a lookup of names looks in, and the slot of the first entry that shows name.
std::optional<std::size_t> shown_at(const Image::State* s, std::uint32_t dir, std::string_view name, const Dir*& d) {
  if (!s || s->peek_dir(dir, d) != Error::ok) return std::nullopt;
  const NameIndex* x = s->index_of(*d);
  if (!x) return std::nullopt;
  auto h = x->by_shown.find(folded(name));
  if (h == x->by_shown.end()) return std::nullopt;
  return h->second.first;
}

} // namespace

std::optional<std::string> Image::Names::find(std::string_view name) const {
  const Dir* d = nullptr;
  std::optional<std::size_t> at = shown_at(s_, dir_, name, d);
  if (!at) return std::nullopt;
  return display_name(d->slot(*at));
}

unsigned Image::Names::first_free(const std::function<std::string(unsigned)>& name_of, unsigned limit) const {
  const Dir* d = nullptr;
  NameIndex* x = s_ && s_->peek_dir(dir_, d) == Error::ok ? s_->index_of(*d) : nullptr;
  if (!x) return 1;
  unsigned& below = x->taken_below[folded(name_of(1))];
  unsigned n = std::max(below, 1u);
  while (n < limit && x->by_shown.count(folded(name_of(n)))) ++n;
  below = std::max(below, std::min(n, limit));
  return std::min(n, limit);
}

std::optional<Entry> Image::Names::entry(std::string_view name) const {
  const Dir* d = nullptr;
  std::optional<std::size_t> at = shown_at(s_, dir_, name, d);
  if (!at) return std::nullopt;
  return entry_of(*d, *at);
}

Error Image::stat(std::string_view path, Entry& out) {
  Found f;
  if (Error e = s_->walk(path, false, f, nullptr, true); e != Error::ok) return e;
  if (!f.slot) {
    out = Entry{};
    out.name.assign(1, '\\');
    out.attr = kDirectory;
    return Error::ok;
  }
  out = entry_of(f.at(), *f.slot);
  return Error::ok;
}

// ---------------------------------------------------------------- reading

struct Reader::Impl {
  Image::State* s = nullptr;
  struct Run {
    std::uint32_t first = 0, count = 0;
  };
  std::vector<Run> runs; // the chain as runs of neighbouring clusters, as far as the size reaches
  std::uint32_t size = 0;
  std::uint64_t pos = 0;
  std::size_t run = 0;
  std::uint64_t run_start = 0; // the byte of the file where runs[run] begins
};

Reader::Reader(std::unique_ptr<Impl> p) : p_(std::move(p)) {}
Reader::~Reader() = default;
std::uint32_t Reader::size() const { return p_->size; }
std::uint64_t Reader::tell() const { return p_->pos; }

void Reader::seek(std::uint64_t pos) {
  Impl& r = *p_;
  // Back to the run that holds it; forward, read() walks on from here.
  if (pos < r.run_start) {
    r.run = 0;
    r.run_start = 0;
  }
  r.pos = pos;
}

Error Reader::read(std::span<std::uint8_t> out, std::size_t& got) {
  Impl& r = *p_;
  got = 0;
  const std::uint64_t cb = r.s->g.cluster_bytes();
  while (got < out.size() && r.pos < r.size) {
    while (r.pos >= r.run_start + std::uint64_t(r.runs[r.run].count) * cb) {
      r.run_start += std::uint64_t(r.runs[r.run].count) * cb;
      ++r.run;
    }
    const Impl::Run& run = r.runs[r.run];
    std::uint64_t off = r.pos - r.run_start;
    std::uint64_t len = std::min<std::uint64_t>({out.size() - got, r.size - r.pos, std::uint64_t(run.count) * cb - off});
    if (!r.s->dev->read(r.s->cluster_offset(run.first) + off, out.subspan(got, static_cast<std::size_t>(len))))
      return r.s->dev->failure();
    got += static_cast<std::size_t>(len);
    r.pos += len;
  }
  return Error::ok;
}

Error Image::open_read(std::string_view path, std::unique_ptr<Reader>& out) {
  out.reset();
  State& s = *s_;
  Found f;
  if (Error e = s.walk(path, false, f, nullptr); e != Error::ok) return e;
  if (!f.slot) return Error::access_denied;
  const std::uint8_t* e = f.dir.slot(*f.slot);
  if (e[11] & (kDirectory | kVolume)) return Error::access_denied;
  auto r = std::make_unique<Reader::Impl>();
  r->s = &s;
  r->size = get32(e + 28);
  if (r->size != 0) {
    std::vector<std::uint32_t> c;
    if (Error err = s.chain(get16(e + 26), c); err != Error::ok) return err;
    std::uint64_t cb = s.g.cluster_bytes();
    // The chain must hold the size; a longer one is only wasted clusters.
    if (c.size() * cb < r->size) return Error::invalid_medium;
    std::size_t used = static_cast<std::size_t>((r->size + cb - 1) / cb);
    for (std::size_t i = 0; i < used; ++i) {
      if (!r->runs.empty() && r->runs.back().first + r->runs.back().count == c[i]) ++r->runs.back().count;
      else r->runs.push_back({c[i], 1});
    }
  }
  out.reset(new Reader(std::move(r)));
  return Error::ok;
}

Error Image::read_file(std::string_view path, std::vector<std::uint8_t>& out) {
  out.clear();
  std::unique_ptr<Reader> r;
  if (Error e = open_read(path, r); e != Error::ok) return e;
  out.resize(r->size());
  std::size_t got = 0;
  if (Error e = r->read(out, got); e != Error::ok || got != out.size()) {
    out.clear();
    return e != Error::ok ? e : Error::read_fault;
  }
  return Error::ok;
}

// ---------------------------------------------------------------- writing

struct Writer::Impl {
  Image::State* s = nullptr;
  std::list<Pending>::iterator pending;
  Name11 name{};
  std::uint32_t dir = 0;        // the directory's first cluster, 0 for the root
  bool replace = false;
  bool take_old = false;               // may take the old file's clusters when out of free ones
  std::uint8_t attr = kArchive;
  std::optional<Stamp> stamp;
  std::vector<std::uint8_t> longs; // the long-name entries to write before the entry
  std::string long_name;
  bool set_long = false;           // a long name was given: a replaced file's own goes
  std::uint32_t old_clusters = 0; // of the file it replaces, when it was created

  std::vector<std::uint32_t> clusters; // taken, in order; the FAT learns them at commit
  std::uint64_t size = 0;
  std::uint64_t written = 0;           // bytes on the device, whole clusters
  std::vector<std::uint8_t> held_back; // what follows them
  Error failed = Error::ok;
  bool done = false;
  bool gave_up = false;                // the old file's clusters were given to this one
  // A replacement that needs the old file's clusters is kept here, off the
  // medium, until it is whole: only then is the old file given up for it.
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> spool;

  std::uint32_t cb() const { return s->g.cluster_bytes(); }
  std::size_t hold_limit() const { return std::max<std::size_t>(64 * 1024, cb()); }

  // Lets go of everything taken; the FAT never knew of it.
  void release() {
    if (done) return;
    for (std::uint32_t c : clusters) s->unhold(c);
    clusters.clear();
    held_back.clear();
    spool.reset();
    s->pending.erase(pending);
    done = true;
  }

  Error fail(Error e) {
    failed = e;
    release();
    return e;
  }

  // The slot of the name in the directory it writes to, as held now (other
  // operations may have changed it since the create); d is the directory
  // held, changed in place by the writes that follow.
  Error find(Dir*& d, std::optional<std::size_t>& slot) {
    slot.reset();
    if (Error e = s->held_dir(dir, d); e != Error::ok) return e;
    slot = s->find_short(*d, name);
    return Error::ok;
  }

  Stamp entry_stamp() const { return stamp ? *stamp : stamp_now(); }

  // The entry goes out with its long name: into the free slots found for it
  // (fresh), or over the old one, whose long name goes when a new one was
  // given. Where the new long name does not fit before the old entry, fresh
  // slots were found for it too: the file is written there first and its old
  // entry goes after, so a cut leaves it twice, never lost.
  Error write_entry(Dir& d, std::optional<std::size_t> fresh, std::optional<std::size_t> old,
                    const std::uint8_t* entry) {
    if (fresh) {
      if (Error e = s->write_named(d, *fresh, longs, entry); e != Error::ok) return e;
      if (!old) return Error::ok;
      if (Error e = s->barrier(); e != Error::ok) return e;
      return s->erase(d, *old);
    }
    if (!set_long) {
      std::memcpy(d.slot(*old), entry, kSlot);
      return s->write_slot(d, *old);
    }
    return s->rewrite_named(d, *old, longs, entry);
  }

  // Out of free clusters, a replacement takes the old file's, as DOS counted
  // room: the entry is emptied before the clusters are freed, so a crash
  // between leaves an empty file, never a chain that two files share.
  Error give_up_old() {
    Dir* held = nullptr;
    std::optional<std::size_t> slot;
    if (Error e = find(held, slot); e != Error::ok) return e;
    Dir& d = *held;
    if (!slot) return Error::disk_full;
    const std::uint8_t* e = d.slot(*slot);
    if (e[11] & (kDirectory | kVolume | kReadOnly) || get16(e + 26) == 0) return Error::disk_full;
    std::vector<std::uint32_t> old;
    if (Error err = s->chain(get16(e + 26), old); err != Error::ok) return err;
    fill_entry(d.slot(*slot), name, attr, entry_stamp(), 0, 0);
    if (Error err = s->write_slot(d, *slot); err != Error::ok) return err;
    if (Error err = s->barrier(); err != Error::ok) return err;
    gave_up = true;
    if (Error err = s->free_chain(old); err != Error::ok) {
      s->drop_fat();
      return err;
    }
    return Error::ok;
  }

  bool may_spool() const { return replace && take_old && !gave_up && old_clusters > 0; }

  // From now on the bytes go aside: what was held back first.
  Error start_spool() {
    spool.reset(std::tmpfile());
    if (!spool) return Error::write_fault;
    if (!held_back.empty() && std::fwrite(held_back.data(), 1, held_back.size(), spool.get()) != held_back.size())
      return Error::write_fault;
    held_back.clear();
    return Error::ok;
  }

  // The file is whole: the old one is given up and the bytes set aside go
  // onto the clusters it freed.
  Error unspool() {
    if (!spool) return Error::ok;
    if (Error e = give_up_old(); e != Error::ok) return e;
    if (Error e = grow(size); e != Error::ok) return e;
    if (std::fflush(spool.get()) != 0 || std::fseek(spool.get(), 0, SEEK_SET) != 0) return Error::write_fault;
    std::vector<std::uint8_t> chunk(std::max<std::size_t>(hold_limit() / cb(), 1) * cb());
    for (;;) {
      std::size_t n = std::fread(chunk.data(), 1, chunk.size(), spool.get());
      if (n == 0) break;
      held_back.insert(held_back.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      if (Error e = flush(false); e != Error::ok) return e;
    }
    if (std::ferror(spool.get())) return Error::read_fault;
    spool.reset();
    return Error::ok;
  }

  // Takes clusters until the file's bytes fit in them.
  Error grow(std::uint64_t to) {
    std::uint64_t need = (to + cb() - 1) / cb();
    if (need <= clusters.size()) return Error::ok;
    auto more = static_cast<std::uint32_t>(need - clusters.size());
    std::vector<std::uint32_t> fresh;
    Error e = s->pick(more, fresh);
    if (e != Error::ok) return e;
    for (std::uint32_t c : fresh) s->hold(c);
    clusters.insert(clusters.end(), fresh.begin(), fresh.end());
    return Error::ok;
  }

  // Writes bytes over the clusters from index `from` on, whole clusters;
  // neighbouring clusters go in one write.
  Error put(std::size_t from, std::span<const std::uint8_t> data) {
    std::size_t n = data.size() / cb(), i = 0;
    while (i < n) {
      std::size_t j = i + 1;
      while (j < n && clusters[from + j] == clusters[from + j - 1] + 1) ++j;
      auto bytes = data.subspan(i * cb(), (j - i) * cb());
      if (!s->dev->write(s->cluster_offset(clusters[from + i]), bytes)) return Error::write_fault;
      i = j;
    }
    return Error::ok;
  }

  // The whole clusters held back go out; at the end the last, padded with zeros.
  Error flush(bool last) {
    if (last && held_back.size() % cb() != 0) held_back.resize((held_back.size() / cb() + 1) * cb(), 0);
    std::size_t whole = held_back.size() / cb() * cb();
    if (whole == 0) return Error::ok;
    if (Error e = put(static_cast<std::size_t>(written / cb()), std::span(held_back).first(whole)); e != Error::ok)
      return e;
    held_back.erase(held_back.begin(), held_back.begin() + static_cast<std::ptrdiff_t>(whole));
    written += whole;
    return Error::ok;
  }
};

Writer::Writer(std::unique_ptr<Impl> p) : p_(std::move(p)) {}
Writer::~Writer() { abandon(); }
std::uint64_t Writer::size() const { return p_->size; }
void Writer::set_stamp(Stamp s) { p_->stamp = s; }
void Writer::set_attributes(std::uint8_t attr) { p_->attr = attr & (kReadOnly | kHidden | kSystem | kArchive); }
void Writer::abandon() { p_->release(); }

Error Writer::write(std::span<const std::uint8_t> data) {
  Impl& w = *p_;
  if (w.failed != Error::ok) return w.failed;
  if (w.done) return Error::access_denied;
  if (data.empty()) return Error::ok;
  if (data.size() > 0xFFFFFFFFu - w.size) return w.fail(Error::disk_full);
  if (!w.spool) {
    Error e = w.grow(w.size + data.size());
    if (e == Error::disk_full && w.may_spool()) e = w.start_spool();
    if (e != Error::ok) return w.fail(e);
  }
  if (w.spool) {
    // Room is what is free now and what the old file holds.
    std::uint64_t need = (w.size + data.size() + w.cb() - 1) / w.cb();
    if (need > w.clusters.size() + w.s->free_count() + w.old_clusters) return w.fail(Error::disk_full);
    if (std::fwrite(data.data(), 1, data.size(), w.spool.get()) != data.size()) return w.fail(Error::write_fault);
    w.size += data.size();
    return Error::ok;
  }
  w.size += data.size();
  if (w.held_back.size() + data.size() <= w.hold_limit()) {
    w.held_back.insert(w.held_back.end(), data.begin(), data.end());
    return Error::ok;
  }
  // Complete the cluster held back, then whole clusters go straight from the
  // caller's bytes; only the part of a cluster at the end is kept.
  std::size_t top = std::min<std::size_t>((w.cb() - w.held_back.size() % w.cb()) % w.cb(), data.size());
  w.held_back.insert(w.held_back.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(top));
  data = data.subspan(top);
  if (Error e = w.flush(false); e != Error::ok) return w.fail(e);
  if (data.empty()) return Error::ok;
  std::size_t whole = data.size() / w.cb() * w.cb();
  if (Error e = w.put(static_cast<std::size_t>(w.written / w.cb()), data.first(whole)); e != Error::ok)
    return w.fail(e);
  w.written += whole;
  w.held_back.assign(data.begin() + static_cast<std::ptrdiff_t>(whole), data.end());
  return Error::ok;
}

Error Writer::commit() {
  Impl& w = *p_;
  if (w.failed != Error::ok) return w.failed;
  if (w.done) return Error::access_denied;
  Image::State& s = *w.s;
  if (Error e = w.unspool(); e != Error::ok) return w.fail(e);
  if (Error e = w.flush(true); e != Error::ok) return w.fail(e);
  Dir* held = nullptr;
  std::optional<std::size_t> slot;
  if (Error e = w.find(held, slot); e != Error::ok) return w.fail(e);
  Dir& d = *held;
  std::vector<std::uint32_t> old;
  const bool slot_taken = slot.has_value();
  if (slot) {
    // Someone may have made the name meanwhile, or made it read-only.
    const std::uint8_t* e = d.slot(*slot);
    if (e[11] & (kDirectory | kVolume)) return w.fail(Error::access_denied);
    if (!w.gave_up) {
      if (e[11] & kReadOnly) return w.fail(Error::access_denied);
      if (!w.replace) return w.fail(Error::file_exists);
    }
    if (get16(e + 26) != 0)
      if (Error err = s.chain(get16(e + 26), old); err != Error::ok) return w.fail(err);
    if (w.set_long && s.long_name_taken(d, w.long_name, slot)) return w.fail(Error::file_exists);
  } else if (w.set_long && s.long_name_taken(d, w.long_name, std::nullopt)) {
    return w.fail(Error::file_exists);
  }
  // The slots a name needs are found before the FAT takes the chain, so a
  // directory with no room for it leaves nothing behind.
  std::optional<std::size_t> fresh;
  if (!slot || (w.set_long && !s.fits_before(d, *slot, w.longs.size() / kSlot))) {
    std::size_t at = 0;
    if (Error e = s.find_free(d, w.longs.size() / kSlot + 1, at); e != Error::ok) return w.fail(e);
    fresh = at;
  }
  // The chain goes into the FAT only now; until the flush it is still held.
  // A new file needs no flush before its entry: whatever order a power cut
  // leaves, nothing that was there before is touched. An entry rewritten
  // must not point at a chain that is not on the medium yet.
  s.link(w.clusters);
  Error e = s.flush_fat();
  if (e == Error::ok && slot_taken) e = s.barrier();
  if (e != Error::ok) {
    s.drop_fat();
    return w.fail(e);
  }
  std::uint32_t first = w.clusters.empty() ? 0 : w.clusters.front();
  for (std::uint32_t c : w.clusters) s.unhold(c);
  w.clusters.clear();
  std::array<std::uint8_t, kSlot> entry;
  fill_entry(entry.data(), w.name, w.attr, w.entry_stamp(), first, static_cast<std::uint32_t>(w.size));
  if (Error err = w.write_entry(d, fresh, slot, entry.data()); err != Error::ok) return w.fail(err);
  w.release();
  if (!old.empty()) {
    if (Error err = s.barrier(); err != Error::ok) return err;
    if (Error err = s.free_chain(old); err != Error::ok) {
      s.drop_fat();
      return err;
    }
  }
  return Error::ok;
}

Error Image::create(std::string_view path, const WriteOptions& options, std::unique_ptr<Writer>& out) {
  out.reset();
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found f;
  Name11 name;
  if (Error e = s.walk(path, true, f, &name, true); e != Error::ok) return e;
  std::vector<std::uint8_t> longs;
  if (Error e = long_entries(options.long_name, name, longs); e != Error::ok) return e;
  const std::size_t need = longs.size() / kSlot + 1;
  const Dir& d = f.at();
  std::optional<std::size_t> slot = s.find_short(d, name);
  std::vector<std::uint32_t> old;
  if (slot) {
    const std::uint8_t* e = d.slot(*slot);
    if (e[11] & (kDirectory | kVolume) || e[11] & kReadOnly) return Error::access_denied;
    if (!options.replace) return Error::file_exists;
    if (get16(e + 26) != 0)
      if (Error err = s.chain(get16(e + 26), old); err != Error::ok) return err;
  }
  if (s.is_pending(d.cluster, name)) return Error::access_denied;
  // One directory shows no two files by one name.
  if (!options.long_name.empty() && s.long_name_taken(d, options.long_name, slot)) return Error::file_exists;
  const bool moves = slot && !options.long_name.empty() && !s.fits_before(d, *slot, need - 1);
  if ((!slot || moves) && d.cluster == 0) {
    // The root cannot grow: every new name being written needs its free
    // slots, and this one a run of them for its long name and its entry.
    std::size_t free = 0, run = 0, longest = 0;
    for (std::size_t i = 0; i < d.slots(); ++i) {
      bool empty = d.slot(i)[0] == 0 || d.slot(i)[0] == kDeleted;
      free += empty;
      run = empty ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    if (free < s.pending_new_in(0) + need || longest < need) return Error::directory_full;
  }
  auto w = std::make_unique<Writer::Impl>();
  w->s = &s;
  w->name = name;
  w->dir = d.cluster;
  w->replace = options.replace;
  w->take_old = options.take_old_clusters;
  w->attr = options.attr & (kReadOnly | kHidden | kSystem | kArchive);
  w->stamp = options.stamp;
  w->longs = std::move(longs);
  w->long_name = options.long_name;
  w->set_long = !options.long_name.empty();
  w->old_clusters = static_cast<std::uint32_t>(old.size());
  w->pending = s.pending.insert(s.pending.end(), Pending{d.cluster, name, !slot || moves, need});
  out.reset(new Writer(std::move(w)));
  return Error::ok;
}

Error Image::write_file(std::string_view path, std::span<const std::uint8_t> data, const WriteOptions& options) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  if (data.size() > 0xFFFFFFFFu) return Error::disk_full;
  std::unique_ptr<Writer> w;
  if (Error e = create(path, options, w); e != Error::ok) return e;
  // The whole size is known: refuse what cannot fit before a byte is
  // written. The old file's clusters count as free for its replacement.
  std::uint64_t cb = s.g.cluster_bytes();
  std::uint64_t need = (data.size() + cb - 1) / cb;
  if (need > std::uint64_t(s.free_count()) + w->p_->old_clusters) return Error::disk_full;
  if (Error e = w->write(data); e != Error::ok) return e;
  return w->commit();
}

Error Image::remove(std::string_view path) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found f;
  if (Error e = s.walk(path, false, f, nullptr); e != Error::ok) return e;
  if (!f.slot) return Error::access_denied;
  const std::uint8_t* e = f.dir.slot(*f.slot);
  if (e[11] & (kDirectory | kVolume | kReadOnly)) return Error::access_denied;
  std::vector<std::uint32_t> c;
  // An empty file may still hold clusters, written by another system: they go too.
  if (get16(e + 26) != 0)
    if (Error err = s.chain(get16(e + 26), c); err != Error::ok) return err;
  if (Error err = s.erase(f.dir, *f.slot); err != Error::ok) return err;
  if (Error err = s.barrier(); err != Error::ok) return err;
  if (Error err = s.free_chain(c); err != Error::ok) return err;
  return Error::ok;
}

Error Image::rename(std::string_view from, std::string_view to, std::string_view long_name) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found src;
  if (Error e = s.walk(from, false, src, nullptr); e != Error::ok) return e;
  if (!src.slot) return Error::access_denied;
  Found dst;
  Name11 name;
  if (Error e = s.walk(to, true, dst, &name); e != Error::ok) return e == Error::file_not_found ? Error::path_not_found : e;
  std::vector<std::uint8_t> longs;
  if (Error e = long_entries(long_name, name, longs); e != Error::ok) return e;
  const bool set_long = !long_name.empty();
  const std::uint8_t* se = src.dir.slot(*src.slot);
  if (se[11] & kVolume || se[0] == '.') return Error::access_denied;
  bool is_dir = se[11] & kDirectory;
  std::uint32_t moved = get16(se + 26);
  bool same_dir = src.dir.cluster == dst.dir.cluster;
  for (std::size_t i = 0; i < dst.dir.slots() && dst.dir.slot(i)[0] != 0; ++i) {
    const std::uint8_t* e = dst.dir.slot(i);
    if (e[0] == kDeleted || is_long(e) || (e[11] & kVolume) || !same_name(e, name)) continue;
    if (same_dir && i == *src.slot) {
      if (set_long) continue; // the short name it has, a new long name
      return Error::ok;
    }
    return Error::access_denied;
  }
  if (set_long && s.long_name_taken(dst.dir, long_name, same_dir ? src.slot : std::nullopt))
    return Error::access_denied;
  if (is_dir) {
    // Not into itself or anything below it.
    if (dst.dir.cluster == moved ||
        std::find(dst.ancestors.begin(), dst.ancestors.end(), moved) != dst.ancestors.end())
      return Error::access_denied;
  }
  std::array<std::uint8_t, kSlot> entry;
  std::memcpy(entry.data(), se, kSlot);
  std::memcpy(entry.data(), name.data(), 11);
  if (same_dir) {
    // The long name was the old name's: it goes, and the new one, if any,
    // takes its place.
    if (s.fits_before(src.dir, *src.slot, longs.size() / kSlot))
      return s.rewrite_named(src.dir, *src.slot, longs, entry.data());
    // No room before the entry: it moves within the directory, written
    // before the old one goes, as a move to another directory is.
    std::size_t at = 0;
    if (Error e = s.find_free(src.dir, longs.size() / kSlot + 1, at); e != Error::ok) return e;
    if (Error e = s.write_named(src.dir, at, longs, entry.data()); e != Error::ok) return e;
    if (Error e = s.barrier(); e != Error::ok) return e;
    return s.erase(src.dir, *src.slot);
  }
  // Into another directory: the new entry is written before the old one is
  // taken away, so a crash leaves the file in one place or both, never none.
  std::vector<std::uint8_t> run;
  if (set_long) {
    run = longs;
  } else if (std::memcmp(se, name.data(), 11) == 0) {
    std::size_t first = long_run(src.dir, *src.slot, nullptr, nullptr);
    run.assign(src.dir.slot(first), src.dir.slot(*src.slot));
  }
  run.insert(run.end(), entry.begin(), entry.end());
  std::size_t n = run.size() / kSlot, at = 0;
  if (Error e = s.find_free(dst.dir, n, at); e != Error::ok) return e;
  std::memcpy(dst.dir.slot(at), run.data(), run.size());
  if (Error e = s.write_slots(dst.dir, at, n, false); e != Error::ok) return e;
  if (is_dir && moved != 0) {
    Dir sub;
    if (Error e = s.load_dir(moved, sub); e != Error::ok) return e;
    if (sub.slots() > 1 && std::memcmp(sub.slot(1), "..         ", 11) == 0) {
      put16(sub.slot(1) + 26, static_cast<std::uint16_t>(dst.dir.cluster));
      if (Error e = s.write_slot(sub, 1); e != Error::ok) return e;
    }
  }
  if (Error e = s.barrier(); e != Error::ok) return e;
  return s.erase(src.dir, *src.slot);
}

Error Image::make_directory(std::string_view path, std::optional<Stamp> stamp, std::string_view long_name) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found f;
  Name11 name;
  if (Error e = s.walk(path, true, f, &name); e != Error::ok) return e;
  std::vector<std::uint8_t> longs;
  if (Error e = long_entries(long_name, name, longs); e != Error::ok) return e;
  const std::size_t k = longs.size() / kSlot;
  Dir& d = f.dir;
  if (s.find_short(d, name)) return Error::access_denied;
  if (!long_name.empty() && s.long_name_taken(d, long_name, std::nullopt)) return Error::access_denied;
  if (s.free_count() == 0) return Error::disk_full;
  std::size_t at = 0;
  if (Error e = s.find_free(d, k + 1, at); e != Error::ok) return e;
  std::vector<std::uint32_t> c;
  if (Error e = s.pick(1, c); e != Error::ok) return e;
  Stamp st = stamp ? *stamp : stamp_now();
  std::vector<std::uint8_t> body(s.g.cluster_bytes(), 0);
  if (body.size() < 2 * kSlot) return Error::invalid_medium; // no room for "." and ".."
  Name11 dot, dotdot;
  std::memcpy(dot.data(), ".          ", 11);
  std::memcpy(dotdot.data(), "..         ", 11);
  fill_entry(body.data(), dot, kDirectory, st, c[0], 0);
  fill_entry(body.data() + kSlot, dotdot, kDirectory, st, d.cluster, 0);
  auto fail = [&](Error e) {
    s.drop_fat();
    return e;
  };
  // Its cluster must hold "." and ".." before an entry leads to it, or a cut
  // could leave a directory of stale bytes whose "entries" claim others'
  // clusters. A cluster that holds only zeros already is no such danger.
  bool clean = s.zeroed(c);
  if (Error e = s.write_clusters(c, body); e != Error::ok) return fail(e);
  s.link(c);
  if (Error e = s.flush_fat(); e != Error::ok) return fail(e);
  if (!clean)
    if (Error e = s.barrier(); e != Error::ok) return e;
  if (k) std::memcpy(d.slot(at), longs.data(), longs.size());
  fill_entry(d.slot(at + k), name, kDirectory, st, c[0], 0);
  return s.write_slots(d, at, k + 1, false);
}

Error Image::remove_directory(std::string_view path) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found f;
  if (Error e = s.walk(path, false, f, nullptr); e != Error::ok) return e == Error::file_not_found ? Error::path_not_found : e;
  if (!f.slot) return Error::access_denied; // the root
  const std::uint8_t* e = f.dir.slot(*f.slot);
  if (!(e[11] & kDirectory)) return Error::path_not_found;
  std::uint32_t c = get16(e + 26);
  std::vector<std::uint32_t> chain;
  // A file being written there will appear in it.
  if (c != 0 && std::any_of(s.pending.begin(), s.pending.end(), [&](const Pending& p) { return p.dir == c; }))
    return Error::access_denied;
  if (c != 0) {
    Dir sub;
    if (Error err = s.load_dir(c, sub); err != Error::ok) return err;
    for (std::size_t i = 0; i < sub.slots() && sub.slot(i)[0] != 0; ++i) {
      const std::uint8_t* x = sub.slot(i);
      if (x[0] == kDeleted) continue;
      if (!is_long(x) && (std::memcmp(x, ".          ", 11) == 0 || std::memcmp(x, "..         ", 11) == 0)) continue;
      return Error::access_denied;
    }
    chain = sub.chain;
  }
  if (Error err = s.erase(f.dir, *f.slot); err != Error::ok) return err;
  if (Error err = s.barrier(); err != Error::ok) return err;
  return s.free_chain(chain);
}

Error Image::set_attributes(std::string_view path, std::uint8_t attr) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found f;
  if (Error e = s.walk(path, false, f, nullptr); e != Error::ok) return e;
  if (!f.slot) return Error::access_denied;
  std::uint8_t* e = f.dir.slot(*f.slot);
  constexpr std::uint8_t kKind = kDirectory | kVolume;
  if ((attr & kKind) != (e[11] & kKind) && (attr & kKind)) return Error::access_denied;
  e[11] = static_cast<std::uint8_t>((e[11] & kKind) | (attr & (kReadOnly | kHidden | kSystem | kArchive)));
  return s.write_slot(f.dir, *f.slot);
}

Error Image::set_stamp(std::string_view path, Stamp stamp) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found f;
  if (Error e = s.walk(path, false, f, nullptr); e != Error::ok) return e;
  if (!f.slot) return Error::access_denied;
  std::uint8_t* e = f.dir.slot(*f.slot);
  put16(e + 22, stamp.time);
  put16(e + 24, stamp.date);
  return s.write_slot(f.dir, *f.slot);
}

Error Image::set_label(std::string_view label) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  std::array<std::uint8_t, 11> text;
  if (!label_bytes(label, text)) return Error::invalid_name;
  Dir d;
  if (Error e = s.load_dir(0, d); e != Error::ok) return e;
  std::optional<std::size_t> slot;
  for (std::size_t i = 0; i < d.slots() && d.slot(i)[0] != 0; ++i) {
    const std::uint8_t* e = d.slot(i);
    if (e[0] != kDeleted && !is_long(e) && (e[11] & kVolume)) {
      slot = i;
      break;
    }
  }
  if (label.empty()) {
    if (slot)
      if (Error e = s.erase(d, *slot); e != Error::ok) return e;
  } else {
    if (!slot) {
      std::size_t at = 0;
      if (Error e = s.find_free(d, 1, at); e != Error::ok) return e;
      slot = at;
    }
    fill_entry(d.slot(*slot), text, kVolume, stamp_now(), 0, 0);
    if (Error e = s.write_slot(d, *slot); e != Error::ok) return e;
  }
  if (s.g.signature == 0x29) {
    std::array<std::uint8_t, 11> field;
    if (label.empty()) std::memcpy(field.data(), "NO NAME    ", 11);
    else field = text;
    if (!s.dev->write(kLabelOffset, field)) return Error::write_fault;
    s.g.bpb_label = label.empty() ? "NO NAME" : display_name(d.slot(*slot));
  }
  return Error::ok;
}

Error Image::set_serial(std::uint32_t serial) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  if (!s.g.extended) return Error::access_denied;
  std::array<std::uint8_t, 4> b;
  put32(b.data(), serial);
  if (!s.dev->write(kSerialOffset, b)) return Error::write_fault;
  s.g.serial = serial;
  return Error::ok;
}

} // namespace qx::dos::fat
