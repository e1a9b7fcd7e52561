// helperctl: signs and sends one request to the helper service and prints
// the reply JSON. Exit status: 0 ok reply, 1 error reply, 2 usage error,
// 3 transport failure.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arguments.h"
#include "base/config_rules.h"
#include "base/hex.h"
#include "ipc/frame.h"
#include "request.h"
#include "trembit/utf.h"
#include "trembit/win/command_line.h"
#include "trembit/win/owners.h"
#include "trembit/win/system_text.h"
#include "win/pipe_client.h"

namespace {

using namespace trembit;
using namespace trembit::helperctl;

constexpr int kOkReply = 0;
constexpr int kErrorReply = 1;
constexpr int kUsageError = 2;
constexpr int kTransport = 3;

// Why helperctl ends before it has a reply to print: the exit status and
// the text.
struct EarlyExit {
  int status;
  std::string message;
  bool show_usage = status == kUsageError;  // the usage text follows the message
};

Unexpected<EarlyExit> ExitWith(int status, std::string message) {
  return Unexpected(EarlyExit{status, std::move(message)});
}

std::optional<std::string> Environment(const wchar_t* name) {
  const auto value = win::EnvironmentVariable(name);
  if (!value.Ok()) return std::nullopt;
  return ToUtf8Lossy(value.text);
}

Expected<std::vector<std::uint8_t>, EarlyExit> DecodeHexArgument(const std::string& text, const char* what) {
  auto decoded = helper::DecodeHex(text);
  if (!decoded) return ExitWith(kUsageError, std::string(what) + ": " + decoded.error());
  return std::move(*decoded);
}

Expected<std::string, EarlyExit> ReadFileText(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) return ExitWith(kUsageError, "cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Expected<std::string, EarlyExit> Frame(const std::string& payload) {
  if (payload.size() > 0xFFFFFFFFu) return ExitWith(kUsageError, "payload longer than a frame can announce");
  const auto prefix = helper::ipc::EncodeLength(static_cast<std::uint32_t>(payload.size()));
  return std::string(prefix.begin(), prefix.end()) + payload;
}

Expected<std::string, EarlyExit> RawBytes(const std::string& source, bool hex) {
  if (source.starts_with("@")) return ReadFileText(source.substr(1));
  if (!hex) return source;
  auto bytes = DecodeHexArgument(source, "raw-frame");
  if (!bytes) return Unexpected(std::move(bytes).error());
  return std::string(bytes->begin(), bytes->end());
}

std::uint64_t NowSeconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

Expected<std::string, EarlyExit> RequestBytes(const Invocation& invocation) {
  switch (invocation.action) {
    case Action::kRawPayload: {
      auto payload = RawBytes(invocation.raw_source, false);
      if (!payload) return payload;
      return Frame(*payload);
    }
    case Action::kRawFrame:
      return RawBytes(invocation.raw_source, true);
    default:
      break;
  }
  const std::optional<std::string> key_text =
      invocation.options.key ? invocation.options.key : Environment(L"HELPER_AUTH_KEY");
  if (!key_text) return ExitWith(kUsageError, "no key: pass --key HEX or set HELPER_AUTH_KEY");
  auto key = DecodeHexArgument(*key_text, "invalid key");
  if (!key) return Unexpected(std::move(key).error());
  RequestFields fields{invocation.options.id, invocation.method, invocation.body,
                       invocation.options.timestamp.value_or(NowSeconds()), invocation.options.version};
  auto request = RequestJson(fields, *key);
  // The platform's HMAC provider failed: no usage error, but status 2 as
  // for any failure that is neither the reply's nor the transport's.
  if (!request) return Unexpected(EarlyExit{kUsageError, "cannot sign the request: " + request.error(), false});
  return Frame(*request);
}

ExpectedServer ExpectedServerFrom(const Options& options) {
  ExpectedServer server;
  server.image = options.server_image;
  if (auto name = options.service ? options.service : Environment(L"HELPER_SERVICE_NAME")) {
    server.service_name = *name;
    server.service_name_chosen = true;
  }
  return server;
}

// Prints one reply (or the transport failure) and returns its exit status.
int Report(const Expected<std::string, TransportError>& result, bool show_request) {
  if (!result) {
    std::fprintf(stderr, "helperctl: %s\n", result.error().message.c_str());
    return kTransport;
  }
  const std::string& reply = *result;
  if (show_request) std::fputs("reply:   ", stdout);
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  std::fputc('\n', stdout);
  const auto json = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("ok") || !json["ok"].is_boolean()) {
    std::fprintf(stderr, "helperctl: the reply is not a helper reply\n");
    return kTransport;
  }
  return json["ok"].get<bool>() ? kOkReply : kErrorReply;
}

// The exit status once every reply is printed, or the failure to report.
Expected<int, EarlyExit> Run(const std::vector<std::string>& args) {
  auto parsed = ParseArguments(args);
  if (!parsed) return ExitWith(kUsageError, std::move(parsed).error().message);
  const Invocation& invocation = *parsed;
  if (invocation.action == Action::kHelp) {
    std::fputs(kUsage, stdout);
    return kOkReply;
  }

  const std::string pipe = invocation.options.pipe.value_or(helper::config::PipeName(Environment(L"HELPER_PIPE_NAME")));
  const Expected<std::string, EarlyExit> bytes = RequestBytes(invocation);
  if (!bytes) return Unexpected(bytes.error());
  if (invocation.options.show_request) {
    const std::string_view payload = std::string_view(*bytes).substr(std::min<std::size_t>(4, bytes->size()));
    std::printf("request: %.*s\n", static_cast<int>(payload.size()), payload.data());
  }
  const std::wstring pipe_name = ToUtf16Lossy(pipe);
  PipeServerCheck server(ExpectedServerFrom(invocation.options));
  const auto busy_wait = std::chrono::milliseconds(invocation.options.busy_wait_ms);
  const auto reply_timeout = std::chrono::seconds(invocation.options.timeout_s);

  // Every connection starts at once; each keeps its own outcome.
  std::vector<Expected<std::string, TransportError>> results(invocation.options.clients,
                                                             Unexpected(TransportError("not sent")));
  {
    std::vector<std::jthread> clients;
    clients.reserve(results.size());
    for (auto& result : results) {
      clients.emplace_back([&] {
        result = Exchange(pipe_name, *bytes, busy_wait, server, invocation.options.read_reply, reply_timeout);
      });
    }
  }

  if (!invocation.options.read_reply) {
    for (const auto& result : results) {
      if (!result) return ExitWith(kTransport, result.error().message);
    }
    return kOkReply;
  }
  int status = kOkReply;
  for (const auto& result : results) status = std::max(status, Report(result, invocation.options.show_request));
  return status;
}
}  // namespace

int main() {
  try {
    const Expected<int, EarlyExit> status = Run(win::CommandLineArguments());
    if (status) return *status;
    std::fprintf(stderr, "helperctl: %s\n", status.error().message.c_str());
    if (status.error().show_usage) std::fputs(kUsage, stderr);
    return status.error().status;
  } catch (const std::exception& e) {
    // Only what no expected failure raises (out of memory, a thread that
    // cannot start) arrives here.
    std::fprintf(stderr, "helperctl: %s\n", e.what());
    return kUsageError;
  }
}
