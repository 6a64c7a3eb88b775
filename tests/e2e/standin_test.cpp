// The stand-in setup program on its own: started with a "/SL4" command line that names a
// window made here, it must log what it got, send what its script asks and exit as told.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/relaunch.h"
#include "support/text_forms.h"

namespace {

struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Filled by FakeLoaderProc on the test thread while Run pumps messages; SetUp clears it so each
// test starts empty.
std::vector<Received> g_received;
// The STATIC class's own procedure, saved by MakeWindow so every other message still reaches it.
WNDPROC g_previous = nullptr;

LRESULT CALLBACK FakeLoaderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYENDSESSION || message == 1174) {
    g_received.push_back({message, wParam, lParam});
    if (message == WM_QUERYENDSESSION) return 0;
    // The reply depends on wParam: 10000 gets 1, 10001 gets 0, anything else gets 7. In the first
    // test "reboot" arrives as 10000 and logs reboot=1, and "send:5:-3" logs 7.
    return wParam == 10000 ? 1 : wParam == 10001 ? 0 : 7;
  }
  return CallWindowProcA(g_previous, window, message, wParam, lParam);
}

// A fresh directory holding a copy of standin.exe, and the stand-in's log outside it; both
// removed at the end.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = dir_ + "\\setup-program.exe";
    log_ = logs_ / "standin.log";
    // The copy is what runs, so holdself locks a file the test may later delete.
    ASSERT_TRUE(CopyFileA(BuildPath("tools/standin.exe").c_str(), exe_.c_str(), FALSE))
        << BuildPath("tools/standin.exe");
    g_received.clear();
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
  }

  HWND MakeWindow() {
    window_ = CreateWindowExA(0, "STATIC", "QivoSetupLdrWindow", 0, 0, 0, 0, 0, nullptr,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
    g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FakeLoaderProc)));
    return window_;
  }

  // Runs the copy with the given parameters and script while serving the window's messages;
  // returns its exit code (-1: did not end within 20 s).
  long long Run(const std::string& parameters, const std::string& script) {
    command_ = "\"" + exe_ + "\" " + parameters;
    // CreateProcessA may write into the command-line buffer, so it gets a writable, NUL-terminated
    // copy.
    std::vector<char> line(command_.begin(), command_.end());
    line.push_back('\0');
    std::string env = BuildEnvironmentBlock(StandinEnvironment(log_, script));
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // -2 marks a failed start, kept apart from -1 for a timeout.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, &env[0], nullptr,
                        &si, &pi))
      return -2;
    CloseHandle(pi.hThread);
    long long code = -1;
    DWORD start = GetTickCount();
    // The unsigned subtraction keeps the 20 s limit right across a tick-count wraparound.
    while (GetTickCount() - start < 20000) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      // Wakes on new input or every 100 ms, and breaks once the process handle is signalled.
      DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 100, QS_ALLINPUT);
      if (r == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(pi.hProcess, &exitCode);
        // A DWORD such as 0xC0000005 widens to a positive long long, so the first test compares
        // against 0xC0000005LL.
        code = exitCode;
        break;
      }
    }
    if (code == -1) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hProcess);
    return code;
  }

  std::vector<std::string> LogLines() const {
    const std::string text = ReadFileBytes(log_);
    std::vector<std::string> lines;
    // Only lines ended by CRLF are kept, so a trailing line without one is dropped: "a\r\nb" gives
    // {"a"}.
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }

  TempTree tree_{"standin-test"};
  TempTree logs_{"standin-log"};
  // tree_ is declared first, so it already exists when this reference is bound.
  const std::string& dir_ = tree_.Path();
  std::string exe_, log_, command_;
  HWND window_ = nullptr;
};

