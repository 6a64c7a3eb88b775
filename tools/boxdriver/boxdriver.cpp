// Message-box driver: a background thread polls every 20 ms for visible top-level "#32770"
// windows of the watched process, records each one once and presses the chosen button.
#include "boxdriver.h"

#include <cstring>

namespace {

const DWORD kPollMs = 20;
// ProbeIcon gives up after this long. With 20 ms steps that is 150 sleeps, and the probe is posted
// again at each multiple of 500 ms (0, 500, … 2500): six posts in all.
const DWORD kIconProbeMs = 3000;

// Passed to CollectBoxes through its LPARAM: the process id to match, and the list that collects
// that process's visible "#32770" windows.
struct EnumState {
  DWORD pid;
  std::vector<HWND> boxes;
};

// Returns TRUE in every case, so EnumWindows visits every top-level window instead of stopping at
// the first box.
BOOL CALLBACK CollectBoxes(HWND window, LPARAM param) {
  EnumState* state = reinterpret_cast<EnumState*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char cls[16];
  if (pid == state->pid && GetClassNameA(window, cls, sizeof cls) &&
      strcmp(cls, "#32770") == 0 && IsWindowVisible(window))
    state->boxes.push_back(window);
  return TRUE;
}

// A null window gives an empty string. The buffer has room for the terminator, then shrinks to the
// count actually copied, or to empty when GetWindowTextA returns 0.
std::string WindowText(HWND window) {
  if (!window) return std::string();
  int length = GetWindowTextLengthA(window);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  int got = GetWindowTextA(window, &text[0], length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

// Where boxhook.dll is: QV_BOXHOOK_DLL, else next to this program, else where the build put it.
HMODULE LoadHookLibrary() {
  // Only one search per process: after the first call, later calls return the same module, or null
  // again, without retrying.
  static HMODULE module = nullptr;
  static bool tried = false;
  if (tried) return module;
  tried = true;
  std::vector<std::string> candidates;
  char buf[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableA("QV_BOXHOOK_DLL", buf, sizeof buf);
  // A count of sizeof buf or more means the value did not fit, so it is skipped.
  if (n > 0 && n < sizeof buf) candidates.emplace_back(buf, n);
  n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  if (n > 0 && n < sizeof buf) {
    std::string self(buf, n);
    // Without a separator, find_last_of gives npos, npos + 1 wraps to 0, and the candidate is
    // plain "boxhook.dll".
    candidates.push_back(self.substr(0, self.find_last_of("\\/") + 1) + "boxhook.dll");
  }
#ifdef BOXHOOK_DLL
  candidates.emplace_back(BOXHOOK_DLL);
#endif
  for (const std::string& path : candidates) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    module = LoadLibraryA(path.c_str());
    if (module) break;
  }
  return module;
}

// Asks boxhook.dll, run on the box's own thread, which system icon the box shows.
BoxIcon ProbeIcon(HWND box, DWORD threadId) {
  HMODULE module = LoadHookLibrary();
  FARPROC proc = module ? GetProcAddress(module, "BoxHookProc") : nullptr;
  if (!proc) return BoxIcon::Unknown;
  // Hooking the box's own thread with the DLL's module makes BoxHookProc run inside the box's
  // process.
  HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(proc)), module,
                                 threadId);
  if (!hook) return BoxIcon::Unknown;
  const UINT probe = RegisterWindowMessageA("QvBoxDriverProbe");
  INT_PTR answer = 0;
  // The loop stops at the first nonzero property. The hook always stores 1 to 6, so any answer
  // ends the wait.
  for (DWORD waited = 0; waited < kIconProbeMs && !answer; waited += kPollMs) {
    if (waited % 500 == 0) PostMessageA(box, probe, 0, 0);
    Sleep(kPollMs);
    answer = reinterpret_cast<INT_PTR>(GetPropA(box, "QvBoxIcon"));
  }
  UnhookWindowsHookEx(hook);
  // The values follow the hook's Classify. Its 6 (other icon) and a missing answer (0) both become
  // Unknown.
  switch (answer) {
    case 1: return BoxIcon::None;
    case 2: return BoxIcon::Error;
    case 3: return BoxIcon::Question;
    case 4: return BoxIcon::Warning;
    case 5: return BoxIcon::Information;
    default: return BoxIcon::Unknown;
  }
}

}  // namespace

const char* BoxIconName(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::None: return "none";
    case BoxIcon::Error: return "error";
    case BoxIcon::Question: return "question";
    case BoxIcon::Warning: return "warning";
    case BoxIcon::Information: return "information";
    default: return "unknown";
  }
}

