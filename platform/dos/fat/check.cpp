// Checking the whole file system, and its repair, as CHKDSK and CHKDSK /F do.
//
// One walk of the tree from the root gives every cluster at most one owner:
// the first file or directory whose chain reaches it. A chain that comes to a
// cluster it owns already has a loop; one that comes to another's is cross
// linked; a directory whose chain is another's is no directory. So every
// cluster is looked at once and nothing is followed for ever. What remains
// marked in the FAT without an owner is lost.
#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/dos/fat/engine.h"

namespace qx::dos::fat {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A file or sub-directory found in the tree, and what a repair does to it.
struct Node {
  std::size_t parent = kNone; // kNone: in the root
  std::string name;
  std::uint32_t dir = 0;   // the directory holding its entry (0: the root)
  std::size_t slot = 0;    // its entry there
  std::uint8_t attr = 0;
  std::uint32_t first = 0;
  std::uint32_t size = 0;
  std::vector<std::uint32_t> own;    // its chain, as far as it is its own
  std::vector<std::uint32_t> shared; // the clusters after those that are another's
  bool is_dir() const { return attr & kDirectory; }

  // The repair.
  bool cut = false;                  // own.back() gets an end mark
  bool crossed = false;              // its chain runs on into another's
  std::optional<std::uint32_t> new_size;
  bool clear_first = false;          // no cluster, size 0
  bool remove = false;               // the entry goes (a bad sub-directory)
  bool fix_dots = false;
  std::uint32_t dot = 0, dotdot = 0; // their clusters when fixed
  std::size_t in_dots[2] = {kNone, kNone}; // the nodes whose entries hold the places of "." and ".."
  std::size_t keep = kNone;          // clusters to keep of own + shared when fewer than all
};

// Whether the entry in place i of a sub-directory ("." or "..") is the
// first of two exact copies: a repair that moved it out of the way stopped
// before it wrote over its old place. The copy further on is the entry.
bool moved_already(const Dir& d, std::size_t i) {
  for (std::size_t j = 0; j < d.slots() && d.slot(j)[0] != 0; ++j)
    if (j >= 2 && std::memcmp(d.slot(j), d.slot(i), kSlot) == 0) return true;
  return false;
}

struct LostChain {
  std::vector<std::uint32_t> clusters;
};

class Walk {
 public:
  explicit Walk(Image::State& s) : s_(s), owner_(std::size_t(s.g.clusters) + 2, 0) {}

  Error run(CheckResult& r);

  std::vector<Node> nodes;
  std::vector<LostChain> lost;
  bool fats_differ = false;

 private:
  bool is_bad(std::uint32_t v) const { return v == (s_.g.type == FatType::fat12 ? 0xFF7u : 0xFFF7u); }
  // A cluster a chain may hold: in range, marked used, not marked bad.
  bool member(std::uint32_t c) const {
    if (c < 2 || c > s_.max_cluster()) return false;
    std::uint32_t v = s_.get(c);
    return v != 0 && !is_bad(v);
  }
  std::string path(std::size_t n) const {
    std::vector<const std::string*> parts;
    for (std::size_t i = n; i != kNone; i = nodes[i].parent) parts.push_back(&nodes[i].name);
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += "\\" + **it;
    return out.empty() ? "\\" : out;
  }
  void find(CheckResult& r, Finding::Kind k, std::size_t n, std::uint32_t cluster = 0) {
    r.findings.push_back({k, n == kNone ? "\\" : path(n), cluster});
  }
  void follow(std::size_t n, CheckResult& r);
  Error scan(std::size_t n, CheckResult& r, std::deque<std::size_t>& todo);
  void find_lost(CheckResult& r);

