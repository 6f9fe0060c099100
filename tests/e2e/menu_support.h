// Helpers for the menu's end-to-end tests: child processes with a chosen
// environment (the tmux test), the form's labels, and reading PNG screens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/machine.h"

namespace qx::test::menu {

namespace fs = std::filesystem;

// Environment changes for a child: a value sets, nullopt removes.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct Proc {
  int status = -1;        // exit status, 128 + signal, -1 when it could not start
  bool timed_out = false; // killed after the deadline
  std::string out, err;
};

// Runs a host program (looked up in PATH) in cwd with the environment changed,
// standard input from /dev/null; killed when it outlives deadline_s.
Proc spawn(const std::vector<std::string>& argv, const EnvChanges& env, const fs::path& cwd, int deadline_s = 60);

// The host path of a program in PATH, "" when there is none.
std::string find_in_path(const std::string& name);

// Puts the interpreter at C:\DOS\COMMAND.COM of the machine.
void install_interpreter(const TempMachine& m);

// The environment a menu started in a terminal gets: the machine's drives,
// the session's variables of the calling process removed.
EnvChanges menu_env(const TempMachine& m);

// The labels of the main form: row, column (1-based), text and colour role.
struct FormLabel {
  int row, col;
  const char* text;
  int colour; // palette index of the standing colour set
};
inline constexpr FormLabel kFormLabels[] = {
    {3, 29, "DOS Disk Command Manager", 15}, {3, 63, "Function Code", 11},
    {4, 63, "0 = Backup", 14},               {5, 4, "From Drive Designation:", 14},
    {5, 63, "1 = Restore", 14},              {6, 4, "From Directory Name:", 14},
    {6, 63, "2 = Copy", 14},                 {7, 4, "From Sub Directory(s):", 14},
    {7, 63, "3 = Xcopy", 14},                {8, 63, "4 = DiskCopy", 14},
    {9, 4, "To Drive Designation:", 10},     {9, 63, "5 = Directory", 14},
    {10, 4, "To Directory Name:", 10},       {10, 63, "6 = Tree", 14},
    {11, 4, "To Sub Directory(s):", 10},     {11, 63, "7 = ChkDsk", 14},
    {15, 3, "Current Directory:", 15},       {15, 61, "Files Found:", 15},
};
inline constexpr const char* kPrompt = "Enter Function Code or ESC To Terminate";
inline constexpr const char* kNoColour = "No Medium Resolution Color Support";

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
struct Image {
  int width = 0, height = 0;
  std::vector<Rgb> pixels; // row by row
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
// Reads a PNG (any colour type libpng can expand to 8-bit RGB); empty on failure.
Image read_png(const fs::path& path);

// The colour a 6-bit palette level pair shows, as the consoles scale it.
Rgb from6(int r, int g, int b);

// The executor's starts that the stand-in recorded, one vector of its
// arguments 1 to 4 a start, and the same as text for a failure message.
using Args = std::vector<std::string>;
std::vector<Args> read_runs(const fs::path& log);
std::string show(const std::vector<Args>& runs);

// A detached tmux session at cols x rows on a test machine, its shell in C:'s
// host directory with the menu's environment. The pane is read with
// capture-pane; waits are bounded, so a hang fails instead of blocking.
class TmuxSession {
 public:
  TmuxSession(const TempMachine& m, int cols = 80, int rows = 30);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }
  const std::string& why() const { return why_; }

  Proc tmux(std::vector<std::string> args) const;
  void type(const std::string& text) const; // literally, as typed or as a terminal's reports
  void key(const std::string& name) const;  // a key by tmux's name ("Enter", "Escape")
  std::string pane_text() const;
  // n cells of the pane from (row, col), 1-based; a character outside ASCII as '?'.
  std::string at(int row, int col, std::size_t n) const;
  // A format variable of the pane ("alternate_on").
  std::string flag(const std::string& name) const;
  bool wait_for(const std::string& text) const;

 private:
  const TempMachine& machine_;
  std::string tmux_;
  fs::path socket_;
  EnvChanges env_;
  bool started_ = false;
  std::string why_;
};

} // namespace qx::test::menu
