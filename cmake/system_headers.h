// The system headers that most of the Windows build's sources include,
// precompiled once and put in front of every C++ source of the windows preset
// that has no precompiled header of its own (see
// TrembitPrecompiledHeaders.cmake). Only system headers belong here: they
// never change between builds, where a project header would rebuild every
// target on each edit. Sources still include what they use: the header only
// saves parsing.
#pragma once

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>