  Image::State& s_;
  std::vector<std::uint32_t> owner_; // node index + 1; 0 for none
  std::size_t steps_ = 0;            // shared clusters followed, bounded
  std::vector<std::uint32_t> seen_;  // node index + 1 of the last to follow a shared cluster
};

// The chain of node n: its own clusters, then (cross linked) the other's it
// runs on into, as far as its size can use them.
void Walk::follow(std::size_t n, CheckResult& r) {
  Node& nd = nodes[n];
  const std::uint32_t cb = s_.g.cluster_bytes();
  const std::uint64_t need = nd.is_dir() ? std::uint64_t(kMaxDirSlots) * kSlot / cb : (std::uint64_t(nd.size) + cb - 1) / cb;
  std::uint32_t c = nd.first;
  while (true) {
    if (std::uint32_t o = owner_[c]; o != 0) {
      if (o == n + 1) {
        // Back to a cluster of its own: a loop, cut before it comes round.
        find(r, Finding::Kind::invalid_cluster, n, nd.own.back());
        nd.cut = true;
        return;
      }
      find(r, Finding::Kind::cross_linked, n, c);
      find(r, Finding::Kind::cross_linked, o - 1, c);
      nd.crossed = true;
      if (nd.is_dir()) {
        // Another's clusters are no part of a directory: it ends where they start.
        if (!nd.own.empty()) nd.cut = true;
        return;
      }
      // The rest is the other's chain, which was followed already; a budget
      // keeps many files on one long chain from taking quadratic time.
      if (seen_.empty()) seen_.assign(owner_.size(), 0);
      const auto mark = static_cast<std::uint32_t>(n + 1);
      while (nd.own.size() + nd.shared.size() < need && steps_ < 4 * std::size_t(s_.g.clusters) + 65536) {
        ++steps_;
        nd.shared.push_back(c);
        seen_[c] = mark;
        std::uint32_t v = s_.get(c);
        if (s_.is_eoc(v) || !member(v) || owner_[v] == 0 || seen_[v] == mark) break;
        c = v;
      }
      return;
    }
    owner_[c] = static_cast<std::uint32_t>(n + 1);
    nd.own.push_back(c);
    std::uint32_t v = s_.get(c);
    if (s_.is_eoc(v)) return;
    // A link to nowhere, or a directory longer than any may be: cut there.
    if (!member(v) || (nd.is_dir() && nd.own.size() >= need)) {
      find(r, Finding::Kind::invalid_cluster, n, c);
      nd.cut = true;
      return;
    }
    c = v;
  }
}

// The entries of a directory (kNone: the root), each file followed, each
// sub-directory queued.
Error Walk::scan(std::size_t n, CheckResult& r, std::deque<std::size_t>& todo) {
  Dir d;
  std::uint32_t here = 0;
  if (n == kNone) {
    if (Error e = s_.load_dir(0, d); e != Error::ok) return e;
  } else {
    here = nodes[n].first;
    const std::uint32_t cb = s_.g.cluster_bytes();
    d.cluster = here;
    d.chain = nodes[n].own;
    d.bytes.assign(d.chain.size() * cb, 0);
    for (std::size_t i = 0; i < d.chain.size(); ++i)
      if (!s_.dev->read(s_.cluster_offset(d.chain[i]), std::span(d.bytes).subspan(i * cb, cb))) return s_.dev->failure();
    // "." names the directory itself, ".." its parent (0 for the root).
    std::uint32_t up = nodes[n].parent == kNone ? 0 : nodes[nodes[n].parent].first;
    bool dot_ok = d.slots() >= 2 && std::memcmp(d.slot(0), ".          ", 11) == 0 && (d.slot(0)[11] & kDirectory) &&
                  get16(d.slot(0) + 26) == here && std::memcmp(d.slot(1), "..         ", 11) == 0 &&
                  (d.slot(1)[11] & kDirectory) && get16(d.slot(1) + 26) == up;
    if (!dot_ok) {
      find(r, Finding::Kind::bad_dot_entries, n);
      nodes[n].fix_dots = true;
      nodes[n].dot = here;
      nodes[n].dotdot = up;
    }
  }
  for (std::size_t i = 0; i < d.slots(); ++i) {
    const std::uint8_t* e = d.slot(i);
    if (e[0] == 0) break;
    if (e[0] == kDeleted || is_long(e) || (e[11] & kVolume) || e[0] == '.') continue;
    if (n != kNone && i < 2 && moved_already(d, i)) continue;
    if (n != kNone && i < 2) nodes[n].in_dots[i] = nodes.size();
    Node nd;
    nd.parent = n;
    nd.name = display_name(e);
    nd.dir = here;
    nd.slot = i;
    nd.attr = e[11];
    nd.first = get16(e + 26);
    nd.size = get32(e + 28);
    nodes.push_back(std::move(nd));
    std::size_t k = nodes.size() - 1;
    Node& m = nodes[k];
    if (m.is_dir()) {
      if (m.size != 0) {
        find(r, Finding::Kind::size_adjusted, k);
        m.new_size = 0;
      }
      // No chain of its own to read: not a directory that can be entered.
      if (!member(m.first) || owner_[m.first] != 0) {
        find(r, Finding::Kind::bad_directory, k, m.first);
        m.remove = true;
        continue;
      }
      follow(k, r);
      ++r.directories;
      r.directory_clusters += static_cast<std::uint32_t>(nodes[k].own.size());
      todo.push_back(k);
      continue;
    }
    const std::uint32_t cb = s_.g.cluster_bytes();
    std::uint64_t need = (std::uint64_t(m.size) + cb - 1) / cb;
    if (m.first == 0) {
      if (m.size != 0) {
        find(r, Finding::Kind::size_adjusted, k);
        m.new_size = 0;
      }
    } else if (!member(m.first)) {
      find(r, Finding::Kind::first_cluster_invalid, k, m.first);
      m.clear_first = true;
    } else {
      std::size_t before = r.findings.size();
      follow(k, r);
      Node& f = nodes[k];
      std::uint64_t have = f.own.size() + f.shared.size();
      bool truncated = f.cut && r.findings.size() > before;
      if (have < need) {
        // A chain cut short: the size comes down to what it holds.
        if (!truncated) find(r, Finding::Kind::size_adjusted, k);
        f.new_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(have * cb, f.size));
      } else if (have > need) {
        // Clusters past the size: they go, and a shared tail past it is no longer shared.
        find(r, Finding::Kind::size_adjusted, k);
        f.keep = static_cast<std::size_t>(need);
      }
    }
    Node& f = nodes[k];
    bool hidden = f.attr & (kHidden | kSystem);
    (hidden ? r.hidden_files : r.user_files) += 1;
    (hidden ? r.hidden_clusters : r.user_clusters) += static_cast<std::uint32_t>(f.own.size());
  }
  return Error::ok;
}

