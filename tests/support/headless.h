// Running a program of the machine under the headless console: keys, text
// and clicks from a script, the screen read back as a text grid.
//
//   qx::test::HeadlessResult r = qx::test::run_headless({QX_QXMENU}, "key ESC\n");
//   EXPECT_EQ(r.status, 0);
//   EXPECT_EQ(r.text("start", 8, 63, 12), "4 = DiskCopy");
//
// The script format is described at the top of platform/console/headless.cpp:
// "key ENTER", "text abc", "click 8 63 [left|right|both] [hold N]", "snap NAME",
// "wait MS", "# ...".
// Each run is a session of its own (a fresh video device), with the screens
// written into a temporary directory that lives as long as the result.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace qx::test {

struct HeadlessOptions {
  std::string size;                       // QX_HEADLESS_SIZE, "COLSxROWS"; empty: 80x30
  bool mouse = true;                      // false: QX_MOUSE=off
  std::map<std::string, std::string> env; // more variables (QX_DRIVES, ...)
  std::filesystem::path cwd;              // where the program starts; empty: here
};

struct HeadlessResult {
  int status = -1;        // exit status; 128 + the signal when killed
  std::string output;     // standard output and error together (in a session
                          // standard output is the screen, so mostly errors)
  std::filesystem::path screens; // QX_SCREEN_DIR

  // A screen the script asked for ("snap NAME"), or "final" (written when the
  // last program ends), as UTF-8 lines; empty when it was not written.
  std::string screen(const std::string& name = "final") const;
  // One row of it (1-based), trailing blanks cut off.
  std::string row(const std::string& name, int row) const;
  // len characters from (row, col), 1-based, blank-padded past the line end.
  std::string text(const std::string& name, int row, int col, int len) const;
  bool has_png(const std::string& name) const;

  std::shared_ptr<void> keep; // the temporary directory
};

// Runs argv as the first program of a fresh headless session with the script.
HeadlessResult run_headless(const std::vector<std::string>& argv, const std::string& script,
                            const HeadlessOptions& options = {});

// A run as run_headless makes it, left going while the test acts on it
// (looks at its processes, ends it by a signal). A program still running
// when it goes is killed.
class HeadlessChild {
 public:
  HeadlessChild(const std::vector<std::string>& argv, const std::string& script,
                const HeadlessOptions& options = {});
  ~HeadlessChild();
  HeadlessChild(const HeadlessChild&) = delete;
  HeadlessChild& operator=(const HeadlessChild&) = delete;

  pid_t pid() const { return pid_; } // -1 when it could not start
  // The screen of the script's "snap NAME" once written (waited for, a
  // minute at most); empty when the program ended first.
  std::string wait_snap(const std::string& name) const;
  // Waits for the end (two minutes at most, then kills): the status (128 +
  // the signal when killed), the output, the screens.
  HeadlessResult wait();

 private:
  HeadlessResult result_;
  pid_t pid_ = -1;
  std::filesystem::path output_;
};

// Runs body in a forked child of this test program on a headless console fed
// by script, for routines of the library that read keys and clicks (the
// console reads its script once per process). body writes "name=value" lines;
// they come back in values, and the screens the script asked for ("snap NAME")
// in screens, as UTF-8 text. screen_dir is where the snaps go (a temporary
// directory when empty); nothing else is written there.
struct ChildRun {
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> screens;
};
ChildRun in_headless_child(const std::string& script, const std::function<void(std::ostream&)>& body,
                           const std::map<std::string, std::string>& env = {},
                           std::filesystem::path screen_dir = {});

} // namespace qx::test
