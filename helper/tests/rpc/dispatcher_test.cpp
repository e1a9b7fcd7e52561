#include "rpc/dispatcher.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "rpc/exchange.h"
#include "rpc/json_codec.h"
#include "rpc/recording_operations.h"
#include "rpc/replies.h"
#include "rpc/signing.h"

namespace trembit::helper::rpc {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class DispatcherTest : public ::testing::Test {
 protected:
  HelperResponse Handle(HelperRequest request) {
    auto reply = asio::co_spawn(io_, dispatcher_.Handle(std::move(request), TicksAt(kNow)), asio::use_future);
    Run();
    return reply.get();
  }

  ReplyPlan Answer(std::string payload) {
    auto plan = asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<ReplyPlan> { co_return co_await AnswerPayload(payload, TicksAt(kNow), dispatcher_); },
        asio::use_future);
    Run();
    return plan.get();
  }

  void Run() {
    io_.restart();
    io_thread_ = std::this_thread::get_id();
    io_.run();
  }

  ~DispatcherTest() override { pool_.join(); }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  std::thread::id io_thread_;
  RecordingOperations operations_;
  ActivityLog log_;
  std::optional<std::vector<std::uint8_t>> key_ = TestKey();
  Dispatcher dispatcher_{kDigest, operations_, pool_.get_executor(), AdmissionSources{[this] { return key_; }}, log_};
};

void ExpectSuccess(const HelperResponse& reply, const ResponseData& data, const std::string& id = "req-1") {
  EXPECT_EQ(reply.id, id);
  EXPECT_TRUE(reply.ok);
  EXPECT_FALSE(reply.error.has_value()) << reply.error->code << ": " << reply.error->message;
  EXPECT_EQ(reply.data, data);
}

void ExpectFailure(const HelperResponse& reply, const std::string& code, const std::string& message,
                   const std::string& id = "req-1") {
  EXPECT_EQ(reply.id, id);
  EXPECT_FALSE(reply.ok);
  EXPECT_FALSE(reply.data.has_value());
  ASSERT_TRUE(reply.error.has_value());
  EXPECT_EQ(reply.error->code, code);
  EXPECT_EQ(reply.error->message, message);
}

TEST_F(DispatcherTest, HelperMethodsIgnoreTheirBody) {
  ExpectSuccess(Handle(SignedRequest("helper.ping", "{not json")), kDigest);
  ExpectSuccess(Handle(SignedRequest("helper.stop_service", "[", "stop-1")), JsonNull{}, "stop-1");
  EXPECT_EQ(log_.Copy(), Lines{"Received helper.stop_service request [stop-1]"});
  log_.Append("second");
  ExpectSuccess(Handle(SignedRequest("helper.logs", "}")),
                Lines{"Received helper.stop_service request [stop-1]", "second"});
  EXPECT_TRUE(operations_.calls.empty());
}

TEST_F(DispatcherTest, LogsHoldTheLastHundredLinesOldestFirst) {
  for (int i = 1; i <= 150; ++i) log_.Append("line " + std::to_string(i));
  auto reply = Handle(SignedRequest("helper.logs"));
  const auto& lines = std::get<Lines>(*reply.data);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.front(), "line 51");
  EXPECT_EQ(lines.back(), "line 150");
}

// A client's long id beside a full log of long lines: the reply drops the
// oldest lines and still fits one frame.
TEST_F(DispatcherTest, LogsReplyAlwaysFitsOneFrame) {
  for (int i = 0; i < 100; ++i) log_.Append(std::to_string(i % 10) + std::string(5000, '"'));
  const std::string long_id(1000000, 'i');
  auto reply = Handle(SignedRequest("helper.logs", "", long_id));
  const auto& lines = std::get<Lines>(*reply.data);
  const std::string encoded = EncodeReply(reply);
  EXPECT_LE(encoded.size(), 1048576u);
  EXPECT_GT(encoded.size(), 1048576u - 8200u);  // no more lines dropped than needed
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), log_.Copy().back());
}

