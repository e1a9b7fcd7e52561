#pragma once
// The three ways a reply is made. Every reply carries version 1 and the
// request's id; ok is true exactly when there is no error.
#include <string>

#include "rpc/records.h"
#include "trembit/expected.h"

namespace trembit::helper::rpc {

HelperResponse SuccessReply(std::string id, ResponseData data);
HelperResponse FailureReply(std::string id, std::string code, std::string message);
// The outcome of a blocking operation: success with null data, or a failure
// with `failure_code` and the error text as message.
HelperResponse ReplyFromOutcome(std::string id, Expected<void> outcome, std::string failure_code);

}  // namespace trembit::helper::rpc
