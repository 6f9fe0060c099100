// The build tree installed into a prefix of its own, and the Debian package
// made from it: the programs, the DOS commands and the man pages, and a
// start from the installed files alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/menu_support.h"
#include "tests/support/headless.h"

namespace qx::test::menu {
namespace {

const std::vector<std::string> kDosNames = {"COMMAND.COM", "XCOPY.EXE",    "TREE.COM",   "CHKDSK.EXE",
                                            "FORMAT.COM",  "DISKCOPY.COM", "BACKUP.COM", "RESTORE.COM",
                                            "LABEL.COM",   "ATTRIB.EXE"};

// The maintainer the packaging tests give: an address lintian accepts, in a
// domain reserved for examples, so that no one's mail is named.
const char* const kTestMaintainer = "qx install test <qx-install-test@example.org>";

TEST(Install, IntoAPrefixAndStartFromThere) {
  TempMachine m;
  const fs::path prefix = m.base() / "prefix";
  Proc install = spawn({"cmake", "--install", QX_BUILD_TREE, "--prefix", prefix.string()}, {}, m.base(), 120);
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  for (const char* p : {"bin/qxmenu", "bin/qxexec", "bin/qxcommand"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / p)) << p; // itself or through its link
    EXPECT_NE(fs::status(prefix / p).permissions() & fs::perms::owner_exec, fs::perms::none) << p;
  }
  for (const char* p : {"share/man/man1/qxmenu.1.gz", "share/man/man1/qxcommand.1.gz", "share/man/man1/qxexec.1.gz",
                        "share/doc/qx/changelog.gz", "share/doc/qx/copyright"})
    EXPECT_TRUE(fs::exists(prefix / p)) << p;
  // Every DOS name is the interpreter itself, through a link that stays in
  // the directory (a drive over it follows no link out); the executor is
  // QXEXEC.EXE; the host names lead to the same files.
  fs::path libdir;
  for (const char* l : {"lib", "lib64", "lib/x86_64-linux-gnu"})
    if (fs::exists(prefix / l / "qx/dos/COMMAND.COM")) libdir = prefix / l / "qx/dos";
  ASSERT_FALSE(libdir.empty());
  for (const std::string& n : kDosNames) {
    EXPECT_TRUE(fs::equivalent(libdir / n, libdir / "COMMAND.COM")) << n;
    if (fs::is_symlink(libdir / n)) {
      EXPECT_EQ(fs::read_symlink(libdir / n), "COMMAND.COM") << n;
    }
  }
  EXPECT_TRUE(fs::equivalent(prefix / "bin/qxcommand", libdir / "COMMAND.COM"));
  EXPECT_TRUE(fs::equivalent(prefix / "bin/qxexec", libdir / "QXEXEC.EXE"));

  // The installed interpreter, over a drive mapped on the installed commands.
  EnvChanges env = menu_env(m);
  env["QX_DRIVES"] = "C=" + m.root('C').string() + ";Z=" + libdir.string();
  env["COMSPEC"] = "Z:\\COMMAND.COM";
  env["QX_PATH"] = "Z:\\";
  m.file('C', "SRC/ONE.TXT", std::string("one"));
  Proc run = spawn({(prefix / "bin/qxcommand").string(), "/C", "XCOPY C:\\SRC C:\\DST\\ /S"}, env, m.root('C'), 60);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(m.read('C', "DST/ONE.TXT"), "one") << run.out;
  for (const char* p : {"qxmenu", "qxexec", "qxcommand"}) {
    Proc version = spawn({(prefix / "bin" / p).string(), "--version"}, env, m.root('C'), 20);
    EXPECT_EQ(version.status, 0) << p;
    EXPECT_EQ(version.out.rfind(std::string(p) + " ", 0), 0u) << version.out;
  }

