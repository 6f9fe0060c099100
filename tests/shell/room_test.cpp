// The room of a diskette: a file being replaced gives its clusters to its
// replacement, as DOS counted them; and two programs writing at once never
// overfill the diskette between them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/machine.h"

// Fills a 1.44M diskette to near capacity and checks what COPY and XCOPY do when room runs short.
// The fixture's tests replace a large file, once with one that fits only if the old file's
// clusters count as free, and once with one that cannot fit at all. The last test starts two
// interpreters on pipes, waits until both show a prompt, then hands each a COPY so that the two
// compete for the same clusters. Free space is checked in 512-byte clusters, so a file's size is
// rounded up.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;

const std::string kOne = "        1 file(s) copied\n";

// Sorted because directory_iterator gives entries in no fixed order, while callers compare whole
// lists.
std::vector<std::string> names_on(const fs::path& dir) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// A: holds FILE.DAT of 1,000,000 bytes, 457,216 bytes free.
class ReplaceOnAFullDisketteTest : public ::testing::Test {
 protected:
  ReplaceOnAFullDisketteTest() : m({{'C', ""}, {'A', "1.44M"}}) {
    m.file('A', "FILE.DAT", std::string(1000000, 'o'));
    m.file('C', "R/FILE.DAT", std::string(1000000, 'n'));
    // 1,457,665 bytes need 2,848 clusters and the diskette has 2,847, so freeing the old file
    // cannot make room either.
    m.file('C', "R2/FILE.DAT", std::string(1457664 + 1, 'x')); // one byte more than the whole diskette
  }
  TempMachine m;
  std::string out;
};

TEST_F(ReplaceOnAFullDisketteTest, TheOldFilesClustersAreFreeForItsReplacement) {
  qx::dos::DiskFree f;
  ASSERT_EQ(qx::dos::get_disk_free(1, f), qx::dos::kOk);
  ASSERT_EQ(f.avail_clusters * 512, 457216u);
  // The new file needs 1,954 clusters and 893 are free, so this succeeds only if the old file's
  // 1,954 are counted too: 893 + 1,954 = 2,847.
  EXPECT_EQ(m.run("COPY C:\\R\\FILE.DAT A:\\", out), 0);
  EXPECT_EQ(out, kOne);
  EXPECT_TRUE(m.read('A', "FILE.DAT") == std::string(1000000, 'n'));
  // COPY has just replaced the old contents, so they are put back for XCOPY to meet the same full
  // diskette.
  m.file('A', "FILE.DAT", std::string(1000000, 'o'));
  EXPECT_EQ(m.run_program("XCOPY", {"C:\\R\\FILE.DAT", "A:\\"}, out), 0);
  EXPECT_NE(out.find("1 File(s) copied"), std::string::npos) << out;
  EXPECT_TRUE(m.read('A', "FILE.DAT") == std::string(1000000, 'n'));
  // The exact list also catches a leftover temporary file.
  EXPECT_EQ(names_on(m.root('A')), std::vector<std::string>{"FILE.DAT"});
}

TEST_F(ReplaceOnAFullDisketteTest, AReplacementThatDoesNotFitKeepsTheOldFile) {
  EXPECT_EQ(m.run("COPY C:\\R2\\FILE.DAT A:\\", out), 1);
  EXPECT_EQ(out, "Insufficient disk space\n        0 file(s) copied\n");
  EXPECT_EQ(m.run_program("XCOPY", {"C:\\R2\\FILE.DAT", "A:\\"}, out), 5);
  EXPECT_NE(out.find("Insufficient disk space"), std::string::npos) << out;
  EXPECT_TRUE(m.read('A', "FILE.DAT") == std::string(1000000, 'o'));
  EXPECT_EQ(names_on(m.root('A')), std::vector<std::string>{"FILE.DAT"});
}

// Interpreters waiting at their prompts, given their command lines at one instant.
struct Prompting {
  pid_t pid = -1;
  int in = -1, out = -1;
};

