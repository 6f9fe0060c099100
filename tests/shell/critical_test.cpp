// "Abort, Retry, Fail?" after a disk error, in the interpreter and its
// external commands, answered through a pipe: a line answers, ended input
// fails, Retry reads the drive again (a diskette put in meanwhile, the write
// protection taken off), Abort gives the command up and leaves the disk as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qx::test::lines;
using qx::test::TempMachine;

constexpr const char* kQuestion = "Abort, Retry, Fail?";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What a run said and how it ended, with the number of questions asked.
struct Dialogue {
  int status = -1;
  std::string out;
  int asked = 0;
};

// Runs "qxcommand /C line" (or a command of the multi-call executable by
// role) on the machine with a pipe for its input. Each time the output
// shows the question once more, answer(n) (n from 0) acts as the user at
// the drive and gives the line to type; "" closes the input instead.
Dialogue converse(const TempMachine& m, const std::vector<std::string>& argv_in,
                  const std::function<std::string(int)>& answer) {
  Dialogue d;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    std::string key = s.substr(0, s.find('='));
    if (key != "QX_DRIVES" && key != "QX_DOS_STATE" && key != "QX_VIDEO") envs.push_back(s);
  }
  envs.push_back("QX_DRIVES=" + m.drives_value());
  std::vector<char*> argv, env;
  for (const auto& a : argv_in) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return d;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return d;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      d.out += "\n[killed: no end after 60 s]\n";
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    d.out.append(buf, static_cast<std::size_t>(n));
    while (in[1] >= 0 && static_cast<std::size_t>(d.asked) < count(d.out, kQuestion)) {
      std::string line = answer(d.asked++);
      if (line.empty() || write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  d.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return d;
}

Dialogue converse(const TempMachine& m, const std::string& line, const std::function<std::string(int)>& answer) {
  return converse(m, {QX_QXCOMMAND, "/C", line}, answer);
}

// The write protection of an image as a drive meets it: the file's mode, and
// for root, whom no mode stops, the file system's immutable flag as well.
class WriteProtection {
 public:
  explicit WriteProtection(fs::path image) : image_(std::move(image)) {}
  ~WriteProtection() { set(false); }
  WriteProtection(const WriteProtection&) = delete;
  WriteProtection& operator=(const WriteProtection&) = delete;

  // false when the protection could not be made to hold.
  bool set(bool on) {
    if (on) chmod(false);
    if (geteuid() == 0 && (on || immutable_)) {
      int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      int flags = 0;
      bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      ::close(fd);
      immutable_ = on && ok;
      if (!ok) return false;
    }
    if (!on) chmod(true);
    return !on || ::access(image_.c_str(), W_OK) != 0 || immutable_;
  }

 private:
  void chmod(bool writable) {
    std::error_code ec;
    fs::permissions(image_, writable ? fs::perms::owner_write : fs::perms::owner_write | fs::perms::group_write |
                                                                     fs::perms::others_write,
                    writable ? fs::perm_options::add : fs::perm_options::remove, ec);
  }
  fs::path image_;
  bool immutable_ = false;
};

// Drive A: holds a formatted 1.44M image, a.img, made through this process's DOS layer.
class OnAnImage : public ::testing::Test {
 protected:
  OnAnImage() : m({{'C', ""}, {'A', "1.44M", true, "a.img"}}), protection(m.base() / "a.img") {}
  void SetUp() override {
    qx::dos::FormatReport r;
    ASSERT_EQ(qx::dos::format_drive(1, *qx::dos::find_diskette_format("1.44M"), {}, r), qx::dos::kOk);
    m.file('C', "X.TXT", "x\r\n");
    m.file('C', "SRC/ONE.TXT", "one\r\n");
    m.file('C', "SRC/SUB/TWO.TXT", "two\r\n");
    if (!protection.set(true)) GTEST_SKIP() << "the image cannot be write-protected here (root, no immutable flag)";
    before = slurp(image());
  }
  fs::path image() const { return m.base() / "a.img"; }
  // Whether the DOS layer finds the file on A: now.
  bool on_a(const std::string& path) const {
    m.reboot();
    qx::dos::DirEntry e;
    return qx::dos::stat_path(path, e) == qx::dos::kOk;
  }
  TempMachine m;
  WriteProtection protection;
  std::string before;
};

// An empty diskette drive, DIR A: and what each answer does.
struct Answering {
  const char* name;
  const char* line;   // the command line, "" for the prompt reading stdin
  const char* input;
  int status;
  std::vector<std::string> said;
};

void PrintTo(const Answering& c, std::ostream* os) { *os << c.name; }

class EmptyDrive : public ::testing::TestWithParam<Answering> {};

TEST_P(EmptyDrive, TheAnswerDecides) {
  const Answering& c = GetParam();
  TempMachine m({{'C', ""}, {'A', "1.44M", false}});
  std::string out;
  EXPECT_EQ(m.run(c.line, out, c.input), c.status) << out;
  EXPECT_EQ(lines(out), c.said) << out;
  EXPECT_FALSE(fs::exists(m.root('A')));
}

const std::string kNotReady = "Not ready reading drive A";

INSTANTIATE_TEST_SUITE_P(
    Answers, EmptyDrive,
    ::testing::Values(
        // Fail: the command reports the error as it always has.
        Answering{"Fail", "DIR A:", "F\n", 1, {kNotReady, "Abort, Retry, Fail?F", kNotReady}},
        // Abort: the command ends there, with nothing more said.
        Answering{"Abort", "DIR A:", "a\n", 1, {kNotReady, "Abort, Retry, Fail?a"}},
        // Nobody left to answer: Fail, without a question.
        Answering{"InputEnded", "DIR A:", "", 1, {kNotReady}},
        // A line of anything else asks again; Retry meets the empty drive again.
        Answering{"OtherLinesAskAgain",
                  "DIR A:",
                  "yes\n\n  retry\nFail\n",
                  1,
                  {kNotReady, kQuestion, kQuestion, "Abort, Retry, Fail?r", kNotReady, "Abort, Retry, Fail?F",
                   kNotReady}},
        Answering{"InputEndsAfterRetry", "DIR A:", "R\n", 1, {kNotReady, "Abort, Retry, Fail?R", kNotReady}},
        // The change of drive asks as a read does, and stays on C: after Fail.
        Answering{"ChangeOfDrive", "A:", "f\n", 1, {kNotReady, "Abort, Retry, Fail?f", kNotReady}},
        Answering{"ChangeDirectory", "CD A:\\SUB", "F\n", 1, {kNotReady, "Abort, Retry, Fail?F", kNotReady}},
        // At the prompt, Abort brings the prompt back and the next line runs.
        Answering{"AbortAtThePrompt",
                  "",
                  "DIR A:\nA\nECHO back\n",
                  0,
                  {"C:\\>" + kNotReady, "Abort, Retry, Fail?A", "", "C:\\>back", "", "C:\\>"}}),
    [](const ::testing::TestParamInfo<Answering>& i) { return std::string(i.param.name); });

// Retry reads the drive again: the diskette put in at the question is the one listed.
TEST(RetryAfterADiskError, ReadsTheDisketteThatIsInNow) {
  TempMachine m({{'C', ""}, {'A', "1.44M", false}});
  Dialogue d = converse(m, "DIR A: /B", [&](int n) {
    if (n == 0) m.file('A', "ON_A.TXT", "a\r\n"); // the diskette goes in
    return std::string(n == 0 ? "R\n" : "F\n");
  });
  EXPECT_EQ(d.status, 0) << d.out;
  EXPECT_EQ(d.asked, 1) << d.out;
  EXPECT_EQ(lines(d.out), (std::vector<std::string>{kNotReady, "Abort, Retry, Fail?R", "ON_A.TXT"})) << d.out;
}

// The question of an external command: XCOPY reading an empty drive, Abort,
// and XCOPY's errorlevel for a disk error.
TEST(RetryAfterADiskError, ExternalCommandAbortsWithItsErrorlevel) {
  TempMachine m({{'C', ""}, {'A', "1.44M", false}});
  m.file('C', "DST/KEEP.TXT", "keep\r\n");
  std::string out;
  EXPECT_EQ(m.run_program("XCOPY", {"A:\\", "C:\\DST", "/S"}, out, "A\n"), 5) << out;
  EXPECT_EQ(count(out, kQuestion), 1u) << out;
  EXPECT_NE(out.find(kNotReady), std::string::npos) << out;
  EXPECT_EQ(out.find("copied"), std::string::npos) << out;
  EXPECT_EQ(m.read('C', "DST/KEEP.TXT"), "keep\r\n");
}

// A new diskette, never formatted: DOS's general failure, asked about.
TEST(RetryAfterADiskError, NewDisketteIsAGeneralFailure) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "new.img"}});
  struct Case {
    const char* line;
    const char* said;
  } cases[] = {{"DIR A:", "General failure reading drive A"}, {"MD A:\\SUB", "General failure writing drive A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out;
    EXPECT_EQ(m.run(c.line, out, "F\n"), 1) << out;
    ASSERT_GE(lines(out).size(), 2u) << out;
    EXPECT_EQ(lines(out)[0], c.said);
    EXPECT_EQ(lines(out)[1], "Abort, Retry, Fail?F");
    EXPECT_EQ(count(out, kQuestion), 1u) << out;
    EXPECT_FALSE(fs::exists(m.base() / "new.img"));
  }
}