// Clusters marked used that no file or directory holds, gathered into the
// chains they make: from each that no other lost one points to, then what
// is left (chains that come round to themselves).
void Walk::find_lost(CheckResult& r) {
  const std::uint32_t max = s_.max_cluster();
  auto is_lost = [&](std::uint32_t c) { return c >= 2 && c <= max && owner_[c] == 0 && member(c); };
  std::vector<std::uint8_t> pointed(owner_.size(), 0), taken(owner_.size(), 0);
  for (std::uint32_t c = 2; c <= max; ++c) {
    if (!is_lost(c)) continue;
    std::uint32_t v = s_.get(c);
    if (!s_.is_eoc(v) && is_lost(v)) pointed[v] = 1;
  }
  auto gather = [&](std::uint32_t c) {
    LostChain ch;
    while (true) {
      taken[c] = 1;
      ch.clusters.push_back(c);
      std::uint32_t v = s_.get(c);
      if (s_.is_eoc(v) || !is_lost(v) || taken[v]) break;
      c = v;
    }
    r.lost_clusters += static_cast<std::uint32_t>(ch.clusters.size());
    lost.push_back(std::move(ch));
  };
  for (std::uint32_t c = 2; c <= max; ++c)
    if (is_lost(c) && !pointed[c] && !taken[c]) gather(c);
  for (std::uint32_t c = 2; c <= max; ++c)
    if (is_lost(c) && !taken[c]) gather(c);
  r.lost_chains = static_cast<std::uint32_t>(lost.size());
}

