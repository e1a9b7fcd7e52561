// Command selection: only the first argument, matched whole and with its
// letter case.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "logic/command.h"

namespace trembit::loopback {
namespace {

// Feeds argument lists to ParseCommand and checks the command kind and the text that goes with it.
// The first argument alone picks the kind; a second one matters only to --enable and --disable,
// which take it as the SID, and further ones are ignored.
TEST(ParseCommand, FirstArgumentSelectsExactly) {
  struct Case {
    std::vector<std::wstring_view> args;
    CommandKind kind;
    // The SID for enable and disable, the option itself when its SID is missing, the unrecognized
    // argument for kUnknown, otherwise empty. An empty second argument still counts as given, so
    // --disable with "" is not kMissingSid.
    std::wstring_view argument;
  };
  const Case cases[] = {
      {{L"--help"}, CommandKind::kHelp, L""},
      {{L"-h", L"--status"}, CommandKind::kHelp, L""},
      {{L"/?"}, CommandKind::kHelp, L""},
      {{L"--status", L"junk"}, CommandKind::kStatus, L""},
      {{L"--list", L"--enable"}, CommandKind::kList, L""},
      {{L"--List"}, CommandKind::kUnknown, L"--List"},
      {{L"--enable", L"S-1-15-2-1", L"more"}, CommandKind::kEnable, L"S-1-15-2-1"},
      {{L"--disable", L""}, CommandKind::kDisable, L""},
      {{L"--enable"}, CommandKind::kMissingSid, L"--enable"},
      {{L"--disable"}, CommandKind::kMissingSid, L"--disable"},
      {{L"--ENABLE", L"S-1-15-2-1"}, CommandKind::kUnknown, L"--ENABLE"},
      {{L"--Status"}, CommandKind::kUnknown, L"--Status"},
      {{L"-H"}, CommandKind::kUnknown, L"-H"},
      {{L""}, CommandKind::kUnknown, L""},
      {{L"S-1-15-2-1", L"--enable"}, CommandKind::kUnknown, L"S-1-15-2-1"},
  };
  for (const auto& c : cases) {
    const Command command = ParseCommand(c.args);
    // front() needs at least one argument, so a case with an empty list would break this message.
    EXPECT_EQ(command.kind, c.kind) << std::wstring(c.args.front());
    EXPECT_EQ(command.argument, c.argument) << std::wstring(c.args.front());
  }
}

}  // namespace
}  // namespace trembit::loopback
