#include "ops/win/launch_attributes.h"

#include "trembit/win/os_error.h"

namespace trembit::helper::ops {

struct LaunchAttributes::State {
  HANDLE job = nullptr;
  std::vector<HANDLE> inherited;
  std::unique_ptr<std::byte[]> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;  // in storage, once initialised
  bool job_taken = false;
};

void LaunchAttributes::StateRelease::operator()(State* state) const noexcept {
  if (state->list != nullptr) ::DeleteProcThreadAttributeList(state->list);
  delete state;
}

Expected<LaunchAttributes> LaunchAttributes::Make(HANDLE job, std::vector<HANDLE> inherited) {
  constexpr DWORD kAttributes = 2;
  std::unique_ptr<State, StateRelease> state(new State);
  state->job = job;
  state->inherited = std::move(inherited);
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, kAttributes, 0, &size);
  state->storage = std::make_unique<std::byte[]>(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(state->storage.get());
  if (!::InitializeProcThreadAttributeList(list, kAttributes, 0, &size)) return UnexpectedLastError();
  state->list = list;
  // A system without the job attribute refuses it here; the job is then
  // assigned after the creation.
  state->job_taken = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &state->job,
                                                 sizeof state->job, nullptr, nullptr) != FALSE;
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, state->inherited.data(),
                                   state->inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return UnexpectedLastError();
  }
  return LaunchAttributes(std::move(state));
}

LPPROC_THREAD_ATTRIBUTE_LIST LaunchAttributes::List() const {
  return state_->list;
}

bool LaunchAttributes::JobTaken() const {
  return state_->job_taken;
}

}  // namespace trembit::helper::ops
