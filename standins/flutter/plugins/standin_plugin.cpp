// The stand-in plug-in libraries' registration function: it records, in the
// stand-in engine's event log, that it was called and with which registrar.
// Compiled once and linked into each of the thirteen libraries, which export
// it under their own registration name and define their own name (both made
// by CMakeLists.txt).
#include <standin_engine_extras.h>
#include <trembit/flutter/plugin_api.h>

#include <string>
#include <type_traits>

// The registrar name of the library this is linked into.
extern "C" const char kTrembitStandinPluginName[];

extern "C" void TrembitStandinRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  const std::string line = std::string("plugin_registered ") + kTrembitStandinPluginName +
                           " registrar=" + TrembitStandinRegistrarName(registrar);
  TrembitStandinLog(line.c_str());
}

// Exported under every entry point's name, so it has to have their type.
static_assert(
    std::is_same_v<decltype(TrembitStandinRegisterWithRegistrar), decltype(AppLinksPluginCApiRegisterWithRegistrar)>);
