// The diskette prompts: their lines, the key each waits for, Ctrl-C, the end
// of the input, a line from a pipe, and the change key while they wait.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"
#include "shell/prompt.h"
#include "shell/shell.h"
#include "tests/support/headless.h"

namespace {

namespace fs = std::filesystem;
using qx::shell::Answer;
using qx::shell::diskette_prompt;
using qx::shell::WaitFor;

const char* name(Answer a) {
  switch (a) {
    case Answer::Ready: return "ready";
    case Answer::Broken: return "broken";
    case Answer::Ended: return "ended";
  }
  return "?";
}

constexpr std::string_view kInsert = "Insert new diskette for drive A:\n";

// ---------------------------------------------------------------- from a pipe

struct PipeRun {
  std::vector<std::string> answers;
  std::string output;
};

// Runs prompts in a child whose standard input is a pipe holding input and
// whose standard output is a file: a plain program, no session.
PipeRun prompts_from_pipe(const std::string& input, int prompts, WaitFor how) {
  const fs::path dir = fs::temp_directory_path() / ("qx-prompt-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "out", answers = dir / "answers";
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  // What earlier tests of this process left unwritten must not go out as the child's.
  qx::con::flush();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    ::dup2(p[0], STDIN_FILENO);
    ::close(p[0]);
    ::close(p[1]);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::unsetenv("QX_VIDEO");
    ::unsetenv("QX_CONSOLE");
    std::ofstream a(answers);
    for (int i = 0; i < prompts; ++i) a << name(diskette_prompt(kInsert, how)) << std::endl;
    qx::con::flush();
    ::_exit(0);
  }
  ::close(p[0]);
  EXPECT_EQ(::write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(p[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  PipeRun r;
  std::ifstream in(answers);
  for (std::string line; std::getline(in, line);) r.answers.push_back(line);
  std::ifstream o(out);
  std::stringstream ss;
  ss << o.rdbuf();
  r.output = ss.str();
  fs::remove_all(dir);
  return r;
}

TEST(DiskettePrompt, FromAPipeALineIsTheKey) {
  struct C {
    const char* input;
    WaitFor how;
    std::vector<std::string> want; // three prompts
  } const table[] = {
      {"\n\n\n", WaitFor::Enter, {"ready", "ready", "ready"}},
      {"y\n\n", WaitFor::Enter, {"ready", "ready", "ended"}},
      {"", WaitFor::AnyKey, {"ended", "ended", "ended"}},
      {"abc", WaitFor::AnyKey, {"ready", "ended", "ended"}}, // a last line without its end
      {"one\ntwo\n", WaitFor::AnyKey, {"ready", "ready", "ended"}},
      {"\x03\n", WaitFor::Enter, {"broken", "broken", "broken"}},
  };
  for (const C& c : table) {
    PipeRun r = prompts_from_pipe(c.input, 3, c.how);
    EXPECT_EQ(r.answers, c.want) << ::testing::PrintToString(c.input);
  }
}

TEST(DiskettePrompt, LinesAsDosWritesThem) {
  struct C {
    WaitFor how;
    const char* last;
  } const table[] = {
      {WaitFor::Enter, "and press ENTER when ready..."},
      {WaitFor::AnyKey, "Press any key to continue . . ."},
  };
  for (const C& c : table) {
    PipeRun r = prompts_from_pipe("\n", 1, c.how);
    EXPECT_EQ(r.output, std::string(kInsert) + c.last + "\n");
  }
}

// ---------------------------------------------------------------- in a session

// A drive A: of three diskettes, kept in the session's store.
bool fake_change(int drive, int slot, std::string& notice) {
  if (drive == 0) drive = 1;
  if (drive != 1) return false;
  if (slot < 0) slot = (std::max(qx::con::session_diskette(1), 0) + 1) % 3;
  qx::con::set_session_diskette(1, slot);
  notice = "A: " + std::to_string(slot + 1);
  return true;
}

qx::test::ChildRun prompt_in_session(const std::string& script, WaitFor how) {
  return qx::test::in_headless_child(script, [&](std::ostream& out) {
    qx::video::set_mode(qx::video::kModeColorText80);
    qx::con::set_diskette_changer(fake_change);
    out << "answer=" << name(diskette_prompt(kInsert, how)) << '\n';
    out << "break=" << qx::shell::break_requested() << '\n';
    out << "slot=" << qx::con::session_diskette(1) << '\n';
    // What the script has after the key the prompt took.
    out << "next=" << (qx::input::input_ended() ? -1 : qx::input::read_key()) << '\n';
    qx::input::key_waiting(); // takes the snap
  });
}

TEST(DiskettePrompt, InASessionTheKeyItWaitsFor) {
  struct C {
    const char* script;
    WaitFor how;
    const char* answer;
    const char* next;
  } const table[] = {
      // ENTER only: other keys, extended keys included, are passed over.
      {"key a ESC 0 28 ENTER z\n", WaitFor::Enter, "ready", "122"},
      {"key F1 z\n", WaitFor::AnyKey, "ready", "122"},
      {"key ESC z\n", WaitFor::AnyKey, "ready", "122"},
      {"key a CTRL-C ENTER\n", WaitFor::Enter, "broken", "13"},
      {"key CTRL-C z\n", WaitFor::AnyKey, "broken", "122"},
      // The input ran out: the ESC a session then reads is no key pressed.
      {"key a b\n", WaitFor::Enter, "ended", "-1"},
      {"", WaitFor::AnyKey, "ended", "-1"},
  };
  for (const C& c : table) {
    auto run = prompt_in_session(c.script, c.how);
    EXPECT_EQ(run.values["answer"], c.answer) << c.script;
    EXPECT_EQ(run.values["break"], std::string(c.answer) == "broken" ? "1" : "0") << c.script;
    EXPECT_EQ(run.values["next"], c.next) << c.script;
  }
}

TEST(DiskettePrompt, ChangeKeyWorksWhileItWaits) {
  auto run = prompt_in_session("key CTRL-F4 CTRL-F4\nchange A 2\nkey CTRL-F4\nsnap waiting\nkey ENTER z\nsnap after\n",
                               WaitFor::Enter);
  EXPECT_EQ(run.values["answer"], "ready");
  EXPECT_EQ(run.values["slot"], "2"); // 1, 2, then diskette 2 (slot 1) and the next
  EXPECT_EQ(run.values["next"], "122");
  const std::string& waiting = run.screens["waiting"];
  EXPECT_EQ(waiting.rfind("Insert new diskette for drive A:\nand press ENTER when ready...", 0), 0u) << waiting;
  const std::string& after = run.screens["after"];
  EXPECT_EQ(after.rfind("Insert new diskette for drive A:\nand press ENTER when ready...\n", 0), 0u) << after;
}

} // namespace
