// Copies of whole files under way several at once. A few threads do the
// kernel's part of each copy (opening, the bytes, the date, the name), each
// file written aside as an unnamed file and named only once whole. The
// caller finishes them one after another in the order they came; those
// given up before their turn lose the names they took, so a copy stopped
// anywhere leaves exactly the files before it. Everything the DOS layer
// knows (paths, listings) stays on the caller's thread.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dos/host/host_volume.h"

namespace qx::dos {

namespace {

// A few threads: the copies of small files are the host file system's work,
// and a few under way at once keep it busy; more only queue on its locks.
constexpr unsigned kThreads = 4;
// Copies under way before the oldest is waited for.
constexpr std::size_t kWindow = 32;
constexpr std::size_t kChunk = 1u << 26;

struct Job {
  detail::HostDir from, to;  // the directories, held by the job
  std::string host;          // the source's host name in from
  std::string name;          // the copy's host name in to
  std::int64_t mtime = 0;
  detail::Fd out;            // the copy, once whole and under its name
  bool done = false;         // the threads are through with it
};

// The kernel's part of one copy; out set only when the copy is whole and
// under its name. Any failure leaves it to the caller's ordinary copy, which
// says what failed.
void copy_job(Job& j, const std::atomic<bool>& cancel) {
  detail::Fd in(::openat(j.from.fd(), j.host.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  detail::Fd out(::openat(j.to.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!out) return;
  // The file as it was when opened.
  std::int64_t left = st.st_size;
  while (left > 0) {
    if (cancel.load(std::memory_order_relaxed)) return;
    std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
    ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, chunk, 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      n = ::sendfile(out.get(), in.get(), nullptr, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) break;
    left -= n;
  }
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(j.mtime);
  times[1].tv_nsec = 0;
  if (::futimens(out.get(), times) != 0) return;
  // A name taken meanwhile is the ordinary copy's to judge.
  if (detail::link_unnamed(out.get(), j.to, j.name) != 0) return;
  j.out = std::move(out);
}

// A copy given up before its turn loses its name again, when the name is
// still that copy's.
void unname(const Job& j) {
  struct stat mine, named;
  if (::fstat(j.out.get(), &mine) != 0 ||
      ::fstatat(j.to.fd(), j.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || mine.st_dev != named.st_dev ||
      mine.st_ino != named.st_ino)
    return;
  ::unlinkat(j.to.fd(), j.name.c_str(), 0);
}

// The directory of a DOS path's last name, held; false when it is none of a
// hard-disk host drive's that may be written as the queue writes.
bool host_dir_of(const detail::DosPath& p, detail::HostVolume*& v, detail::HostDir& out) {
  if (p.parts.empty() || !device_of(p.parts.back()).empty()) return false;
  v = detail::host_volume(p.drive);
  if (!v || v->diskette()) return false;
  detail::DosPath up = p;
  up.parts.pop_back();
  up.long_name.clear();
  return v->resolve_dir(up, out) == kOk && out.root && !out.root->removable;
}

} // namespace

struct CopyQueue::Impl {
  std::mutex m;
  std::condition_variable work, ready;
  std::deque<std::shared_ptr<Job>> todo;  // not started, under m
  std::deque<std::shared_ptr<Job>> order; // every one not finished, in order (the caller's)
  std::vector<std::thread> threads;
  bool quit = false;
  bool failed = false; // one copy could not be made here: the rest go the ordinary way
  std::atomic<bool> cancel{false};

  void run() {
    for (;;) {
      std::shared_ptr<Job> j;
      {
        std::unique_lock lk(m);
        work.wait(lk, [&] { return quit || !todo.empty(); });
        if (todo.empty()) return;
        j = std::move(todo.front());
        todo.pop_front();
      }
      copy_job(*j, cancel);
      {
        std::lock_guard lk(m);
        j->done = true;
      }
      ready.notify_all();
    }
  }

  // The figures of a run go on being drawn while a large copy is waited for.
  void wait(Job& j) {
    std::unique_lock lk(m);
    // A break given meanwhile stops the copies under way at their next chunk.
    while (!ready.wait_for(lk, std::chrono::milliseconds(100), [&] { return j.done; })) {
      lk.unlock();
      if (detail::break_requested()) cancel = true;
      lk.lock();
    }
  }

  void give_up() {
    {
      std::lock_guard lk(m);
      for (auto& j : todo) j->done = true;
      todo.clear();
    }
    cancel = true;
    for (auto& j : order) {
      wait(*j);
      if (j->out) unname(*j);
    }
    order.clear(); // the unnamed copies go with their handles
    cancel = false;
  }

  ~Impl() {
    give_up();
    {
      std::lock_guard lk(m);
      quit = true;
    }
    work.notify_all();
    for (std::thread& t : threads) t.join();
  }
};

CopyQueue::CopyQueue() : impl_(std::make_unique<Impl>()) {}
CopyQueue::~CopyQueue() = default;

bool CopyQueue::add(std::string_view src, const DirEntry& listed, std::string_view target, std::string_view long_name,
                    std::int64_t mtime) {
  // Without unnamed files a copy is written under a private name, which the
  // ordinary copy knows how to do.
  if (!detail::unnamed_files() || impl_->failed) return false;
  // The target first: a copy onto a medium of another kind is refused at once.
  detail::DosPath ps, pt;
  if (detail::parse_path(target, pt)) return false;
  detail::HostVolume* vs = nullptr;
  detail::HostVolume* vt = nullptr;
  detail::HostDir to;
  if (!host_dir_of(pt, vt, to)) return false;
  auto job = std::make_shared<Job>();
  job->to = std::move(to);
  if (detail::parse_path(src, ps)) return false;
  if (ps.parts.empty() || ps.parts.back() != listed.name) return false;
  if (!host_dir_of(ps, vs, job->from)) return false;
  if (job->to.root->read_only || !detail::writable(job->to.st)) return false;
  job->host = listed.long_name.empty() ? detail::host_spelling(listed.name) : listed.long_name;
  job->name = detail::usable_host_name(long_name) ? std::string(long_name) : detail::host_spelling(pt.parts.back());
  if (!detail::usable_host_name(job->host) || !detail::usable_host_name(job->name)) return false;
  job->mtime = mtime;
  if (impl_->threads.empty()) {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, kThreads);
    for (unsigned i = 0; i < n; ++i) impl_->threads.emplace_back([this] { impl_->run(); });
  }
  impl_->order.push_back(job);
  {
    std::lock_guard lk(impl_->m);
    impl_->todo.push_back(std::move(job));
  }
  impl_->work.notify_one();
  return true;
}

std::size_t CopyQueue::pending() const { return impl_->order.size(); }
bool CopyQueue::full() const { return impl_->order.size() >= kWindow; }

int CopyQueue::finish() {
  if (impl_->order.empty()) return detail::fail(kInvalidFunction);
  std::shared_ptr<Job> j = std::move(impl_->order.front());
  impl_->order.pop_front();
  impl_->wait(*j);
  if (!j->out) {
    impl_->failed = true;
    return kInvalidFunction;
  }
  detail::note_added(j->to, j->name, false);
  struct stat st;
  if (::fstat(j->out.get(), &st) == 0) detail::file_copied(static_cast<std::uint64_t>(st.st_size));
  return kOk;
}

void CopyQueue::give_up() { impl_->give_up(); }

} // namespace qx::dos
