// The DOS layer's question after a disk error, in this process: which calls
// ask and which only probe, what each answer does, and that a Retry reads
// the medium in the drive at that moment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;
using namespace qx::dos;
using qx::test::TempMachine;

namespace {

// A handler that records what it was asked and answers from a list (then Fail).
struct Recorder {
  std::vector<CriticalError> asked;
  std::vector<CriticalAnswer> answers;
  std::function<void(int)> before; // acts as the user at the drive before the n-th answer
  Recorder() {
    set_critical_handler([this](const CriticalError& e) {
      asked.push_back(e);
      std::size_t n = asked.size() - 1;
      if (before) before(static_cast<int>(n));
      return n < answers.size() ? answers[n] : CriticalAnswer::fail;
    });
  }
  ~Recorder() { set_critical_handler({}); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
};

class DiskErrorQuestion : public ::testing::Test {
 protected:
  DiskErrorQuestion() : m({{'C', ""}, {'A', "1.44M", false}}) {}
  TempMachine m;
};

TEST_F(DiskErrorQuestion, ProbesNeverAsk) {
  Recorder r;
  EXPECT_EQ(drive_status(1), kNotReady);
  EXPECT_FALSE(drive_ready(1));
  EXPECT_FALSE(drive_caps(1).read_only);
  EXPECT_FALSE(medium_changed(1));
  EXPECT_EQ(volume_serial(1), 0u);
  std::string cwd;
  EXPECT_EQ(current_directory(1, cwd), kNotReady);
  EXPECT_EQ(bios_disk_verify(0) >> 8, 0x80u);
  EXPECT_TRUE(r.asked.empty());
}

// Every use of the medium asks, once, and Fail hands its error back.
TEST_F(DiskErrorQuestion, UsesAskAndFailGivesTheErrorBack) {
  struct Case {
    const char* name;
    std::function<int()> call;
    bool writing;
  } cases[] = {
      {"stat", [] { DirEntry e; return stat_path("A:\\X.TXT", e); }, false},
      {"list", [] { std::vector<DirEntry> v; return list_directory("A:\\", v); }, false},
      {"find", [] { return find_first("A:\\*.*", 0); }, false},
      {"open", [] { File f; return open_file("A:\\X.TXT", f); }, false},
      {"cd", [] { return change_directory("A:\\SUB"); }, false},
      {"free", [] { DiskFree f; return get_disk_free(1, f); }, false},
      {"label", [] { std::string l; return volume_label(1, l); }, false},
      {"check", [] { DiskCheck c; return check_disk(1, c); }, false},
      {"create", [] { File f; return create_file("A:\\X.TXT", f); }, true},
      {"md", [] { return make_directory("A:\\SUB"); }, true},
      {"del", [] { return delete_file("A:\\X.TXT"); }, true},
      {"set label", [] { return set_volume_label(1, "NEW"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    EXPECT_EQ(c.call(), kNotReady);
    EXPECT_EQ(last_error(), kNotReady);
    ASSERT_EQ(r.asked.size(), 1u);
    EXPECT_EQ(r.asked[0].drive, 1);
    EXPECT_EQ(r.asked[0].code, kNotReady);
    EXPECT_EQ(r.asked[0].writing, c.writing);
  }
  EXPECT_FALSE(fs::exists(m.root('A')));
}

// Retry goes to the drive afresh: the diskette put in at the question is read.
TEST_F(DiskErrorQuestion, RetryReadsTheMediumInNow) {
  Recorder r;
  r.answers = {CriticalAnswer::retry, CriticalAnswer::retry};
  r.before = [&](int n) {
    if (n == 1) m.file('A', "ON_A.TXT", "a");
  };
  std::vector<DirEntry> v;
  ASSERT_EQ(list_directory("A:\\", v), kOk);
  EXPECT_EQ(r.asked.size(), 2u);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].name, "ON_A.TXT");
}

// A change of diskette at the question (as Ctrl-F4 makes it) puts a new
// medium in under the call; the retry reads that one.
TEST(DiskErrorQuestionChange, RetryAfterAChangeOfDiskette) {
  TempMachine m({{'C', ""}, {'A', "720K", true, "|b"}});
  fs::create_directories(m.base() / "b");
  std::ofstream(m.base() / "b" / "ON_B.TXT") << "b";
  Recorder r;
  r.answers = {CriticalAnswer::retry};
  r.before = [](int) { EXPECT_EQ(change_diskette(1), kOk); };
  DirEntry e;
  EXPECT_EQ(stat_path("A:\\ON_B.TXT", e), kOk);
  EXPECT_EQ(r.asked.size(), 1u);
}

TEST_F(DiskErrorQuestion, AbortThrowsAfterTheCallReturned) {
  Recorder r;
  r.answers = {CriticalAnswer::abort};
  try {
    make_directory("A:\\SUB");
    ADD_FAILURE() << "no Aborted";
  } catch (const Aborted& a) {
    EXPECT_EQ(a.error().drive, 1);
    EXPECT_EQ(a.error().code, kNotReady);
    EXPECT_TRUE(a.error().writing);
  }
  // The next call asks again, as nothing of the abort stays behind.
  DirEntry e;
  EXPECT_EQ(stat_path("A:\\X", e), kNotReady);
  EXPECT_EQ(r.asked.size(), 2u);
}

// Errors that are the command's own (a file not there) and those of a hard
// disk that holds no file system are never asked about; nor is anything
// while no handler is set.
TEST_F(DiskErrorQuestion, OnlyTheMediumsErrorsAsk) {
  EXPECT_TRUE(is_critical_error(1, kUnknownMedia));
  EXPECT_FALSE(is_critical_error(3, kUnknownMedia));
  for (int code : {kNotReady, kWriteProtected, kDataError, kGeneralFailure, kReadFault, kWriteFault})
    EXPECT_TRUE(is_critical_error(3, code)) << code;
  for (int code : {kFileNotFound, kPathNotFound, kAccessDenied, kDiskFull, kInvalidDrive})
    EXPECT_FALSE(is_critical_error(1, code)) << code;
  {
    Recorder r;
    DirEntry e;
    EXPECT_EQ(stat_path("C:\\NONE.TXT", e), kFileNotFound);
    EXPECT_TRUE(r.asked.empty());
  }
  DirEntry e;
  EXPECT_EQ(stat_path("A:\\X", e), kNotReady); // no handler: no question, no throw
}

} // namespace