// COPY onto a write-protected image: Retry after the protection comes off
// writes the file; without that, Retry asks again and Fail gives COPY's report.
TEST_F(OnAnImage, RetryWritesOnceTheProtectionIsOff) {
  Dialogue d = converse(m, "COPY C:\\X.TXT A:\\", [&](int n) {
    if (n == 0) {
      EXPECT_TRUE(protection.set(false));
    }
    return std::string(n == 0 ? "R\n" : "F\n");
  });
  EXPECT_EQ(d.status, 0) << d.out;
  EXPECT_EQ(d.asked, 1) << d.out;
  EXPECT_EQ(count(d.out, "Write protect error writing drive A"), 1u) << d.out;
  EXPECT_NE(d.out.find("1 file(s) copied"), std::string::npos) << d.out;
  EXPECT_TRUE(on_a("A:\\X.TXT"));
}

TEST_F(OnAnImage, RetryWhileProtectedAsksAgain) {
  std::string out;
  EXPECT_NE(m.run("COPY C:\\X.TXT A:\\", out, "R\nF\n"), 0) << out;
  EXPECT_EQ(count(out, kQuestion), 2u) << out;
  EXPECT_NE(out.find("Abort, Retry, Fail?R\nWrite protect error writing drive A\nAbort, Retry, Fail?F\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(slurp(image()), before);
  EXPECT_FALSE(on_a("A:\\X.TXT"));
}

// Abort, by the built-in COPY and by XCOPY: nothing is written, and no
// report of a copy follows.
TEST_F(OnAnImage, AbortLeavesTheImageAsItWas) {
  struct Case {
    std::string role;
    std::vector<std::string> args;
    int status;
  } cases[] = {{"", {"COPY C:\\X.TXT A:\\"}, 1}, {"XCOPY", {"C:\\SRC", "A:\\", "/S"}, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role.empty() ? c.args[0] : c.role);
    std::string out;
    int status = c.role.empty() ? m.run(c.args[0], out, "A\n") : m.run_program(c.role, c.args, out, "A\n");
    EXPECT_EQ(status, c.status) << out;
    EXPECT_EQ(count(out, kQuestion), 1u) << out;
    EXPECT_NE(out.find("Write protect error writing drive A\nAbort, Retry, Fail?A\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("copied"), std::string::npos) << out;
    EXPECT_EQ(slurp(image()), before);
    EXPECT_FALSE(on_a("A:\\X.TXT"));
    EXPECT_FALSE(on_a("A:\\ONE.TXT"));
  }
}

} // namespace
