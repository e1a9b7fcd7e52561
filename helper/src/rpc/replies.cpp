/*
 * Builds replies by positional aggregate initialization, so the arguments must follow
 * HelperResponse's field order: version, id, ok, data, error. ReplyFromOutcome goes through the
 * other two builders, which keeps ok and error consistent.
 */
#include "rpc/replies.h"

namespace trembit::helper::rpc {

HelperResponse SuccessReply(std::string id, ResponseData data) {
  return HelperResponse{1, std::move(id), true, std::move(data), std::nullopt};
}

HelperResponse FailureReply(std::string id, std::string code, std::string message) {
  return HelperResponse{1, std::move(id), false, std::nullopt, HelperError{std::move(code), std::move(message)}};
}

HelperResponse ReplyFromOutcome(std::string id, Expected<void> outcome, std::string failure_code) {
  if (outcome) return SuccessReply(std::move(id), JsonNull{});
  return FailureReply(std::move(id), std::move(failure_code), std::move(outcome).error());
}

}  // namespace trembit::helper::rpc
