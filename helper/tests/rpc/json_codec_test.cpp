#include "rpc/json_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/replies.h"
#include "trembit/expected_gtest.h"

namespace trembit::helper::rpc {
namespace {

const std::string kValid = R"({"version":1,"id":"a","method":"m","auth":{"timestamp":1,"signature":"s"}})";

HelperRequest Decoded(std::string_view payload) {
  auto result = DecodeRequest(payload);
  if (!result) {
    ADD_FAILURE() << payload << " -> " << result.error().error->message;
    return {};
  }
  return result.value();
}

TEST(DecodeRequest, ObjectAndArrayFormsFillEveryMember) {
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"object",
       R"({"version":1,"id":"r\u00e9\n","method":"core.start","body":"{\"a\":1}","auth":{"timestamp":1700000000,"signature":"ab"}})"},
      {"members reordered, whitespace",
       " {\n\"auth\" : "
       "{\"signature\":\"ab\",\"timestamp\":1700000000},\t\"body\":\"{\\\"a\\\":1}\",\"method\":\"core.start\",\"id\":"
       "\"r\u00e9\\n\",\"version\":1}\r\n"},
      {"array form", R"([1,"r\u00e9\n","core.start","{\"a\":1}",[1700000000,"ab"]])"},
      {"unknown members skipped",
       R"({"client":{"x":[1,{"y":null}],"version":"no"},"version":1,"id":"r\u00e9\n","method":"core.start","body":"{\"a\":1}","auth":{"timestamp":1700000000,"signature":"ab","extra":true}})"},
      // A number nobody takes is not converted: out of a double's range is no error there.
      {"unknown number out of range",
       R"({"big":[1e400,-1e400],"version":1,"id":"r\u00e9\n","method":"core.start","body":"{\"a\":1}","auth":[1700000000,"ab"]})"},
  };
  for (const auto& c : cases) {
    HelperRequest request = Decoded(c.payload);
    EXPECT_EQ(request.version, 1u) << c.name;
    EXPECT_EQ(request.id, "r\xC3\xA9\n") << c.name;
    EXPECT_EQ(request.method, "core.start") << c.name;
    EXPECT_EQ(request.body, R"({"a":1})") << c.name;
    EXPECT_EQ(request.auth.timestamp, 1700000000u) << c.name;
    EXPECT_EQ(request.auth.signature, "ab") << c.name;
  }
}

TEST(DecodeRequest, RangeLimitsAndDefaults) {
  EXPECT_EQ(Decoded(kValid).body, "");
  EXPECT_EQ(
      Decoded(R"({"version":4294967295,"id":"","method":"","auth":{"timestamp":18446744073709551615,"signature":""}})")
          .version,
      4294967295u);
  EXPECT_EQ(Decoded(R"({"version":2,"id":"","method":"","auth":[18446744073709551615,""]})").auth.timestamp,
            18446744073709551615u);
}

