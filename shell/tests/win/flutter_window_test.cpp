// The host window's hook on the engine's view, undone when the engine
// destroys the view.
#include <windows.h>
#include <gtest/gtest.h>

#include "win/flutter_window.h"

namespace trembit::shell {
namespace {

// A probe put in front of the shell's view procedure: it looks at the view
// just before and just after the shell handles WM_NCDESTROY.
struct ViewProbe {
  WNDPROC shell_procedure = nullptr;
  bool property_before = false;
  bool property_after = true;
  bool original_procedure_after = false;
};
ViewProbe g_probe;

LRESULT CALLBACK ProbeProcedure(HWND view, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_NCDESTROY) {
    return CallWindowProcW(g_probe.shell_procedure, view, message, wparam, lparam);
  }
  g_probe.property_before = GetPropW(view, kViewOwnerProperty) != nullptr;
  const LRESULT result = CallWindowProcW(g_probe.shell_procedure, view, message, wparam, lparam);
  g_probe.property_after = GetPropW(view, kViewOwnerProperty) != nullptr;
  g_probe.original_procedure_after =
      GetWindowLongPtrW(view, GWLP_WNDPROC) == static_cast<LONG_PTR>(GetClassLongPtrW(view, GCLP_WNDPROC));
  return result;
}

TEST(FlutterWindow, ViewHookIsUndoneWhenTheEngineDestroysTheView) {
  // The stand-in engine finds its files in data\ beside this program.
  FlutterWindow window(flutter::DartProject::FromBase(L"data"));
  ASSERT_TRUE(window.CreateNativeWindow(L"Trembit view test", {10, 10}, {400, 300}, false));
  const HWND view = GetWindow(window.window_handle(), GW_CHILD);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(GetPropW(view, kViewOwnerProperty), &window);
  EXPECT_NE(GetWindowLongPtrW(view, GWLP_WNDPROC), static_cast<LONG_PTR>(GetClassLongPtrW(view, GCLP_WNDPROC)));

  g_probe = ViewProbe{};
  g_probe.shell_procedure =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ProbeProcedure)));
  DestroyWindow(view);  // as the engine does when it drops its view
  EXPECT_TRUE(g_probe.property_before);
  EXPECT_FALSE(g_probe.property_after);
  EXPECT_TRUE(g_probe.original_procedure_after);
  // Paste still reaches the shell through its own window, and tear-down is clean.
  EXPECT_EQ(SendMessageW(window.window_handle(), WM_PASTE, 0, 0), 0);
  DestroyWindow(window.window_handle());
  EXPECT_EQ(window.window_handle(), nullptr);
}

}  // namespace
}  // namespace trembit::shell