  // The man pages render without complaint.
  if (!find_in_path("man").empty()) {
    Proc man = spawn({"man", "--warnings", "-l", (prefix / "share/man/man1/qxmenu.1.gz").string()},
                     {{"MANWIDTH", "80"}}, m.base(), 30);
    EXPECT_EQ(man.status, 0) << man.err;
    EXPECT_EQ(man.err, "");
    EXPECT_NE(man.out.find("QX_DRIVES"), std::string::npos);
  }
}

// A new user's start: the installed programs, one QX_DRIVES line with ~ in
// it, a diskette image not made yet, nothing copied anywhere. FORMAT (found
// on Z: through the default PATH) makes the diskette; the menu, started in a
// directory that is none of the drives, finds the executor on Z: and copies
// onto it.
TEST(Install, OneDrivesLineIsAllAUserTypes) {
  TempMachine m;
  const fs::path prefix = m.base() / "prefix";
  Proc install = spawn({"cmake", "--install", QX_BUILD_TREE, "--prefix", prefix.string()}, {}, m.base(), 120);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const fs::path home = m.base() / "home";
  const fs::path elsewhere = m.base() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const auto& [rel, content] : std::vector<std::pair<std::string, std::string>>{
           {"UTIL/README.TXT", "utilities\r\n"},
           {"UTIL/BIN/TOOLS.CFG", "[tools]\r\n"},
           {"UTIL/BIN/TOOLS.DAT", std::string(3000, 'x')},
           {"UTIL/BIN/OLD/X.TXT", "old\r\n"}}) {
    fs::create_directories((home / "dos" / rel).parent_path());
    std::ofstream(home / "dos" / rel, std::ios::binary) << content;
  }
  const std::string drives = "C=~/dos;A=~/floppy.img";
  // Nothing of ours set but the drives (and HOME, the user's own).
  for (const char* v : {"COMSPEC", "QX_PATH", "QX_DOS_COMMANDS"}) unsetenv(v);
  const std::map<std::string, std::string> env = {{"QX_DRIVES", drives}, {"HOME", home.string()}};
  const std::string qxcommand = (prefix / "bin/qxcommand").string();
  // The interpreter runs in a directory that is none of the drives (and back after).
  struct Cwd {
    fs::path was = fs::current_path();
    ~Cwd() { fs::current_path(was); }
  } cwd;
  fs::current_path(elsewhere);
  std::string out;
  EXPECT_NE(run_process({qxcommand, "/C", "DIR A:"}, env, "", out), 0);
  EXPECT_NE(out.find("Not ready reading drive A"), std::string::npos) << out;
  ASSERT_EQ(run_process({qxcommand, "/C", "FORMAT A: /V:WORK"}, env, "\nN\n", out), 0) << out;
  ASSERT_EQ(fs::file_size(home / "floppy.img"), 1474560u) << out;

  HeadlessOptions o;
  o.cwd = elsewhere;
  o.env["QX_DRIVES"] = drives;
  o.env["HOME"] = home.string();
  const std::string script = "text 2\ntext u\nkey DOWN\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\n"
                             "snap panel\nkey ENTER\nsnap confirm\nkey ENTER\nsnap run\nkey ENTER\nsnap form\nkey ESC\n";
  HeadlessResult r = run_headless({(prefix / "bin/qxmenu").string()}, script, o);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.screen("confirm").find("Could Not Be Started"), std::string::npos) << r.screen("confirm");
  EXPECT_NE(r.screen("confirm").find("COPY C:\\UTIL\\BIN\\*.* A:\\"), std::string::npos) << r.screen("confirm");
  EXPECT_NE(r.screen("run").find("2 file(s) copied"), std::string::npos) << r.screen("run");
  EXPECT_NE(r.screen("form").find("Enter Function Code"), std::string::npos) << r.screen("form");

  // What is on the diskette, as other people's tools read it.
  EXPECT_EQ(run_process({qxcommand, "/C", "DIR A:"}, env, "", out), 0) << out;
  EXPECT_NE(out.find("TOOLS    DAT      3000"), std::string::npos) << out;
  EXPECT_NE(out.find("Volume in drive A is WORK"), std::string::npos) << out;
  if (!find_in_path("fsck.fat").empty()) {
    Proc fsck = spawn({"fsck.fat", "-n", (home / "floppy.img").string()}, {}, m.base(), 60);
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  }
  if (!find_in_path("mtype").empty()) {
    Proc type = spawn({"mtype", "-i", (home / "floppy.img").string(), "::TOOLS.CFG"}, {{"MTOOLS_SKIP_CHECK", "1"}},
                      m.base(), 60);
    EXPECT_EQ(type.out, "[tools]\r\n") << type.err;
  }
  // Nothing was copied into the user's tree.
  EXPECT_FALSE(fs::exists(home / "dos/COMMAND.COM"));
  EXPECT_FALSE(fs::exists(home / "dos/QXEXEC.EXE"));
}

