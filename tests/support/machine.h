// Test machines: drives over fresh host directories, and running the
// interpreter as a separate program on them.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qx::test {

// A drive of a test machine: letter, and a diskette format or "" for a hard disk.
struct DriveSpec {
  char letter;
  std::string format;      // "", "360K", "720K", "1.2M", "1.44M", "2.88M"
  bool inserted = true;    // a diskette drive without its medium when false
  // The drive's media as QX_DRIVES gives them ("a1.img|a2.img|"): names
  // relative to the machine's base directory, absolute paths as they are;
  // nothing is made for them. Empty: a host directory of its own.
  std::string media = {};
};

// Creates a host directory per drive below a fresh temporary directory, sets
// QX_DRIVES, clears any handed-down state and boots the DOS layer in this
// process. The directories are removed again when the machine goes.
class TempMachine {
 public:
  // With commands_drive, the machine has the build tree's Z: of DOS commands
  // (read-only), as the programs run from the build tree have it.
  explicit TempMachine(std::vector<DriveSpec> drives = {{'C', ""}}, bool commands_drive = false);
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  // Host directory of a drive (it may not exist for an empty diskette drive).
  std::filesystem::path root(char letter) const;
  // Host path of a relative path on a drive ("UTIL/BIN/X.TXT").
  std::filesystem::path host(char letter, const std::string& rel) const;
  // Writes a host file of the given size (parents created), or given content.
  void file(char letter, const std::string& rel, std::size_t size) const;
  void file(char letter, const std::string& rel, const std::string& content) const;
  void dir(char letter, const std::string& rel) const;
  std::string read(char letter, const std::string& rel) const;
  // Boots the DOS layer again (after changing the host tree or environment).
  void reboot() const;
  std::string drives_value() const { return drives_; }
  // The directory the drives' directories and media lie in.
  const std::filesystem::path& base() const { return base_; }

  // Runs "qxcommand /C line" (or with stdin_text as interactive input when line
  // is empty) on this machine and returns its exit status; output in out.
  int run(const std::string& line, std::string& out, const std::string& stdin_text = {}) const;
  // Runs a program of the multi-call executable by role name ("XCOPY") with args.
  int run_program(const std::string& role, const std::vector<std::string>& args, std::string& out,
                  const std::string& stdin_text = {}) const;

 private:
  std::filesystem::path base_;
  std::map<char, std::filesystem::path> roots_;
  std::string drives_;
  bool commands_drive_ = false;
};

// The build tree's directory of DOS commands (Z:).
std::filesystem::path commands_dir();

// The lines of a program's output (a carriage return before a line end dropped).
std::vector<std::string> lines(const std::string& text);
// Every file and directory on the given drives: "C:UTIL/A.TXT" to its content,
// "<dir>" for a directory, "<link>" for a symbolic link.
std::map<std::string, std::string> snapshot(const TempMachine& m, const std::string& letters);

// Runs a host program with arguments, environment additions and input; returns
// the exit status and captures standard output and standard error together.
int run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const std::string& stdin_text, std::string& out);

// A program started without waiting for it, with this process's environment
// and extra_env; its input /dev/null, its output to out.
pid_t start_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                    const std::string& out = "/dev/null");

} // namespace qx::test