TEST(NewestLinesWithin, KeepsTheNewestLinesThatFit) {
  const Lines lines{"a", "b\n", "c"};
  const std::size_t empty = EncodeReply(SuccessReply("id", Lines{})).size();
  const struct {
    std::size_t limit;
    Lines kept;
  } cases[] = {
      {empty, {}},
      {empty + 2, {}},
      {empty + 3, {"c"}},      // "c"
      {empty + 3 + 5, {"c"}},  // the comma and "b\n" need 6
      {empty + 3 + 6, {"b\n", "c"}},
      {empty + 3 + 6 + 4, {"a", "b\n", "c"}},
      {1 << 20, {"a", "b\n", "c"}},
  };
  for (const auto& c : cases) {
    const Lines kept = NewestLinesWithin("id", lines, c.limit);
    EXPECT_EQ(kept, c.kept) << c.limit;
    EXPECT_LE(EncodeReply(SuccessReply("id", kept)).size(), c.limit);
  }
}

TEST_F(DispatcherTest, MethodNamesMatchExactly) {
  for (std::string method : {"Helper.ping", "helper.ping ", " helper.ping", "core.Start", "", "helper"}) {
    ExpectFailure(Handle(SignedRequest(method)), "UNKNOWN_METHOD", "Unknown method: " + method);
  }
  EXPECT_TRUE(log_.Copy().empty());
}

TEST_F(DispatcherTest, RefusedRequestsRunNothing) {
  for (std::string method : {"core.start", "core.stop", "process.set_priority", "helper.stop_service"}) {
    auto request = SignedRequest(method, R"({"path":"p","arg":"a","process_name":"x","enable":true})");
    request.auth.signature[0] = request.auth.signature[0] == 'a' ? 'b' : 'a';
    ExpectFailure(Handle(request), "UNAUTHORIZED", "Unauthorized helper request");
  }
  key_.reset();
  ExpectFailure(Handle(SignedRequest("helper.ping")), "UNAUTHORIZED", "Unauthorized helper request");
  EXPECT_TRUE(operations_.calls.empty());
  EXPECT_EQ(log_.Copy(), Lines(5, "Authentication failed"));
}

TEST_F(DispatcherTest, CoreStartRunsOnTheBlockingExecutor) {
  auto reply = Handle(SignedRequest("core.start", R"({"path":"C:\\core\\core.exe","arg":"--x","home_dir":"C:\\u"})"));
  ExpectSuccess(reply, JsonNull{});
  EXPECT_EQ(operations_.calls, Lines{"start_core"});
  EXPECT_NE(operations_.thread, io_thread_);
  EXPECT_EQ(operations_.started->path, "C:\\core\\core.exe");
  EXPECT_EQ(operations_.started->arg, "--x");
  EXPECT_EQ(operations_.started->home_dir, "C:\\u");
  EXPECT_EQ(log_.Copy(), Lines{"Received core.start request [req-1]"});

  Handle(SignedRequest("core.start", R"({"path":"p","arg":""})"));
  EXPECT_EQ(operations_.started->home_dir, std::nullopt);
}

TEST_F(DispatcherTest, PriorityChangeRunsOnTheBlockingExecutor) {
  ExpectSuccess(Handle(SignedRequest("process.set_priority", R"({"process_name":"core.exe","enable":true})")),
                JsonNull{});
  EXPECT_EQ(operations_.calls, Lines{"set_priority"});
  EXPECT_NE(operations_.thread, io_thread_);
  EXPECT_EQ(operations_.priority->process_name, "core.exe");
  EXPECT_TRUE(operations_.priority->enable);
  EXPECT_TRUE(log_.Copy().empty());
}

TEST_F(DispatcherTest, CoreStopRunsOnTheConnectionTaskAndIgnoresItsBody) {
  ExpectSuccess(Handle(SignedRequest("core.stop", "{{{")), JsonNull{});
  EXPECT_EQ(operations_.calls, Lines{"stop_core"});
  EXPECT_EQ(operations_.thread, io_thread_);
}