Error Walk::run(CheckResult& r) {
  r = CheckResult{};
  r.cluster_bytes = s_.g.cluster_bytes();
  r.total_clusters = s_.g.clusters;
  // The copies after the first, against the first (which the engine uses).
  std::vector<std::uint8_t> copy(s_.fat_bytes);
  for (std::uint32_t i = 1; i < s_.g.fat_count && !fats_differ; ++i) {
    if (!s_.dev->read(s_.fat_offset + std::uint64_t(i) * s_.fat_bytes, copy)) return s_.dev->failure();
    auto at = std::mismatch(copy.begin(), copy.end(), s_.fat.begin());
    if (at.first != copy.end()) {
      fats_differ = true;
      auto byte = static_cast<std::uint32_t>(at.first - copy.begin());
      std::uint32_t entry = s_.g.type == FatType::fat12 ? byte * 2 / 3 : byte / 2;
      r.findings.push_back({Finding::Kind::fats_differ, "", entry});
    }
  }
  std::deque<std::size_t> todo;
  if (Error e = scan(kNone, r, todo); e != Error::ok) return e;
  while (!todo.empty()) {
    std::size_t n = todo.front();
    todo.pop_front();
    if (Error e = scan(n, r, todo); e != Error::ok) return e;
  }
  find_lost(r);
  for (std::uint32_t c = 2; c <= s_.max_cluster(); ++c)
    if (is_bad(s_.get(c)) && owner_[c] == 0) ++r.bad_clusters;
  r.free_clusters = s_.free_count();
  return Error::ok;
}

// Writes "." and ".." of the directory nd, loaded in d, into its first two
// places. An entry the walk found there (taken) moves to a free place of the
// directory first (which may grow it), and reaches the medium before its old
// place is written over, so no file is lost; when there is no room for it, it
// stays, and so does the finding (mended false). Whatever else is there (a
// spoiled dot entry, a piece of a long name, a copy moved already) is no
// entry, and is written over.
Error mend_dots(Image::State& s, Dir& d, const Node& nd, bool taken[2], bool& mended) {
  mended = false;
  if (d.slots() < 2) return Error::ok;
  static constexpr const char* kDots[2] = {".          ", "..         "};
  // An end mark in either ended the directory there: what stood after it was
  // never an entry.
  const bool ended = d.slot(0)[0] == 0 || d.slot(1)[0] == 0;
  if (ended && d.slots() > 2 && d.slot(2)[0] != 0) {
    d.slot(2)[0] = 0;
    if (Error e = s.write_slot(d, 2); e != Error::ok) return e;
  }
  std::uint8_t dots[2][kSlot];
  Stamp st{get16(d.slot(0) + 22), get16(d.slot(0) + 24)};
  for (int i = 0; i < 2; ++i) {
    Name11 n;
    std::memcpy(n.data(), kDots[i], 11);
    fill_entry(dots[i], n, kDirectory, st, i == 0 ? nd.dot : nd.dotdot, 0);
    // In memory at once where the place is free, so the search for a free
    // place below passes it by.
    if (!taken[i]) std::memcpy(d.slot(i), dots[i], kSlot);
  }
  bool moved = false;
  for (int i = 0; i < 2; ++i) {
    if (!taken[i]) continue;
    std::uint8_t entry[kSlot];
    std::memcpy(entry, d.slot(i), kSlot);
    std::size_t at = 0;
    if (s.find_free(d, 1, at) != Error::ok) continue;
    std::memcpy(d.slot(at), entry, kSlot);
    if (Error e = s.write_slot(d, at); e != Error::ok) return e;
    std::memcpy(d.slot(i), dots[i], kSlot);
    taken[i] = false;
    moved = true;
  }
  if (moved)
    if (Error e = s.barrier(); e != Error::ok) return e;
  for (int i = 0; i < 2; ++i)
    if (!taken[i])
      if (Error e = s.write_slot(d, i); e != Error::ok) return e;
  mended = !taken[0] && !taken[1];
  return Error::ok;
}

} // namespace

Error check(Image& image, CheckResult& out) {
  Walk w(*image.s_);
  return w.run(out);
}

