#pragma once
// Our declarations of the network-isolation functions of FirewallAPI.dll and of
// the AppContainer record they hand out. The record's layout is the binary
// layout the system library uses; only the fields this program reads are
// named for use, the rest are kept for their place.
#include <windows.h>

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

// Each returns a Windows error code, 0 for success.
using EnumAppContainersFn = DWORD(WINAPI*)(DWORD flags, DWORD* count,
                                           AppContainerRecord** containers);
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
