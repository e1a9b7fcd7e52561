#include "arguments.h"

#include <gtest/gtest.h>

namespace trembit::helperctl {
namespace {

struct Accepted {
  std::vector<std::string> args;
  Action action;
  std::string method;
  std::string body;
};

class AcceptedArguments : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedArguments, SelectMethodAndBody) {
  const auto parsed = ParseArguments(GetParam().args);
  ASSERT_TRUE(std::holds_alternative<Invocation>(parsed)) << std::get<UsageError>(parsed).message;
  const auto& invocation = std::get<Invocation>(parsed);
  EXPECT_EQ(invocation.action, GetParam().action);
  EXPECT_EQ(invocation.method, GetParam().method);
  EXPECT_EQ(invocation.action == Action::kSigned ? invocation.body : invocation.raw_source, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Commands, AcceptedArguments,
                         testing::Values(Accepted{{"ping"}, Action::kSigned, "helper.ping", ""},
                                         Accepted{{"logs"}, Action::kSigned, "helper.logs", ""},
                                         Accepted{{"stop-service"}, Action::kSigned, "helper.stop_service", ""},
                                         Accepted{{"core-stop"}, Action::kSigned, "core.stop", ""},
                                         Accepted{{"core-start", "C:\\c.exe", "--x"},
                                                  Action::kSigned,
                                                  "core.start",
                                                  R"({"path":"C:\\c.exe","arg":"--x","home_dir":null})"},
                                         Accepted{{"core-start", "--home", "D:\\h", "p", ""},
                                                  Action::kSigned,
                                                  "core.start",
                                                  R"({"path":"p","arg":"","home_dir":"D:\\h"})"},
                                         Accepted{{"set-priority", "core.exe", "off"},
                                                  Action::kSigned,
                                                  "process.set_priority",
                                                  R"({"process_name":"core.exe","enable":false})"},
                                         Accepted{{"call", "Helper.Ping", "{}"}, Action::kSigned, "Helper.Ping", "{}"},
                                         Accepted{{"--key", "00", "--pipe", "\\\\.\\pipe\\x", "raw-payload", "@f.bin"},
                                                  Action::kRawPayload,
                                                  "",
                                                  "@f.bin"},
                                         Accepted{{"raw-frame", "0a000000"}, Action::kRawFrame, "", "0a000000"},
                                         Accepted{{"--help"}, Action::kHelp, "", ""}));

TEST(ArgumentsTest, OptionsBeforeTheCommandAreKept) {
  const auto parsed =
      ParseArguments({"--pipe",    "P",  "--service",   "S", "--server-image", "C:\\h.exe", "--key",  "abcd",
                      "--id",      "r1", "--timestamp", "5", "--version",      "2",         "--wait", "10",
                      "--clients", "64", "--timeout",   "3", "--no-read",      "ping"});
  ASSERT_TRUE(std::holds_alternative<Invocation>(parsed));
  const Options& o = std::get<Invocation>(parsed).options;
  EXPECT_EQ(o.pipe, "P");
  EXPECT_EQ(o.service, "S");
  EXPECT_EQ(o.server_image, "C:\\h.exe");
  EXPECT_EQ(o.key, "abcd");
  EXPECT_EQ(o.id, "r1");
  EXPECT_EQ(o.timestamp, 5u);
  EXPECT_EQ(o.version, 2u);
  EXPECT_EQ(o.busy_wait_ms, 10u);
  EXPECT_EQ(o.clients, 64u);
  EXPECT_EQ(o.timeout_s, 3u);
  EXPECT_FALSE(o.read_reply);
  EXPECT_EQ(std::get<Invocation>(ParseArguments({"ping"})).options.timeout_s, 30u);
}

class RejectedArguments : public testing::TestWithParam<std::pair<std::vector<std::string>, std::string>> {};

TEST_P(RejectedArguments, ExplainWhy) {
  const auto parsed = ParseArguments(GetParam().first);
  ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
  EXPECT_EQ(std::get<UsageError>(parsed).message, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, RejectedArguments,
    testing::Values(
        std::pair<std::vector<std::string>, std::string>{{}, "no command given"},
        std::pair<std::vector<std::string>, std::string>{{"pong"}, "unknown command 'pong'"},
        std::pair<std::vector<std::string>, std::string>{{"ping", "extra"}, "ping: too many arguments"},
        std::pair<std::vector<std::string>, std::string>{{"--key"}, "option --key needs a value"},
        std::pair<std::vector<std::string>, std::string>{{"--colour", "red", "ping"}, "unknown option --colour"},
        std::pair<std::vector<std::string>, std::string>{{"--timestamp", "-1", "ping"},
                                                         "--timestamp needs a non-negative whole number, got '-1'"},
        std::pair<std::vector<std::string>, std::string>{
            {"--version", "4294967296", "ping"}, "--version needs a non-negative whole number, got '4294967296'"},
        std::pair<std::vector<std::string>, std::string>{{"core-start", "only-path"}, "core-start needs PATH and ARG"},
        std::pair<std::vector<std::string>, std::string>{{"core-start", "p", "a", "--home"},
                                                         "core-start: --home needs a directory"},
        std::pair<std::vector<std::string>, std::string>{{"set-priority", "x", "maybe"},
                                                         "set-priority: expected on or off, got 'maybe'"},
        std::pair<std::vector<std::string>, std::string>{{"set-priority", "x"}, "set-priority: missing arguments"},
        std::pair<std::vector<std::string>, std::string>{{"raw-frame"}, "raw-frame: missing arguments"},
        std::pair<std::vector<std::string>, std::string>{{"--clients", "0", "ping"},
                                                         "--clients needs a number from 1 to 1024, got '0'"},
        std::pair<std::vector<std::string>, std::string>{
            {"--timeout", "0", "ping"}, "--timeout needs a number of seconds from 1 to 86400, got '0'"},
        std::pair<std::vector<std::string>, std::string>{
            {"--timeout", "2.5", "ping"}, "--timeout needs a number of seconds from 1 to 86400, got '2.5'"}));

}  // namespace
}  // namespace trembit::helperctl
