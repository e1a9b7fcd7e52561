/*
 * Pins how a list of argument words, the command word first, becomes a typed command.
 * ParseCommandLine returns an Expected that holds one of several command structs, and the tests
 * take the wanted one out with std::get, which throws when the parser chose another. Accepted
 * lists are checked field by field, refused ones through a table of argument lists and their exact
 * error texts. The input is literals alone, so the tests share no state and can run in any order.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include "trembit/expected_gtest.h"

namespace trembit::provision {
namespace {

TEST(CommandLineTest, ProvisionTakesItsOptionsInAnyOrder) {
  const auto parsed =
      ParseCommandLine({"provision", "--key-file", "C:\\ProgramData\\Trembit\\helper.key", "--fresh", "--service",
                        "TrembitHelperService", "--core-dir", "C:\\Program Files\\Trembit\\core\\", "--users", "",
                        "--add-user", "S-1-5-21-1-2-3-1001"});
  ASSERT_TRUE(Succeeded(parsed));
  const auto& command = std::get<ProvisionCommand>(*parsed);
  EXPECT_EQ(command.service, "TrembitHelperService");
  // The argument ends in a backslash and the stored path does not, so code that takes core_dir
  // need not strip it.
  EXPECT_EQ(command.core_dir, "C:\\Program Files\\Trembit\\core");
  EXPECT_EQ(command.key_file, "C:\\ProgramData\\Trembit\\helper.key");
  EXPECT_TRUE(command.fresh);
  EXPECT_EQ(command.users_account, "");  // an unset installer property arrives as ""
  EXPECT_EQ(command.add_user_sid, "S-1-5-21-1-2-3-1001");

  // These three options are the least that provision accepts; leaving out --fresh is what makes
  // the run a repair.
  const auto repair = ParseCommandLine({"provision", "--service", "S", "--core-dir", "D", "--key-file", "F"});
  ASSERT_TRUE(Succeeded(repair));
  EXPECT_FALSE(std::get<ProvisionCommand>(*repair).fresh);
  // A folder property's separator goes; a root keeps its own.
  for (auto [given, passed] :
       {std::pair{"C:\\a\\core\\\\", "C:\\a\\core"}, std::pair{"C:\\a/", "C:\\a"}, std::pair{"C:\\", "C:\\"}}) {
    // Both trailing backslashes of the first path go, and so does a forward slash. "C:\" stays
    // whole, because "C:" alone means the current folder of that drive on Windows.
    const auto parsed = ParseCommandLine({"provision", "--service", "S", "--core-dir", given, "--key-file", "F"});
    EXPECT_EQ(std::get<ProvisionCommand>(*parsed).core_dir, passed);
  }
}

TEST(CommandLineTest, TheOtherCommands) {
  const auto unprovision =
      ParseCommandLine({"unprovision", "--service", "S", "--key-file", "F", "--users", "CONTOSO\\T", "--rollback"});
  ASSERT_TRUE(Succeeded(unprovision));
  EXPECT_EQ(std::get<UnprovisionCommand>(*unprovision).users_account, "CONTOSO\\T");
  EXPECT_TRUE(std::get<UnprovisionCommand>(*unprovision).rollback);
  EXPECT_EQ(std::get<StopServiceCommand>(*ParseCommandLine({"stop-service", "--service", "S"})).service, "S");

  const auto refuse = ParseCommandLine({"refuse-while-running", "--ui", "5", "C:\\a\\Trembit.exe", "C:\\a\\L.exe"});
  ASSERT_TRUE(Succeeded(refuse));
  EXPECT_EQ(std::get<RefuseWhileRunningCommand>(*refuse).ui_level, 5);
  EXPECT_EQ(std::get<RefuseWhileRunningCommand>(*refuse).programs,
            (std::vector<std::string>{"C:\\a\\Trembit.exe", "C:\\a\\L.exe"}));
  // Without --ui the first word after the command is already a program, and the level falls back
  // to 2.
  EXPECT_EQ(std::get<RefuseWhileRunningCommand>(*ParseCommandLine({"refuse-while-running", "x"})).ui_level, 2);

  EXPECT_EQ(
      std::get<MarkRunAsAdministratorCommand>(*ParseCommandLine({"mark-run-as-administrator", "C:\\l.lnk"})).shortcut,
      "C:\\l.lnk");
}

// One refused argument list and the whole error text it must give.
struct Rejected {
  std::vector<std::string> args;
  std::string message;
};

class RejectedCommandLine : public testing::TestWithParam<Rejected> {};

TEST_P(RejectedCommandLine, SaysWhy) {
  EXPECT_EQ(ParseCommandLine(GetParam().args), Unexpected(GetParam().message));
}

// An empty --service counts as a missing one, while an empty --users is accepted. The list with
// --service twice also lacks --core-dir and --key-file, yet the repetition is what gets reported.
// --rollback is refused here because it belongs to unprovision.
INSTANTIATE_TEST_SUITE_P(
    Faults, RejectedCommandLine,
    testing::Values(
        Rejected{{}, "no command given"}, Rejected{{"install"}, "unknown command install"},
        Rejected{{"provision", "--core-dir", "D", "--key-file", "F"}, "provision needs --service"},
        Rejected{{"provision", "--service", "", "--core-dir", "D", "--key-file", "F"}, "provision needs --service"},
        Rejected{{"provision", "--service", "S", "--core-dir", "D", "--key-file"},
                 "--key-file of provision needs a value"},
        Rejected{{"provision", "--service", "S", "--service", "T"}, "--service is given twice to provision"},
        Rejected{{"provision", "--service", "S", "--core-dir", "D", "--key-file", "F", "--rollback"},
                 "unknown option --rollback for provision"},
        Rejected{{"provision", "--service", "S", "--core-dir", "D", "--key-file", "F", "extra"},
                 "provision takes no argument extra"},
        Rejected{{"stop-service"}, "stop-service needs --service"},
        Rejected{{"refuse-while-running", "--ui", "full", "x"},
                 "--ui of refuse-while-running takes a number, not full"},
        Rejected{{"refuse-while-running", "--ui", "5"}, "refuse-while-running needs the programs to look for"},
        Rejected{{"mark-run-as-administrator"}, "mark-run-as-administrator takes one shortcut"},
        Rejected{{"mark-run-as-administrator", "a", "b"}, "mark-run-as-administrator takes one shortcut"}));

}  // namespace
}  // namespace trembit::provision
