#pragma once
// The three ways a reply is made. Every reply carries version 1 and the
// request's id; ok is true exactly when there is no error.
#include <string>

#include "rpc/records.h"

namespace trembit::helper::rpc {

HelperResponse success_reply(std::string id, ResponseData data);
HelperResponse failure_reply(std::string id, std::string code, std::string message);
// An outcome text of a blocking operation: empty = success with null data,
// otherwise a failure with `failure_code` and the text as message.
HelperResponse reply_from_outcome(std::string id, std::string outcome, std::string failure_code);

}  // namespace trembit::helper::rpc