Error repair(Image& image, const CheckResult& found, bool convert_lost, RepairResult& out) {
  (void)found;
  out = RepairResult{};
  Image::State& s = *image.s_;
  if (!s.dev->writable()) return Error::write_protected;
  if (!s.pending.empty()) return Error::access_denied;
  s.forget_dirs(); // read afresh, as the walk reads them
  Walk w(s);
  CheckResult now;
  if (Error e = w.run(now); e != Error::ok) return e;
  if (!now.errors()) return Error::ok;
  const std::uint32_t cb = s.g.cluster_bytes();
  auto fail = [&](Error e) {
    s.drop_fat();
    return e;
  };

  // 1. Data first: a file cross linked with an earlier one gets its own copy
  // of the clusters it shares, as far as its size needs them; without room
  // for it, the file ends where its own clusters do.
  std::vector<std::uint8_t> buf(cb);
  std::vector<std::vector<std::uint32_t>> copies(w.nodes.size());
  for (std::size_t n = 0; n < w.nodes.size(); ++n) {
    Node& nd = w.nodes[n];
    if (nd.shared.empty() || nd.remove || nd.clear_first || nd.is_dir()) continue;
    std::size_t keep = nd.keep == kNone ? nd.own.size() + nd.shared.size() : nd.keep;
    if (keep <= nd.own.size()) continue; // cut before the shared part: nothing to copy
    std::size_t k = keep - nd.own.size();
    std::vector<std::uint32_t> fresh;
    if (s.pick(static_cast<std::uint32_t>(k), fresh) != Error::ok) {
      nd.keep = nd.own.size();
      continue;
    }
    for (std::size_t i = 0; i < k; ++i) {
      if (!s.dev->read(s.cluster_offset(nd.shared[i]), buf)) return fail(s.dev->failure());
      if (!s.dev->write(s.cluster_offset(fresh[i]), buf)) return fail(Error::write_fault);
    }
    s.link(fresh); // taken now in memory, so the next pick passes them by
    copies[n] = std::move(fresh);
  }

  // 2. The FAT, both copies: chains cut and relinked, extra clusters freed,
  // lost chains ended (or freed).
  std::vector<std::uint32_t> free_after; // freed only once no entry points at them
  for (std::size_t n = 0; n < w.nodes.size(); ++n) {
    Node& nd = w.nodes[n];
    if (nd.remove || nd.clear_first) continue;
    const std::size_t total = nd.own.size() + nd.shared.size();
    const std::size_t keep = nd.keep == kNone ? total : nd.keep;
    if (!copies[n].empty()) {
      if (!nd.own.empty()) s.set(nd.own.back(), copies[n].front());
    } else if (keep < nd.own.size()) {
      // Past its size: the end mark moves up and the rest is freed.
      if (keep == 0) {
        nd.clear_first = true;
        free_after.insert(free_after.end(), nd.own.begin(), nd.own.end());
      } else {
        s.set(nd.own[keep - 1], s.eoc());
        for (std::size_t i = keep; i < nd.own.size(); ++i) s.set(nd.own[i], 0);
      }
      out.clusters_freed += static_cast<std::uint32_t>(nd.own.size() - keep);
      continue;
    } else if (nd.cut || nd.crossed) {
      // At an invalid link, a loop, or where another's chain begins.
      if (nd.own.empty()) {
        nd.clear_first = true;
        continue;
      }
      s.set(nd.own.back(), s.eoc());
    }
    if (nd.is_dir()) continue;
    // The size is what the chain now holds, when it held less.
    std::size_t holds = copies[n].empty() ? std::min(nd.own.size(), keep) : keep;
    if (std::uint64_t(nd.size) > std::uint64_t(holds) * cb) nd.new_size = static_cast<std::uint32_t>(std::uint64_t(holds) * cb);
  }
  std::vector<std::size_t> made; // lost chains that will be files
  for (std::size_t i = 0; i < w.lost.size(); ++i) {
    const LostChain& ch = w.lost[i];
    if (convert_lost) {
      s.set(ch.clusters.back(), s.eoc());
      made.push_back(i);
    } else {
      for (std::uint32_t c : ch.clusters) s.set(c, 0);
      out.clusters_freed += static_cast<std::uint32_t>(ch.clusters.size());
    }
  }
  s.dirty_all(); // written whole to every copy, which makes them equal
  if (Error e = s.flush_fat(); e != Error::ok) return fail(e);
  if (Error e = s.barrier(); e != Error::ok) return e;

  // 3. The directory entries.
  Dir d;
  bool loaded = false;
  auto load = [&](std::uint32_t dir) -> Error {
    if (loaded && d.cluster == dir) return Error::ok;
    loaded = false;
    if (dir == 0) {
      if (Error e = s.load_dir(0, d); e != Error::ok) return e;
    } else {
      // The directory as the walk read it: its own clusters, cut where it was.
      std::size_t owner = kNone;
      for (std::size_t i = 0; i < w.nodes.size() && owner == kNone; ++i)
        if (w.nodes[i].is_dir() && !w.nodes[i].remove && w.nodes[i].first == dir) owner = i;
      if (owner == kNone) return Error::invalid_medium;
      d.cluster = dir;
      d.chain = w.nodes[owner].own;
      d.bytes.assign(d.chain.size() * cb, 0);
      for (std::size_t i = 0; i < d.chain.size(); ++i)
        if (!s.dev->read(s.cluster_offset(d.chain[i]), std::span(d.bytes).subspan(i * cb, cb))) return s.dev->failure();
    }
    loaded = true;
    return Error::ok;
  };
  for (std::size_t n = 0; n < w.nodes.size(); ++n) {
    Node& nd = w.nodes[n];
    bool entry = nd.remove || nd.clear_first || nd.new_size || !copies[n].empty();
    if (entry) {
      if (Error e = load(nd.dir); e != Error::ok) return e;
      std::uint8_t* e = d.slot(nd.slot);
      if (nd.remove) {
        if (Error err = s.erase(d, nd.slot); err != Error::ok) return err;
      } else {
        if (nd.clear_first) {
          put16(e + 26, 0);
          put32(e + 28, 0);
        } else {
          if (!copies[n].empty() && nd.own.empty()) put16(e + 26, static_cast<std::uint16_t>(copies[n].front()));
          if (nd.new_size) put32(e + 28, *nd.new_size);
        }
        if (Error err = s.write_slot(d, nd.slot); err != Error::ok) return err;
      }
      ++out.fixes;
    }
  }
  // "." and "..", once the entries that went have gone.
  for (Node& nd : w.nodes) {
    if (!nd.fix_dots) continue;
    if (Error e = load(nd.first); e != Error::ok) return e;
    // Entries that went (bad sub-directories) left their places free.
    bool taken[2];
    for (int i = 0; i < 2; ++i) taken[i] = nd.in_dots[i] != kNone && !w.nodes[nd.in_dots[i]].remove;
    bool mended = false;
    if (Error e = mend_dots(s, d, nd, taken, mended); e != Error::ok) return e;
    if (mended) ++out.fixes;
  }
  // Lost chains as files in the root, numbered past those there already.
  if (!made.empty()) {
    loaded = false;
    if (Error e = load(0); e != Error::ok) return e;
    unsigned number = 0;
    Stamp st = stamp_now();
    for (std::size_t i : made) {
      const LostChain& ch = w.lost[i];
      Name11 name;
      bool named = false;
      while (!named && number < 10000) {
        char text[20]; // room for any unsigned, though the loop stops at four digits
        std::snprintf(text, sizeof text, "FILE%04u.CHK", number++);
        to_name11(text, name, true);
        named = true;
        for (std::size_t k = 0; k < d.slots() && d.slot(k)[0] != 0 && named; ++k) {
          const std::uint8_t* e = d.slot(k);
          if (e[0] != kDeleted && !is_long(e) && !(e[11] & kVolume) && same_name(e, name)) named = false;
        }
      }
      std::size_t at = 0;
      if (!named || s.find_free(d, 1, at) != Error::ok) {
        out.chains_left = static_cast<std::uint32_t>(made.size() - out.files_made);
        break;
      }
      std::uint64_t bytes = std::uint64_t(ch.clusters.size()) * cb;
      fill_entry(d.slot(at), name, kArchive, st, ch.clusters.front(),
                 static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)));
      if (Error e = s.write_slot(d, at); e != Error::ok) return e;
      ++out.files_made;
      out.clusters_recovered += static_cast<std::uint32_t>(ch.clusters.size());
    }
  }
  if (w.fats_differ) ++out.fixes;

  // 4. What no entry points at any more.
  s.forget_dirs();
  if (!free_after.empty()) {
    if (Error e = s.barrier(); e != Error::ok) return e;
    if (Error e = s.free_chain(free_after); e != Error::ok) return fail(e);
  }
  return s.barrier();
}

} // namespace qx::dos::fat
