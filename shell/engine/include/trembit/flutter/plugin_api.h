#pragma once
// Entry points of the thirteen plug-in libraries the shell loads with the
// process, and the app-links library's hand-over call.
#include <trembit/flutter/engine_api.h>

#ifdef TREMBIT_FLUTTER_PLUGIN_EXPORTS
#define TREMBIT_PLUGIN_API extern "C" __declspec(dllexport)
#else
#define TREMBIT_PLUGIN_API extern "C" __declspec(dllimport)
#endif

#define TREMBIT_DECLARE_PLUGIN(function) TREMBIT_PLUGIN_API void function(FlutterDesktopPluginRegistrarRef registrar)

TREMBIT_DECLARE_PLUGIN(AppLinksPluginCApiRegisterWithRegistrar);
TREMBIT_DECLARE_PLUGIN(ConnectivityPlusWindowsPluginRegisterWithRegistrar);
TREMBIT_DECLARE_PLUGIN(DynamicColorPluginCApiRegisterWithRegistrar);
TREMBIT_DECLARE_PLUGIN(FileSelectorWindowsRegisterWithRegistrar);
TREMBIT_DECLARE_PLUGIN(HotkeyManagerWindowsPluginCApiRegisterWithRegistrar);
TREMBIT_DECLARE_PLUGIN(ProxyPluginCApiRegisterWithRegistrar);
TREMBIT_DECLARE_PLUGIN(RestartAppPluginCApiRegisterWithRegistrar);
TREMBIT_DECLARE_PLUGIN(ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar);
TREMBIT_DECLARE_PLUGIN(TrayManagerPluginRegisterWithRegistrar);
TREMBIT_DECLARE_PLUGIN(UrlLauncherWindowsRegisterWithRegistrar);
TREMBIT_DECLARE_PLUGIN(VclibsPluginCApiRegisterWithRegistrar);
TREMBIT_DECLARE_PLUGIN(WindowExtPluginCApiRegisterWithRegistrar);
TREMBIT_DECLARE_PLUGIN(WindowManagerPluginRegisterWithRegistrar);

// Passes this start's command line to the running instance that owns `window`.
TREMBIT_PLUGIN_API void SendAppLink(HWND window);
