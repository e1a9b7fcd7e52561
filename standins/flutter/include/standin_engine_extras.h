#pragma once
// Functions only the stand-in engine offers, for the stand-in plug-ins and the
// shell's tests: the shared event log, the name a registrar was handed out
// under, and the crashes TREMBIT_STANDIN_CRASH asks for. The shell never
// calls these.
#include <trembit/flutter/engine_api.h>

#ifdef TREMBIT_FLUTTER_ENGINE_EXPORTS
#define TREMBIT_STANDIN_API extern "C" __declspec(dllexport)
#else
#define TREMBIT_STANDIN_API extern "C" __declspec(dllimport)
#endif

// Appends one line to the event log (TREMBIT_STANDIN_LOG, or
// %TEMP%\trembit_flutter_standin.log when unset).
TREMBIT_STANDIN_API void TrembitStandinLog(const char* line);
TREMBIT_STANDIN_API const char* TrembitStandinRegistrarName(FlutterDesktopPluginRegistrarRef registrar);
// Crashes as TREMBIT_STANDIN_CRASH=`how` asks ("1", "threads", "stack",
// "thread-stack", "abort", "terminate", "heaplock"); returns only for
// another value.
TREMBIT_STANDIN_API void TrembitStandinCrash(const char* how);

// WM_COPYDATA tag of an app link: the payload is the new start's arguments
// in UTF-8, each followed by '\n'.
inline constexpr ULONG_PTR kStandinAppLinkTag = 0x4B4E4C41;  // "ALNK"
