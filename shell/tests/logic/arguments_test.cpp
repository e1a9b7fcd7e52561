// The single-instance switches: which arguments turn the check off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/arguments.h"

namespace trembit::shell {
namespace {

TEST(SingleInstanceSwitches, OnlyExactWholeArgumentsTurnTheCheckOff) {
  struct Case {
    std::vector<std::string> arguments;
    bool check_wanted;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{"--exit"}, false},
      {{"--restart"}, false},
      {{"trembit://open", "--restart"}, false},
      {{"--EXIT"}, true},
      {{"--Restart"}, true},
      {{"--exit=1"}, true},
      {{"--exit "}, true},
      {{"x--restart"}, true},
      {{"-exit"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SingleInstanceCheckWanted(c.arguments), c.check_wanted)
        << (c.arguments.empty() ? "(none)" : c.arguments.front());
  }
}

}  // namespace
}  // namespace trembit::shell