std::string BoxDriver::DefaultCaption() {
  WCHAR wide[256];
  // String 2 of user32's resources. Its length n is passed on, so the conversion needs no
  // terminator; "Error" is used when it cannot be loaded.
  int n = LoadStringW(GetModuleHandleA("user32.dll"), 2, wide, 256);
  if (n <= 0) return "Error";
  char narrow[512];
  int m = WideCharToMultiByte(CP_ACP, 0, wide, n, narrow, sizeof narrow, nullptr, nullptr);
  return std::string(narrow, m > 0 ? static_cast<size_t>(m) : 0);
}

BoxDriver::BoxDriver(DWORD processId, std::vector<int> answers)
    : pid_(processId), answers_(std::move(answers)) {
  InitializeCriticalSection(&lock_);
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The thread is created last because ThreadMain uses lock_ and stop_ at once.
  thread_ = CreateThread(nullptr, 0, &BoxDriver::ThreadMain, this, 0, nullptr);
}

BoxDriver::~BoxDriver() {
  // The thread must have ended before lock_ is deleted.
  Stop();
  if (stop_) CloseHandle(stop_);
  DeleteCriticalSection(&lock_);
}

void BoxDriver::Stop() {
  // Repeat calls do nothing. The wait can last through an icon probe of up to 3 s.
  if (!thread_) return;
  SetEvent(stop_);
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

std::vector<BoxRecord> BoxDriver::Boxes() const {
  EnterCriticalSection(&lock_);
  // Copied under the lock because the driver thread may be appending in Handle.
  std::vector<BoxRecord> copy = records_;
  LeaveCriticalSection(&lock_);
  return copy;
}

bool BoxDriver::WaitForBoxes(size_t count, DWORD timeoutMs) const {
  DWORD start = GetTickCount();
  for (;;) {
    EnterCriticalSection(&lock_);
    size_t have = records_.size();
    LeaveCriticalSection(&lock_);
    if (have >= count) return true;
    // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap.
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(kPollMs);
  }
}

DWORD WINAPI BoxDriver::ThreadMain(LPVOID self) {
  BoxDriver* driver = static_cast<BoxDriver*>(self);
  while (WaitForSingleObject(driver->stop_, kPollMs) == WAIT_TIMEOUT) driver->Poll();
  return 0;
}

void BoxDriver::Poll() {
  EnumState state{pid_, {}};
  EnumWindows(CollectBoxes, reinterpret_cast<LPARAM>(&state));
  for (HWND box : state.boxes) {
    bool known = false;
    // seen_ is used only on the driver thread, so it needs no lock. A box that stays open across
    // polls is handled once.
    for (HWND s : seen_) known = known || s == box;
    if (!known) {
      seen_.push_back(box);
      Handle(box);
    }
  }
}

void BoxDriver::Handle(HWND box) {
  BoxRecord record;
  record.Caption = WindowText(box);
  record.CaptionIsDefault = record.Caption == DefaultCaption();
  record.Text = WindowText(GetDlgItem(box, 0xFFFF));
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[16];
    if (!GetClassNameA(c, cls, sizeof cls) || lstrcmpiA(cls, "Button") != 0) continue;
    int id = GetDlgCtrlID(c);
    record.Buttons.push_back(id);
    record.HasOk = record.HasOk || id == IDOK;
    record.HasCancel = record.HasCancel || id == IDCANCEL;
    record.HasYes = record.HasYes || id == IDYES;
    record.HasNo = record.HasNo || id == IDNO;
  }
  record.Icon = ProbeIcon(box, GetWindowThreadProcessId(box, nullptr));

  EnterCriticalSection(&lock_);
  // Only the driver thread appends to records_, so this index is still the box's position when it
  // is pushed below.
  size_t index = records_.size();
  LeaveCriticalSection(&lock_);
  // With answers {IDNO}, box 0 gets IDNO. Box 1 lies past the list, so it gets IDYES if it has
  // Yes, else IDOK, else IDCANCEL.
  int answer = index < answers_.size()
                   ? answers_[index]
                   : record.HasYes ? IDYES : record.HasOk ? IDOK : IDCANCEL;
  if (answer != 0) {
    HWND button = GetDlgItem(box, answer);
    // Posted rather than sent, so the driver thread does not wait for the box's thread to handle
    // the click.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
  }
  record.Pressed = answer;
  EnterCriticalSection(&lock_);
  // Appended only after the click was posted, so WaitForBoxes returns after that box has been
  // answered.
  records_.push_back(record);
  LeaveCriticalSection(&lock_);
}