TEST_F(StandinTest, LogsItsCommandLineAndServesTheScript) {
  HWND window = MakeWindow();
  ASSERT_NE(window, nullptr);
  // The same hex text is expected after "window=" in the log.
  const std::string handle = Hex(reinterpret_cast<uintptr_t>(window));
  std::string params = "/SL4 $" + handle + " \"C:\\dir x\\loader.exe\" 919840 55808 " +
                       "/Lang=zh \"a b\" ";
  // The final "reboot" follows the exit, so it never runs; the log ends at exit and only four
  // messages arrive.
  long long code = Run(params, "reboot;lang:1;send:5:-3;queryend;leavefile:left.txt;"
                               "sleep:10;exit:0xC0000005;reboot");
  EXPECT_EQ(code, 0xC0000005LL);
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, cwd);
  std::vector<std::string> expected = {
      "cmdline=" + command_,        "cwd=" + std::string(cwd),
      "self=" + exe_,               "window=" + handle,
      "window_found=1",             "window_title=QivoSetupLdrWindow",
      "reboot=1",                   "lang:1=0",
      "send:5:-3=7",                "queryend=0",
      "leavefile:left.txt=1",       "sleep:10=done",
      "exit=3221225477"};
  EXPECT_EQ(LogLines(), expected);
  // The four are reboot, lang:1, send:5:-3 and queryend; leavefile, sleep and exit send no
  // message.
  ASSERT_EQ(g_received.size(), 4u);
  EXPECT_EQ(g_received[0].message, 1174u);
  EXPECT_EQ(g_received[0].wParam, 10000u);
  EXPECT_EQ(g_received[1].wParam, 10001u);
  EXPECT_EQ(g_received[1].lParam, 1);
  EXPECT_EQ(g_received[2].wParam, 5u);
  EXPECT_EQ(g_received[2].lParam, -3);
  EXPECT_EQ(g_received[3].message, static_cast<UINT>(WM_QUERYENDSESSION));
  EXPECT_NE(GetFileAttributesA((dir_ + "\\left.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(StandinTest, WithoutAWindowItLogsThatAndExitsWithZero) {
  // No window made here has this handle, so window_found=0; an empty script ends with exit code 0.
  EXPECT_EQ(Run("/SL4 $7FFFFF0 \"x\" 1 2 ", ""), 0);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], "window=7FFFFF0");
  EXPECT_EQ(lines[4], "window_found=0");
  EXPECT_EQ(lines[6], "exit=0");
  // The log is not deleted in between, so this run's lines follow the first run's 7: cmdline, cwd
  // and self take 7 to 9, and window is at 10.
  EXPECT_EQ(Run("no switch", "exit:5"), 5);
  EXPECT_EQ(LogLines()[10], "window=none");
}

// holdself keeps the program's own file from being deleted after the program has ended,
// until the holder lets go; a test waits for the holder process to end.
TEST_F(StandinTest, HoldSelfBlocksDeletionUntilTheHolderEnds) {
  ASSERT_EQ(Run("", "holdself:1500;exit:3"), 3);
  DWORD ended = GetTickCount();
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 5u);
  // rfind at position 0 tests the prefix; the number after its 14 characters is the holder's
  // process id.
  ASSERT_EQ(lines[4].rfind("holdself:1500=", 0), 0u) << lines[4];
  DWORD holder = strtoul(lines[4].c_str() + 14, nullptr, 10);
  ASSERT_NE(holder, 0u);
  // Opening the holder now lets the wait below follow it to its end.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, holder);
  ASSERT_NE(process, nullptr);

  EXPECT_FALSE(DeleteFileA(exe_.c_str()));
  DWORD error = GetLastError();
  EXPECT_TRUE(error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) << error;
  Sleep(700);
  EXPECT_FALSE(DeleteFileA(exe_.c_str())) << "released after " << GetTickCount() - ended;

  EXPECT_EQ(WaitForSingleObject(process, 15000), WAIT_OBJECT_0)
      << "timed out waiting 15 s for the holder (process " << holder << ") to end";
  CloseHandle(process);
  EXPECT_GE(GetTickCount() - ended, 1400u);
  EXPECT_TRUE(DeleteFileA(exe_.c_str())) << GetLastError();
  lines = LogLines();
  EXPECT_EQ(lines.back(), "holdself_released=" + std::to_string(holder));
}

}  // namespace