// Starts the interpreter with its standard input and output on pipes, and returns the parent's
// ends, which the caller must close before reaping the child. If a pipe cannot be made, pid stays
// -1, which the caller's assertion catches.
Prompting start_prompt(const TempMachine& m) {
  int ip[2], op[2];
  if (pipe(ip) != 0 || pipe(op) != 0) return {};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("QX_DRIVES=" + m.drives_value());
  // Pointers are taken only once env is complete, since a growing vector would move its strings
  // and leave them dangling.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(QX_QXCOMMAND), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, ip[0], 0);
  posix_spawn_file_actions_adddup2(&fa, op[1], 1);
  posix_spawn_file_actions_addclose(&fa, ip[1]);
  posix_spawn_file_actions_addclose(&fa, op[0]);
  Prompting p;
  posix_spawn(&p.pid, argv[0], &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(ip[0]);
  // While the parent held this write end, reading the output would never reach its end.
  close(op[1]);
  p.in = ip[1];
  p.out = op[0];
  return p;
}

// Reads until text has come (or the program's output ends).
std::string read_until(int fd, const std::string& text) {
  std::string got;
  char buf[4096];
  while (got.find(text) == std::string::npos) {
    pollfd pf{fd, POLLIN, 0};
    // The ten seconds limit each wait for more output, not the whole read; on a timeout the text
    // gathered so far is returned.
    if (poll(&pf, 1, 10000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(TwoWriters, NeverOverfillADiskette) {
  TempMachine m({{'C', ""}, {'A', "1.44M"}});
  m.file('C', "ONE.DAT", std::string(1000000, '1'));
  m.file('C', "TWO.DAT", std::string(1000000, '2'));
  for (int round = 0; round < 12; ++round) {
    for (const auto& e : fs::directory_iterator(m.root('A'))) fs::remove_all(e.path());
    Prompting a = start_prompt(m), b = start_prompt(m);
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    // Both prompts must have come before either command is sent, or one copy could finish while
    // the other interpreter is still starting.
    read_until(a.out, "C:\\>");
    read_until(b.out, "C:\\>");
    std::string la = "COPY ONE.DAT A:\\\nEXIT\n", lb = "COPY TWO.DAT A:\\\nEXIT\n";
    ASSERT_EQ(write(a.in, la.data(), la.size()), static_cast<ssize_t>(la.size()));
    ASSERT_EQ(write(b.in, lb.data(), lb.size()), static_cast<ssize_t>(lb.size()));
    // This text is not expected in the output, so reading goes on until EXIT ends the program and
    // closes its pipe.
    std::string oa = read_until(a.out, "\n\x01"), ob = read_until(b.out, "\n\x01");
    for (Prompting* p : {&a, &b}) {
      close(p->in);
      close(p->out);
      waitpid(p->pid, nullptr, 0);
    }
    int copied = (oa.find("1 file(s) copied") != std::string::npos) + (ob.find("1 file(s) copied") != std::string::npos);
    int refused = (oa.find("Insufficient disk space") != std::string::npos) +
                  (ob.find("Insufficient disk space") != std::string::npos);
    // Either writer may win; two files would need 3,908 of 2,847 clusters, so exactly one must
    // succeed.
    EXPECT_EQ(copied, 1) << "round " << round << "\n" << oa << "\n" << ob;
    EXPECT_EQ(refused, 1) << "round " << round << "\n" << oa << "\n" << ob;
    // What is on the diskette fits it, and the refused copy left nothing.
    std::vector<std::string> names = names_on(m.root('A'));
    ASSERT_EQ(names.size(), 1u) << "round " << round;
    m.reboot();
    qx::dos::DiskFree f;
    ASSERT_EQ(qx::dos::get_disk_free(1, f), qx::dos::kOk);
    // 1,000,000 bytes take 1,954 clusters, leaving 893; a refused copy that kept clusters would
    // lower the figure.
    EXPECT_EQ(f.avail_clusters, 2847u - 1954u) << "round " << round;
    if (HasFailure()) break;
  }
}

} // namespace
