// One stand-in plug-in library: its registration function records, in the
// stand-in engine's event log, that it was called and with which registrar.
// Built once per plug-in with TREMBIT_PLUGIN_NAME and TREMBIT_PLUGIN_FUNCTION.
#include <standin_engine_extras.h>
#include <trembit/flutter/plugin_api.h>

#include <string>

TREMBIT_PLUGIN_API void TREMBIT_PLUGIN_FUNCTION(FlutterDesktopPluginRegistrarRef registrar) {
  const std::string line = std::string("plugin_registered ") + TREMBIT_PLUGIN_NAME +
                           " registrar=" + TrembitStandinRegistrarName(registrar);
  TrembitStandinLog(line.c_str());
}
