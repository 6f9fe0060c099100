// One walk of a directory tree for every command and search, so that what a
// total counts is what a copy takes: each directory once, by host identity.
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

#include "platform/dos/internal.h"

namespace qx::dos {

namespace {

std::string join(const std::string& dir, const std::string& name) {
  return dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

class Walker {
 public:
  Walker(const WalkOptions& o, const std::function<bool(WalkDir&)>& v) : opt_(o), visit_(v) {}

  // Lists d, claims its sub-directories and visits it; then the children
  // the visitor left in subdirs, in order. false once the visitor stopped.
  bool take(WalkDir& d, std::vector<WalkDir>& children) {
    d.error = list_directory(d.path, d.entries);
    if (d.error != kOk && d.depth == 0) {
      top_error = d.error; // the caller's error, and no visit
      return false;
    }
    std::vector<std::pair<std::string, FileId>> claims;
    for (const DirEntry& e : d.entries) {
      if (!enters(e)) continue;
      std::string child = join(d.path, e.name);
      FileId id;
      if (file_id(child, id) != kOk) continue; // gone since the listing
      if (claimed_.count(id)) continue;
      if (child.size() > kMaxDirPath) {
        deep_.emplace_back(id, std::move(child));
        continue;
      }
      // Claimed now, before any child is entered, so that which of them the
      // walk enters is known at the visit (TREE draws the last one apart).
      claimed_.insert(id);
      d.subdirs.push_back(e.name);
      claims.emplace_back(e.name, id);
    }
    if (!visit_(d)) return false;
    for (std::size_t i = 0; i < d.subdirs.size(); ++i) {
      auto c = std::find_if(claims.begin(), claims.end(), [&](const auto& x) { return x.first == d.subdirs[i]; });
      if (c == claims.end()) continue; // not one the walk offered
      WalkDir w;
      w.path = join(d.path, d.subdirs[i]);
      w.depth = d.depth + 1;
      w.id = c->second;
      w.last = i + 1 == d.subdirs.size();
      children.push_back(std::move(w));
    }
    return true;
  }

  bool depth_first(WalkDir& d) {
    std::vector<WalkDir> children;
    if (!take(d, children)) return false;
    d.entries = {};
    for (WalkDir& c : children)
      if (!depth_first(c)) return false;
    return true;
  }

  void by_level(WalkDir& top) {
    std::deque<WalkDir> queue;
    queue.push_back(std::move(top));
    while (!queue.empty()) {
      WalkDir d = std::move(queue.front());
      queue.pop_front();
      std::vector<WalkDir> children;
      if (!take(d, children)) return;
      for (WalkDir& c : children) queue.push_back(std::move(c));
    }
  }

  void claim(const FileId& id) { claimed_.insert(id); }
  int top_error = kOk;

  // The directories left out for their length and reached by no other path.
  void unreached(std::vector<std::string>& out) {
    for (auto& [id, path] : deep_)
      if (claimed_.insert(id).second) out.push_back(std::move(path));
  }

 private:
  bool enters(const DirEntry& e) const {
    if (!(e.attr & kAttrDirectory) || e.name == "." || e.name == "..") return false;
    return opt_.hidden || !(e.attr & (kAttrHidden | kAttrSystem));
  }

  const WalkOptions& opt_;
  const std::function<bool(WalkDir&)>& visit_;
  std::set<FileId> claimed_;
  std::vector<std::pair<FileId, std::string>> deep_;
};

} // namespace

int walk_tree(std::string_view start, const WalkOptions& options, const std::function<bool(WalkDir&)>& visit,
              std::vector<std::string>* too_deep) {
  WalkDir top;
  if (int e = full_path(start, top.path)) return e;
  if (top.path.size() > kMaxDirPath) return detail::fail(kInvalidPath);
  if (int e = file_id(top.path, top.id)) return e == kFileNotFound ? detail::fail(kPathNotFound) : e;
  Walker w(options, visit);
  w.claim(top.id);
  if (options.by_level) w.by_level(top);
  else w.depth_first(top);
  if (w.top_error != kOk) return detail::fail(w.top_error);
  if (too_deep) w.unreached(*too_deep);
  return kOk;
}

} // namespace qx::dos
