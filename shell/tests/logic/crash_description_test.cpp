// The description of a crash: its kind and the thrown C++ exception.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "logic/crash_description.h"

namespace trembit::shell {
namespace {

struct CustomError : std::logic_error {
  using std::logic_error::logic_error;
};

template <typename Thrown>
std::string DescriptionOf(Thrown thrown) {
  try {
    throw thrown;
  } catch (...) {
    return DescribeCurrentException();
  }
}

TEST(CrashDescription, NamesTheThrownTypeAndItsText) {
  EXPECT_EQ(DescriptionOf(std::runtime_error("send failed")), "type\tstd::runtime_error\nwhat\tsend failed\n");
  EXPECT_EQ(DescriptionOf(CustomError("x")), "type\ttrembit::shell::(anonymous namespace)::CustomError\nwhat\tx\n")
      << "the dynamic type, not the handler's";
  EXPECT_EQ(DescriptionOf(42), "type\tint\n") << "no what() for a type that is no std::exception";
  EXPECT_EQ(DescribeCurrentException(), "") << "outside a handler";
}

TEST(CrashDescription, NamesTheKindAndTheExceptionWhenThereIsOne) {
  struct Case {
    CrashKind kind;
    std::string_view name;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {.kind = CrashKind::kException, .name = "exception", .code = 0},
      {.kind = CrashKind::kCppException, .name = "cpp_exception", .code = 0xE0545243},
      {.kind = CrashKind::kAbort, .name = "abort", .code = 0xE0545241},
      {.kind = CrashKind::kTerminate, .name = "terminate", .code = 0xE0545254},
      {.kind = CrashKind::kPureCall, .name = "pure_call", .code = 0xE0545250},
      {.kind = CrashKind::kInvalidParameter, .name = "invalid_parameter", .code = 0xE0545249},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CrashKindName(c.kind), c.name);
    EXPECT_EQ(CrashKindCode(c.kind), c.code) << c.name;
    EXPECT_EQ(DescribeCrash(c.kind, nullptr), "kind\t" + std::string(c.name) + "\n");
  }
  const std::exception_ptr thrown = std::make_exception_ptr(std::runtime_error("send failed"));
  EXPECT_EQ(DescribeCrash(CrashKind::kTerminate, thrown),
            "kind\tterminate\ntype\tstd::runtime_error\nwhat\tsend failed\n");
  EXPECT_EQ(DescribeCrash(CrashKind::kCppException, std::make_exception_ptr(42)), "kind\tcpp_exception\ntype\tint\n");
}

}  // namespace
}  // namespace trembit::shell
