#include "binary_path.h"

#include <gtest/gtest.h>

namespace trembit::helperctl {
namespace {

struct BinaryPathCase {
  const char* binary_path;
  const char* program;
};

class BinaryPathTest : public testing::TestWithParam<BinaryPathCase> {};

TEST_P(BinaryPathTest, NamesTheProgram) {
  EXPECT_EQ(ProgramOfBinaryPath(GetParam().binary_path), GetParam().program);
}

INSTANTIATE_TEST_SUITE_P(ServiceManagerForms, BinaryPathTest,
                         testing::Values(BinaryPathCase{R"(C:\trembit\helper.exe)", R"(C:\trembit\helper.exe)"},
                                         BinaryPathCase{R"("C:\Program Files\T\helper.exe" -x "y")",
                                                        R"(C:\Program Files\T\helper.exe)"},
                                         BinaryPathCase{R"(  "C:\a b\helper.exe")", R"(C:\a b\helper.exe)"},
                                         BinaryPathCase{R"("C:\unclosed\helper.exe)", R"(C:\unclosed\helper.exe)"},
                                         BinaryPathCase{R"(C:\T\helper.EXE --flag value)", R"(C:\T\helper.EXE)"},
                                         // A blank inside an unquoted folder name: the first ".exe " ends the program.
                                         BinaryPathCase{R"(C:\My Apps\helper.exe run)", R"(C:\My Apps\helper.exe)"},
                                         BinaryPathCase{R"(C:\T\helper)", R"(C:\T\helper)"},
                                         BinaryPathCase{R"(C:\T\my.exe.d\helper.exe)", R"(C:\T\my.exe.d\helper.exe)"},
                                         BinaryPathCase{"", ""}, BinaryPathCase{"   ", ""}));

}  // namespace
}  // namespace trembit::helperctl
