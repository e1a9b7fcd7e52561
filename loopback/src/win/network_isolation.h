#pragma once
// Our declarations of the network-isolation functions of FirewallAPI.dll and of
// the AppContainer record they hand out. The record's layout is the binary
// layout the system library uses; only the fields this program reads are
// named for use, the rest are kept for their place.
#include <windows.h>

#include <cstddef>

namespace trembit::loopback {

struct AppContainerCapabilities {
  DWORD count;
  SID_AND_ATTRIBUTES* capabilities;
};

struct AppContainerBinaries {
  DWORD count;
  LPWSTR* binaries;
};

// One AppContainer as the enumeration function returns it.
struct AppContainerRecord {
  PSID app_container_sid;
  PSID user_sid;
  LPWSTR app_container_name;
  LPWSTR display_name;
  LPWSTR description;
  AppContainerCapabilities capabilities;
  AppContainerBinaries binaries;
  LPWSTR working_directory;
  LPWSTR package_full_name;
};

// The layouts the system library reads and writes, as its documentation gives
// them (64-bit: record of 88 bytes, display name at 24; pair of 16 bytes). A
// change of these declarations that moved a field would make every name and
// SID read from the system garbage, so the build stops instead.
#if defined(_WIN64)
static_assert(sizeof(AppContainerRecord) == 88);
static_assert(offsetof(AppContainerRecord, app_container_sid) == 0);
static_assert(offsetof(AppContainerRecord, user_sid) == 8);
static_assert(offsetof(AppContainerRecord, app_container_name) == 16);
static_assert(offsetof(AppContainerRecord, display_name) == 24);
static_assert(offsetof(AppContainerRecord, description) == 32);
static_assert(offsetof(AppContainerRecord, capabilities) == 40);
static_assert(offsetof(AppContainerRecord, binaries) == 56);
static_assert(offsetof(AppContainerRecord, working_directory) == 72);
static_assert(offsetof(AppContainerRecord, package_full_name) == 80);
static_assert(sizeof(SID_AND_ATTRIBUTES) == 16);
static_assert(offsetof(SID_AND_ATTRIBUTES, Sid) == 0);
static_assert(offsetof(SID_AND_ATTRIBUTES, Attributes) == 8);
#else
static_assert(sizeof(AppContainerRecord) == 44);
static_assert(offsetof(AppContainerRecord, app_container_name) == 8);
static_assert(offsetof(AppContainerRecord, display_name) == 12);
static_assert(sizeof(SID_AND_ATTRIBUTES) == 8);
static_assert(offsetof(SID_AND_ATTRIBUTES, Attributes) == 4);
#endif

// Each returns a Windows error code, 0 for success.
using EnumAppContainersFn = DWORD(WINAPI*)(DWORD flags, DWORD* count, AppContainerRecord** containers);
using FreeAppContainersFn = DWORD(WINAPI*)(AppContainerRecord* containers);
using GetAppContainerConfigFn = DWORD(WINAPI*)(DWORD* count, SID_AND_ATTRIBUTES** sids);
using SetAppContainerConfigFn = DWORD(WINAPI*)(DWORD count, SID_AND_ATTRIBUTES* sids);

inline constexpr char kEnumAppContainersName[] = "NetworkIsolationEnumAppContainers";
inline constexpr char kFreeAppContainersName[] = "NetworkIsolationFreeAppContainers";
inline constexpr char kGetAppContainerConfigName[] = "NetworkIsolationGetAppContainerConfig";
inline constexpr char kSetAppContainerConfigName[] = "NetworkIsolationSetAppContainerConfig";

// Attributes value carried by every pair the program writes.
inline constexpr DWORD kExemptionAttributes = 4;

}  // namespace trembit::loopback