TEST_F(DispatcherTest, OperationFailuresBecomeTheirCodes) {
  const struct {
    const char* method;
    const char* body;
    const char* code;
    const char* abnormal;
  } cases[] = {
      {.method = "core.start",
       .body = R"({"path":"p","arg":"a"})",
       .code = "CORE_START_FAILED",
       .abnormal = "Core start ended abnormally: boom"},
      {.method = "core.stop", .body = "", .code = "CORE_STOP_FAILED", .abnormal = "Core stop ended abnormally: boom"},
      {.method = "process.set_priority",
       .body = R"({"process_name":"x","enable":false})",
       .code = "PROCESS_PRIORITY_FAILED",
       .abnormal = "Priority change ended abnormally: boom"},
  };
  for (const auto& c : cases) {
    operations_.outcome = Unexpected("Core path is not allowed");
    operations_.throws.reset();
    ExpectFailure(Handle(SignedRequest(c.method, c.body)), c.code, "Core path is not allowed");
    operations_.throws = "boom";
    ExpectFailure(Handle(SignedRequest(c.method, c.body)), c.code, c.abnormal);
  }
}

TEST_F(DispatcherTest, InvalidBodiesNeverReachTheOperations) {
  const struct {
    const char* method;
    const char* body;
    const char* message;
  } cases[] = {
      {.method = "core.start", .body = "", .message = "EOF while parsing a value at line 1 column 0"},
      {.method = "core.start", .body = R"({"path":"p"})", .message = "missing field `arg` at line 1 column 12"},
      {.method = "process.set_priority",
       .body = R"({"process_name":"x","enable":"true"})",
       .message = "invalid type: string \"true\", expected a boolean at line 1 column 35"},
  };
  for (const auto& c : cases) ExpectFailure(Handle(SignedRequest(c.method, c.body)), "INVALID_BODY", c.message);
  EXPECT_TRUE(operations_.calls.empty());
  EXPECT_EQ(log_.Copy(), Lines(2, "Received core.start request [req-1]"));
}

std::string PayloadOf(const HelperRequest& request, bool with_body = true) {
  std::string payload = R"({"version":)" + std::to_string(request.version) + R"(,"id":")" + request.id +
                        R"(","method":")" + request.method + "\"";
  if (with_body) payload += R"(,"body":")" + request.body + "\"";
  return payload + R"(,"auth":{"timestamp":)" + std::to_string(request.auth.timestamp) + R"(,"signature":")" +
         request.auth.signature + "\"}}";
}

TEST_F(DispatcherTest, ExchangePlansTheStopOnlyForAnAcceptedStopRequest) {
  auto stop = SignedRequest("helper.stop_service", "", "s1");
  auto unsigned_stop = stop;
  unsigned_stop.auth.signature = std::string(64, '0');
  auto other_version = stop;
  other_version.version = 2;
  const struct {
    const char* name;
    std::string payload;
    std::string reply;
    bool stop = false;
  } cases[] = {
      {.name = "stop without body",
       .payload = PayloadOf(stop, false),
       .reply = R"({"version":1,"id":"s1","ok":true,"data":null,"error":null})",
       .stop = true},
      {.name = "stop with empty body",
       .payload = PayloadOf(stop),
       .reply = R"({"version":1,"id":"s1","ok":true,"data":null,"error":null})",
       .stop = true},
      {.name = "stop refused",
       .payload = PayloadOf(unsigned_stop),
       .reply =
           R"({"version":1,"id":"s1","ok":false,"data":null,"error":{"code":"UNAUTHORIZED","message":"Unauthorized helper request"}})"},
      {.name = "stop of another version",
       .payload = PayloadOf(other_version),
       .reply =
           R"({"version":1,"id":"s1","ok":false,"data":null,"error":{"code":"UNSUPPORTED_VERSION","message":"Unsupported helper protocol version"}})"},
      {.name = "ping",
       .payload = PayloadOf(SignedRequest("helper.ping", "", "p1")),
       .reply = R"({"version":1,"id":"p1","ok":true,"data":")" + kDigest + R"(","error":null})"},
      {.name = "undecodable",
       .payload = R"({"id":"p1"})",
       .reply =
           R"({"version":1,"id":"","ok":false,"data":null,"error":{"code":"INVALID_REQUEST","message":"missing field `version` at line 1 column 11"}})"},
  };
  for (const auto& c : cases) {
    ReplyPlan plan = Answer(c.payload);
    EXPECT_EQ(plan.payload, c.reply) << c.name;
    EXPECT_EQ(plan.stop_service, c.stop) << c.name;
  }
}

}  // namespace
}  // namespace trembit::helper::rpc
