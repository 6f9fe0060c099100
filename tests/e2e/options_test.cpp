// The host options of the three programs: answered before anything else,
// with no terminal and no drives, and an unknown one refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/menu_support.h"

namespace qx::test::menu {
namespace {

struct Program {
  const char* name;
  const char* path;
};

class HostOptions : public ::testing::TestWithParam<Program> {
 protected:
  // No terminal, no drives, a TERM nothing can draw on: an answer that
  // reached for any of them would fail or hang here.
  Proc run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{GetParam().path};
    argv.insert(argv.end(), args.begin(), args.end());
    EnvChanges env = menu_env(machine_);
    env["QX_DRIVES"] = "C=/nonexistent-qx-drive";
    env["TERM"] = "dumb";
    return spawn(argv, env, machine_.base(), 20);
  }
  TempMachine machine_;
};

TEST_P(HostOptions, HelpAndVersionAnswerAtOnce) {
  const std::string name = GetParam().name;
  Proc help = run({"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage: " + name + " ", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("Exit status"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");

  Proc version = run({"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.rfind(name + " ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version.out;
}

TEST_P(HostOptions, UnknownOptionGivesUsageAndStatusTwo) {
  const std::string name = GetParam().name;
  Proc p = run({"--frobnicate"});
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.out, "");
  EXPECT_NE(p.err.find("unknown option '--frobnicate'"), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("usage: " + name + " "), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(ThreePrograms, HostOptions,
                         ::testing::Values(Program{"qxmenu", QX_QXMENU}, Program{"qxexec", QX_QXEXEC},
                                           Program{"qxcommand", QX_QXCOMMAND}),
                         [](const ::testing::TestParamInfo<Program>& i) { return std::string(i.param.name); });

// Started by a DOS name, the program is that command: "--help" is its
// argument as DOS gives it, not the host's option.
TEST(HostOptionsByDosName, ACommandTakesItsArgumentsAsDosGivesThem) {
  TempMachine m;
  const fs::path tree = m.host('C', "TREE.COM");
  fs::create_symlink(QX_QXCOMMAND, tree);
  EnvChanges env = menu_env(m);
  Proc p = spawn({tree.string(), "--help"}, env, m.root('C'), 20);
  EXPECT_EQ(p.out.find("usage:"), std::string::npos) << p.out;
  EXPECT_NE(p.status, 0);
}

} // namespace
} // namespace qx::test::menu
