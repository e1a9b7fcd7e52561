#pragma once
// What the engine is asked to run: its files, the entrypoint and its
// arguments, and the engine options. Copied by every window that uses it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <trembit/flutter/engine_api.h>

namespace trembit::flutter {

struct DartProject {
  // Paths relative to the executable's directory (the engine resolves them).
  std::wstring assets_path;
  std::wstring icu_data_path;
  std::wstring aot_library_path;
  std::string entrypoint;                             // empty: the UI program's default entrypoint
  std::vector<std::string> entrypoint_arguments;      // UTF-8
  std::array<int32_t, kEngineOptionCount> options{};  // all default (0) unless set

  // The standard layout under `base`: base\flutter_assets, base\icudtl.dat, base\app.so.
  static DartProject FromBase(const std::wstring& base) {
    DartProject project;
    project.assets_path = base + L"\\flutter_assets";
    project.icu_data_path = base + L"\\icudtl.dat";
    project.aot_library_path = base + L"\\app.so";
    return project;
  }
};

}  // namespace trembit::flutter