TEST(DecodeRequest, FailuresGiveInvalidRequestWithTextAndPosition) {
  const struct {
    std::string payload;
    std::string message;
  } cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {kValid + " x", "trailing characters at line 1 column 76"},
      {kValid + "{}", "trailing characters at line 1 column 75"},
      {R"({"version":1,"id":"a","id":"b"})", "duplicate field `id` at line 1 column 26"},
      {R"({"auth":{"timestamp":1,"signature":"s"},"method":"m"})", "missing field `version` at line 1 column 53"},
      {R"({"version":1,"method":"m","auth":{"timestamp":1,"signature":"s"}})",
       "missing field `id` at line 1 column 65"},
      {R"({"version":1,"id":"a","auth":{"timestamp":1,"signature":"s"}})",
       "missing field `method` at line 1 column 61"},
      {R"({"version":1,"id":"a","method":"m"})", "missing field `auth` at line 1 column 35"},
      {"{\n  \"version\": 1\n}", "missing field `id` at line 3 column 1"},
      {"[1]", "invalid length 1, expected struct HelperRequest with 5 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct HelperRequest with 5 elements at line 1 column 2"},
      {R"([1,"a","m","",[1,"s"],6])", "trailing characters at line 1 column 23"},
      {"5", "invalid type: integer `5`, expected struct HelperRequest at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct HelperRequest at line 1 column 3"},
      {"null", "invalid type: null, expected struct HelperRequest at line 1 column 4"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"version":1e0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {R"({"version":true})", "invalid type: boolean `true`, expected u32 at line 1 column 15"},
      {R"({"version":1,"body":{}})", "invalid type: map, expected a string at line 1 column 21"},
      {R"({"version":1,"body":[]})", "invalid type: sequence, expected a string at line 1 column 21"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"version":1,"id":"a","method":"m","auth":{"timestamp":1.0,"signature":"s"}})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 58"},
      {R"({"version":1,"id":"a","method":"m","auth":{"timestamp":18446744073709551616,"signature":"s"}})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 75"},
      {R"({"version":1,"id":"a","method":"m","auth":{}})", "missing field `timestamp` at line 1 column 44"},
      {R"({"version":1,"id":"a","method":"m","auth":{"timestamp":1}})",
       "missing field `signature` at line 1 column 57"},
      {R"({"version":1,"id":"a","method":"m","auth":[1]})",
       "invalid length 1, expected struct HelperAuth with 2 elements at line 1 column 45"},
      {R"({"version":1,"id":"a","method":"m","auth":5})",
       "invalid type: integer `5`, expected struct HelperAuth at line 1 column 43"},
      {"{\"x\":" + std::string(128, '[') + std::string(128, ']') + "}",
       "recursion limit exceeded at line 1 column 133"},
      {"{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}", "missing field `version` at line 1 column 260"},
      {"{\"x\":" + std::string(100000, '['), "recursion limit exceeded at line 1 column 133"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"version":1,})", "key must be a string at line 1 column 14"},
      {R"({"version" 1})", "expected `:` at line 1 column 12"},
      {R"({"version":1 "id")", "expected `,` or `}` at line 1 column 14"},
      {R"({"version":tru})", "expected ident at line 1 column 15"},
      {R"({"version":x})", "expected value at line 1 column 12"},
      {R"({"id":"abc)", "EOF while parsing a string at line 1 column 10"},
      {R"({"version":1)", "EOF while parsing an object at line 1 column 12"},
      {R"({"version":)", "EOF while parsing a value at line 1 column 11"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"version":1 false})", "expected `,` or `}` at line 1 column 14"},
      {"{\"id\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {R"({"id":"\q"})", "invalid escape at line 1 column 9"},
      {R"({"version":01})", "expected `,` or `}` at line 1 column 13"},
      {R"({"version":-})", "invalid number at line 1 column 13"},
      // The library took a NUL outside a string for the end of the text.
      {kValid + std::string(1, '\0'), "trailing characters at line 1 column 75"},
      // No number token longer than the protocol's numbers need is read,
      // wherever it stands; 20 characters are the most (u64's maximum).
      {R"({"x":)" + std::string(21, '1') + "}", "number too long (more than 20 characters) at line 1 column 26"},
      {R"({"version":-)" + std::string(20, '9'), "number too long (more than 20 characters) at line 1 column 32"},
      {R"({"x":[0.)" + std::string(1000000, '5') + "]}",
       "number too long (more than 20 characters) at line 1 column 27"},
      // Error texts quote a long string by its first whole characters only.
      {R"({"version":")" + std::string(100, 'a') + R"("})",
       "invalid type: string \"" + std::string(64, 'a') +
           "\" (the first 64 of 100 bytes), expected u32 at line 1 column 113"},
      {R"({"version":")" + std::string(63, 'a') + "\xC3\xA9\xC3\xA9\"}",
       "invalid type: string \"" + std::string(63, 'a') +
           "\" (the first 63 of 67 bytes), expected u32 at line 1 column 80"},
  };
  for (const auto& c : cases) {
    auto result = DecodeRequest(c.payload);
    ASSERT_FALSE(result) << c.payload;
    const auto& reply = result.error();
    EXPECT_EQ(reply.id, "") << c.payload;
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.data.has_value());
    ASSERT_TRUE(reply.error.has_value());
    EXPECT_EQ(reply.error->code, "INVALID_REQUEST");
    EXPECT_EQ(reply.error->message, c.message) << c.payload;
  }
}

