#pragma once
// Owner of one COM interface pointer: Release on destruction (UniqueResource,
// win/owners.h).
#include <unknwn.h>

#include "trembit/win/owners.h"

namespace trembit::win {

namespace detail {
template <typename T>
void ReleaseInterface(T* p) noexcept {
  p->Release();
}
}  // namespace detail

template <typename T>
using ComPtr = UniqueResource<T*, detail::ReleaseInterface<T>, kNullValue>;

}  // namespace trembit::win