TEST(Install, DebianPackageHoldsTheSameAndSaysWhatItNeeds) {
  if (find_in_path("cpack").empty() || find_in_path("dpkg-deb").empty() || find_in_path("dpkg-shlibdeps").empty())
    GTEST_SKIP() << "no cpack, dpkg-deb or dpkg-shlibdeps";
  TempMachine m;
  const fs::path out = m.base() / "deb";
  Proc pack = spawn({"cpack", "-G", "DEB", "-B", out.string(), "-D",
                     std::string("CPACK_DEBIAN_PACKAGE_MAINTAINER=") + kTestMaintainer, "--config",
                     std::string(QX_BUILD_TREE) + "/CPackConfig.cmake"},
                    {}, m.base(), 300);
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << pack.out;

  Proc list = spawn({"dpkg-deb", "-c", deb.string()}, {}, m.base(), 60);
  ASSERT_EQ(list.status, 0) << list.err;
  for (const char* f : {"./usr/bin/qxmenu", "./usr/bin/qxexec", "./usr/bin/qxcommand", "/qx/dos/COMMAND.COM",
                        "/qx/dos/BACKUP.COM -> COMMAND.COM", "/qx/dos/QXEXEC.EXE", "./usr/share/man/man1/qxmenu.1.gz",
                        "./usr/share/man/man1/qxcommand.1.gz", "./usr/share/man/man1/qxexec.1.gz -> qxmenu.1.gz",
                        "./usr/share/doc/qx/changelog.gz", "./usr/share/doc/qx/copyright"})
    EXPECT_NE(list.out.find(f), std::string::npos) << f << "\n" << list.out;
  Proc depends = spawn({"dpkg-deb", "-f", deb.string(), "Depends"}, {}, m.base(), 60);
  for (const char* d : {"console-setup-linux", "libtinfo", "libpng", "zlib1g", "libc6"})
    EXPECT_NE(depends.out.find(d), std::string::npos) << d << ": " << depends.out;
  // The terminfo entries are in ncurses-base, which is essential: no package names it.
  EXPECT_EQ(depends.out.find("ncurses-base"), std::string::npos) << depends.out;
  Proc maintainer = spawn({"dpkg-deb", "-f", deb.string(), "Maintainer"}, {}, m.base(), 60);
  EXPECT_EQ(maintainer.out, std::string(kTestMaintainer) + "\n");
}

// Bytes the unpacked tree takes, as du --apparent-size counts them with
// directories left out (their size is the file system's): every file once
// however many hard links it has, a symbolic link by its own length.
std::uintmax_t installed_bytes(const fs::path& root) {
  std::set<std::pair<dev_t, ino_t>> seen;
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (seen.insert({st.st_dev, st.st_ino}).second) bytes += static_cast<std::uintmax_t>(st.st_size);
  }
  return bytes;
}