// Every damaged payload either still decodes or is refused with a located
// error; none may crash the reader (the sanitizers watch the native run).
TEST(DecodeRequest, DamagedPayloadsAreRefusedCleanly) {
  const std::string original =
      R"({"version":1,"id":"r\u00e9","method":"core.start","body":"{\"path\":\"p\",\"arg\":[]}","auth":[17,"ab"],"x":[{"y":-1.5e3}]})";
  const char replacements[] = {'{', '}', '[', ']', '"',  '\\', ':', ',',    '0',
                               '-', 'e', '.', ' ', '\n', 'u',  't', '\x01', '\xC3'};
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
  for (int round = 0; round < 3000; ++round) {
    std::string payload = original;
    for (std::uint32_t edits = 1 + next() % 3; edits > 0; --edits) {
      std::size_t at = next() % payload.size();
      switch (next() % 3) {
        case 0:
          payload[at] = replacements[next() % sizeof replacements];
          break;
        case 1:
          payload.erase(at, 1 + next() % 4);
          break;
        default:
          payload.insert(at, 1, replacements[next() % sizeof replacements]);
          break;
      }
      if (payload.empty()) payload = "{";
    }
    auto result = DecodeRequest(payload);
    if (!result) {
      const auto& reply = result.error();
      ASSERT_TRUE(reply.error.has_value()) << payload;
      EXPECT_EQ(reply.error->code, "INVALID_REQUEST");
      EXPECT_NE(reply.error->message.find(" at line "), std::string::npos) << payload;
    }
  }
}

TEST(DecodeParams, StartParams) {
  const struct {
    const char* body;
    std::optional<std::string> home_dir;
  } accepted[] = {
      {R"({"path":"C:\\core.exe","arg":"-x"})", std::nullopt},
      {R"({"home_dir":null,"arg":"-x","path":"C:\\core.exe"})", std::nullopt},
      {R"({"path":"C:\\core.exe","arg":"-x","home_dir":"C:\\Users\\u","more":[{}]})", "C:\\Users\\u"},
      {R"(["C:\\core.exe","-x",null])", std::nullopt},
      {R"(["C:\\core.exe","-x","C:\\Users\\u"])", "C:\\Users\\u"},
  };
  for (const auto& c : accepted) {
    auto result = DecodeStartParams(c.body);
    ASSERT_TRUE(result) << c.body << ": " << result.error();
    const auto& params = result.value();
    EXPECT_EQ(params.path, "C:\\core.exe");
    EXPECT_EQ(params.arg, "-x");
    EXPECT_EQ(params.home_dir, c.home_dir) << c.body;
  }
  const struct {
    const char* body;
    const char* message;
  } refused[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"path":"p"})", "missing field `arg` at line 1 column 12"},
      {R"({"arg":"a"})", "missing field `path` at line 1 column 11"},
      {R"(["p","a"])", "invalid length 2, expected struct StartParams with 3 elements at line 1 column 9"},
      {R"({"path":"p","arg":"a","home_dir":5})", "invalid type: integer `5`, expected a string at line 1 column 34"},
      {"[]x", "invalid length 0, expected struct StartParams with 3 elements at line 1 column 2"},
      {"true", "invalid type: boolean `true`, expected struct StartParams at line 1 column 4"},
  };
  for (const auto& c : refused) EXPECT_EQ(DecodeStartParams(c.body), Unexpected(c.message)) << c.body;
}

TEST(DecodeParams, PriorityParams) {
  auto accepted = DecodePriorityParams(R"({"enable":true,"process_name":"core.exe","x":{"y":[]}})");
  ASSERT_TRUE(Succeeded(accepted));
  EXPECT_EQ(accepted->process_name, "core.exe");
  EXPECT_TRUE(accepted->enable);
  auto array_form = DecodePriorityParams(R"(["core.exe",false])");
  ASSERT_TRUE(Succeeded(array_form));
  EXPECT_FALSE(array_form->enable);

  const struct {
    const char* body;
    const char* message;
  } refused[] = {
      {R"({"process_name":"x","enable":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 35"},
      {R"({"process_name":"x","enable":1})", "invalid type: integer `1`, expected a boolean at line 1 column 30"},
      {R"({"enable":true})", "missing field `process_name` at line 1 column 15"},
      {R"({"process_name":"x"})", "missing field `enable` at line 1 column 20"},
      {R"(["x"])", "invalid length 1, expected struct PriorityParams with 2 elements at line 1 column 5"},
      {"{}", "missing field `process_name` at line 1 column 2"},
  };
  for (const auto& c : refused) EXPECT_EQ(DecodePriorityParams(c.body), Unexpected(c.message)) << c.body;
}

