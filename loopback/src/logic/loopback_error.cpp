#include "logic/loopback_error.h"

namespace trembit::loopback {

bool IsAccessError(std::wstring_view error_text) {
  return error_text.size() >= 13 && (error_text.find(L"access denied") != std::wstring_view::npos ||
                                     error_text.find(L"Administrator") != std::wstring_view::npos);
}

}  // namespace trembit::loopback
