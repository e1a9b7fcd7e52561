#pragma once
// The attribute list of the core's process creation: the job the core is
// created in and the handles it inherits.
//
// - PROC_THREAD_ATTRIBUTE_JOB_LIST puts the core in its job as it is
//   created, so no moment exists in which the helper could end and leave a
//   suspended core outside the job. Systems before Windows 10 refuse the
//   attribute; the list is then made without it (JobTaken() is false) and
//   the caller assigns the job after the creation, as before.
// - PROC_THREAD_ATTRIBUTE_HANDLE_LIST restricts inheritance to exactly the
//   given handles (the core's standard streams): any other inheritable
//   handle the helper holds, now or later, stays out of the SYSTEM child.
#include <windows.h>

#include <memory>
#include <vector>

#include "trembit/expected.h"

namespace trembit::helper::ops {

class LaunchAttributes {
 public:
  // `inherited` holds the handles the core inherits: inheritable, none null
  // and none twice. Fails with the system's message (os_error.h, the form
  // without `what`, as the launch's other failures).
  static Expected<LaunchAttributes> Make(HANDLE job, std::vector<HANDLE> inherited);

  // For STARTUPINFOEXW::lpAttributeList; valid while this object lives.
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST List() const;
  // Whether the system took the job attribute.
  [[nodiscard]] bool JobTaken() const;

 private:
  // The list points at the values it was given, so they live beside it, on
  // the heap, where a move of this object leaves them in place.
  struct State;
  struct StateRelease {
    void operator()(State* state) const noexcept;
  };
  explicit LaunchAttributes(std::unique_ptr<State, StateRelease> state) : state_(std::move(state)) {}
  std::unique_ptr<State, StateRelease> state_;
};

}  // namespace trembit::helper::ops