TEST(EncodeReply, CompactFixedOrderAndEscapes) {
  const struct {
    HelperResponse reply;
    std::string payload;
  } cases[] = {
      {SuccessReply("r1", JsonNull{}), R"({"version":1,"id":"r1","ok":true,"data":null,"error":null})"},
      {HelperResponse{.version = 1, .id = "r1", .ok = true, .data = std::nullopt, .error = std::nullopt},
       R"({"version":1,"id":"r1","ok":true,"data":null,"error":null})"},
      {SuccessReply("r1", std::string("abc")), R"({"version":1,"id":"r1","ok":true,"data":"abc","error":null})"},
      {SuccessReply("r1", std::vector<std::string>{"a", "b c"}),
       R"({"version":1,"id":"r1","ok":true,"data":["a","b c"],"error":null})"},
      {SuccessReply("r1", std::vector<std::string>{}), R"({"version":1,"id":"r1","ok":true,"data":[],"error":null})"},
      {FailureReply("r1", "UNAUTHORIZED", "Unauthorized helper request"),
       R"({"version":1,"id":"r1","ok":false,"data":null,"error":{"code":"UNAUTHORIZED","message":"Unauthorized helper request"}})"},
      {ReplyFromOutcome("r2", {}, "CORE_START_FAILED"),
       R"({"version":1,"id":"r2","ok":true,"data":null,"error":null})"},
      {ReplyFromOutcome("r2", Unexpected("no"), "CORE_START_FAILED"),
       R"({"version":1,"id":"r2","ok":false,"data":null,"error":{"code":"CORE_START_FAILED","message":"no"}})"},
      {SuccessReply(std::string("\x01\"\\/\x7f\xC3\xA9\b\t\n\f\r\x1f\0", 14), JsonNull{}),
       std::string(R"({"version":1,"id":"\u0001\"\\/)") + "\x7f\xC3\xA9" +
           R"(\b\t\n\f\r\u001f\u0000","ok":true,"data":null,"error":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeReply(c.reply), c.payload);
}

TEST(EncodeReply, InvalidUtf8FallsBackToEncodeError) {
  const struct {
    HelperResponse reply;
    std::string payload;
  } cases[] = {
      {SuccessReply("r\n1", std::string("a\xFF")),
       R"({"version":1,"id":"r\n1","ok":false,"data":null,"error":{"code":"ENCODE_ERROR","message":"invalid UTF-8 byte at index 1: 0xFF"}})"},
      {SuccessReply("r1", std::vector<std::string>{"ok", "\xC3"}),
       R"({"version":1,"id":"r1","ok":false,"data":null,"error":{"code":"ENCODE_ERROR","message":"incomplete UTF-8 sequence at index 0: 0xC3"}})"},
      {FailureReply("r1", "X", "overlong \xC0\x80"),
       R"({"version":1,"id":"r1","ok":false,"data":null,"error":{"code":"ENCODE_ERROR","message":"invalid UTF-8 byte at index 9: 0xC0"}})"},
      {FailureReply("r1", "X\xED\xA0\x80", "surrogate"),
       R"({"version":1,"id":"r1","ok":false,"data":null,"error":{"code":"ENCODE_ERROR","message":"invalid UTF-8 byte at index 2: 0xA0"}})"},
      {SuccessReply("r1", std::string("\xF4\x90\x80\x80")),
       R"({"version":1,"id":"r1","ok":false,"data":null,"error":{"code":"ENCODE_ERROR","message":"invalid UTF-8 byte at index 1: 0x90"}})"},
      {FailureReply("\xFE", "X", "m"),
       "{\"version\":1,\"id\":\"\xFE\",\"ok\":false,\"data\":null,\"error\":{\"code\":\"ENCODE_ERROR\",\"message\":"
       "\"invalid UTF-8 byte at index 0: 0xFE\"}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeReply(c.reply), c.payload);
}

TEST(EncodeReply, WellFormedMultiByteTextPassesUnchanged) {
  const std::string text = "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEF\xBF\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF";
  EXPECT_EQ(EncodeReply(SuccessReply(text, std::vector<std::string>{text})),
            R"({"version":1,"id":")" + text + R"(","ok":true,"data":[")" + text + R"("],"error":null})");
}

}  // namespace
}  // namespace trembit::helper::rpc