// The package as a release tree makes it, the way the README builds it: a
// tree of its own beside the test tree (built again only where the sources
// changed), packed with a maintainer given at configure time, judged by
// lintian at its default level, and its Installed-Size the size it takes.
TEST(Install, ReleasePackagePassesLintianAndSaysItsSize) {
  for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian"})
    if (find_in_path(tool).empty()) GTEST_SKIP() << "no " << tool << " (scripts/setup.sh installs it)";
  TempMachine m;

  // Without a maintainer, or with one lintian would call bogus, no package is made.
  for (const char* bad : {"", "qx developers <qx@localhost>"}) {
    Proc refused = spawn({"cpack", "-G", "DEB", "-B", (m.base() / "refused").string(), "-D",
                          std::string("CPACK_DEBIAN_PACKAGE_MAINTAINER=") + bad, "--config",
                          std::string(QX_BUILD_TREE) + "/CPackConfig.cmake"},
                         {}, m.base(), 120);
    EXPECT_NE(refused.status, 0) << bad;
    EXPECT_NE((refused.out + refused.err).find("QX_PACKAGE_MAINTAINER"), std::string::npos)
        << bad << "\n" << refused.out << refused.err;
  }

  const fs::path tree = fs::path(QX_BUILD_TREE) / "package-release";
  Proc configure = spawn({"cmake", "-S", QX_SOURCE_DIR, "-B", tree.string(), "-DCMAKE_BUILD_TYPE=Release",
                          "-DQX_TESTS=OFF", std::string("-DQX_PACKAGE_MAINTAINER=") + kTestMaintainer},
                         {}, m.base(), 120);
  ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
  Proc build = spawn({"cmake", "--build", tree.string(), "-j4"}, {}, m.base(), 240);
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  const fs::path out = m.base() / "deb";
  Proc pack = spawn({"cpack", "-G", "DEB", "-B", out.string(), "--config", (tree / "CPackConfig.cmake").string()}, {},
                    m.base(), 120);
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << pack.out;

  Proc lint = spawn({"lintian", "--fail-on", "error,warning", deb.string()}, {}, m.base(), 240);
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  for (const char* tag : {"E: ", "W: "}) EXPECT_EQ(lint.out.find(tag), std::string::npos) << lint.out;

  const fs::path root = m.base() / "unpacked";
  Proc unpack = spawn({"dpkg-deb", "-x", deb.string(), root.string()}, {}, m.base(), 60);
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  // The DOS names are links to one program: counted as copies they would
  // make the package several times its size.
  fs::path libdir;
  for (const char* l : {"usr/lib", "usr/lib64", "usr/lib/x86_64-linux-gnu"})
    if (fs::exists(root / l / "qx/dos/COMMAND.COM")) libdir = root / l / "qx/dos";
  ASSERT_FALSE(libdir.empty());
  for (const std::string& n : kDosNames) EXPECT_TRUE(fs::equivalent(libdir / n, libdir / "COMMAND.COM")) << n;
  // Each start maps the C library alone: the C++ library is linked in, and
  // zlib, libpng and libtinfo are opened when work first needs them.
  for (const fs::path& program : {root / "usr/bin/qxmenu", libdir / "COMMAND.COM", libdir / "QXEXEC.EXE"}) {
    Proc dynamic = spawn({"readelf", "-d", program.string()}, {}, m.base(), 60);
    ASSERT_EQ(dynamic.status, 0) << dynamic.err;
    std::vector<std::string> needed;
    for (std::size_t at = dynamic.out.find("(NEEDED)"); at != std::string::npos;
         at = dynamic.out.find("(NEEDED)", at + 1)) {
      const std::size_t open = dynamic.out.find('[', at), close = dynamic.out.find(']', open);
      std::string name = dynamic.out.substr(open + 1, close - open - 1);
      if (name.rfind("ld-linux", 0) != 0) needed.push_back(name); // the loader itself, there in every start
    }
    EXPECT_EQ(needed, (std::vector<std::string>{"libc.so.6"})) << program;
    Proc version = spawn({program.string(), "--version"}, {}, m.base(), 20);
    EXPECT_EQ(version.status, 0) << program << version.err;
  }
  Proc field = spawn({"dpkg-deb", "-f", deb.string(), "Installed-Size"}, {}, m.base(), 60);
  ASSERT_EQ(field.status, 0) << field.err;
  const long declared = std::atol(field.out.c_str());
  const long real = static_cast<long>((installed_bytes(root) + 1023) / 1024);
  EXPECT_GT(real, 1000) << "the programs are megabytes";
  EXPECT_LE(std::labs(declared - real), 4) << "Installed-Size " << declared << " KiB, unpacked " << real << " KiB";
}

} // namespace
} // namespace qx::test::menu
