// boxhook.dll: runs inside the process that shows a message box, where the system icons
// that a box can carry are the same handles as LoadIcon(NULL, IDI_...) gives. Icon handles
// do not compare across processes, and their pictures cannot be read from outside, so the
// driver installs this hook on the box's thread and posts it a probe message; the hook
// answers by setting the window property "QvBoxIcon" on the box (see BoxIcon, plus one).
#include <windows.h>

namespace {

HWND FindIconControl(HWND box) {
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[16];
    if (GetClassNameA(c, cls, sizeof cls) && lstrcmpiA(cls, "Static") == 0 &&
        (GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
      return c;
  }
  return nullptr;
}

// 1 none, 2 error, 3 question, 4 warning, 5 information, 6 other.
INT_PTR Classify(HWND box) {
  HWND control = FindIconControl(box);
  HICON icon = control ? reinterpret_cast<HICON>(SendMessageA(control, STM_GETICON, 0, 0))
                       : nullptr;
  if (!icon) return 1;
  if (icon == LoadIconA(nullptr, IDI_HAND)) return 2;
  if (icon == LoadIconA(nullptr, IDI_QUESTION)) return 3;
  if (icon == LoadIconA(nullptr, IDI_EXCLAMATION)) return 4;
  if (icon == LoadIconA(nullptr, IDI_ASTERISK)) return 5;
  return 6;
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK BoxHookProc(int code, WPARAM wParam,
                                                              LPARAM lParam) {
  if (code == HC_ACTION) {
    static const UINT probe = RegisterWindowMessageA("QvBoxDriverProbe");
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (msg->message == probe && msg->hwnd)
      SetPropA(msg->hwnd, "QvBoxIcon", reinterpret_cast<HANDLE>(Classify(msg->hwnd)));
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
