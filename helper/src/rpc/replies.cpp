#include "rpc/replies.h"

namespace trembit::helper::rpc {

HelperResponse success_reply(std::string id, ResponseData data) {
  return HelperResponse{1, std::move(id), true, std::move(data), std::nullopt};
}

HelperResponse failure_reply(std::string id, std::string code, std::string message) {
  return HelperResponse{1, std::move(id), false, std::nullopt, HelperError{std::move(code), std::move(message)}};
}

HelperResponse reply_from_outcome(std::string id, Expected<void> outcome, std::string failure_code) {
  if (outcome) return success_reply(std::move(id), JsonNull{});
  return failure_reply(std::move(id), std::move(failure_code), std::move(outcome).error());
}

}  // namespace trembit::helper::rpc
