// Stand-in setup program: carried inside test loader files in place of the real setup
// program. It writes down what the loader gave it and then does what the test asks.
//
// Environment:
//   QV_STANDIN_LOG     file to append the log to (nothing is logged when unset)
//   QV_STANDIN_SCRIPT  actions, separated by ';':
//     reboot            SendMessage(window, 1174, 10000, 0)       -> "reboot=<answer>"
//     lang:N            SendMessage(window, 1174, 10001, N)       -> "lang:N=<answer>"
//     send:W:L          SendMessage(window, 1174, W, L)           -> "send:W:L=<answer>"
//     queryend          SendMessage(window, WM_QUERYENDSESSION)   -> "queryend=<answer>"
//     sleep:MS          Sleep(MS)                                  -> "sleep:MS=done"
//     leavefile:NAME    creates NAME next to this program          -> "leavefile:NAME=1|0"
//     holdself:MS       a helper keeps this program's file open (no delete sharing) until
//                       MS ms after this process has ended         -> "holdself:MS=<pid>|0"
//                       the helper logs "holdself_released=<pid>" when it lets go
//     crcself           reads its own file: "self_size=<decimal>", "self_crc=<CRC-32 in hex>"
//     tailself:N        reads the last N bytes (at most 64) of its own file:
//                       "self_tail=<two lower-case hexadecimal digits a byte>" -> "tailself:N=1|0"
//     dirsecurity       reads the security descriptor of its own directory (GetFileSecurityA):
//                       "dir_protected=1|0", one "dir_ace=<type>:<flags>:<mask>:<SID>" per DACL
//                       entry (hexadecimal numbers), then its token's "token_user=<SID>" and
//                       default owner "token_owner=<SID>"   -> "dirsecurity=1|0"
//     renameself        renames its own file (".renamed" appended) and back at once
//                                                                -> "renameself=1" or "0:<error>"
//     dirattempts       tries to rename its own directory (".moved" appended; moved back if
//                       it worked) and to remove it    -> "dirattempts=<rename error>,<remove error>"
//                       (0 where the attempt succeeded)
//     exit:N            ends at once with exit code N (decimal or 0x...)
//   Numbers are decimal or 0x-prefixed hexadecimal; W and L may be negative.
//
// Log lines (one WriteFile each, "\r\n" ended): cmdline=, cwd=, self=, window=<hex>,
// window_found=<1|0>, window_title=, then "<action>=<result>" per action, then "exit=<code>".
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string g_logPath;

void LogLine(const std::string& line) {
  if (g_logPath.empty()) return;
  HANDLE h = CreateFileA(g_logPath.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\r\n";
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

std::string Env(const char* name) {
  char buf[32768];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return (n > 0 && n < sizeof buf) ? std::string(buf, n) : std::string();
}

std::string Hex(unsigned long long v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%llX", v);
  return buf;
}

// Decimal or 0x-hexadecimal, optionally negative; taken modulo 2^64.
unsigned long long Number(const std::string& s) {
  const char* p = s.c_str();
  bool neg = *p == '-';
  if (neg) ++p;
  unsigned long long v = strtoull(p, nullptr, 0);
  return neg ? 0ULL - v : v;
}

std::string SelfPath() {
  char buf[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return std::string(buf, n);
}

// Helper mode: standin.exe --hold-file PATH MS PARENTPID EVENTNAME
int HoldFile(char** argv) {
  const char* path = argv[2];
  DWORD ms = static_cast<DWORD>(Number(argv[3]));
  DWORD parent = static_cast<DWORD>(Number(argv[4]));
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[5]);
  HANDLE parentProc = OpenProcess(SYNCHRONIZE, FALSE, parent);
  // Reading is shared; writing and deleting are not.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready) {
    SetEvent(ready);
    CloseHandle(ready);
  }
  if (file == INVALID_HANDLE_VALUE) return 2;
  if (parentProc) {
    WaitForSingleObject(parentProc, INFINITE);
    CloseHandle(parentProc);
  }
  Sleep(ms);
  CloseHandle(file);
  LogLine("holdself_released=" + std::to_string(GetCurrentProcessId()));
  return 0;
}

// Starts the holder and waits until it has the file open. Result: its process id, or 0.
DWORD StartHolder(DWORD ms) {
  std::string self = SelfPath();
  std::string event = "QvStandinHold" + std::to_string(GetCurrentProcessId()) + "_" +
                      std::to_string(GetTickCount());
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
  std::string cmd = "\"" + self + "\" --hold-file \"" + self + "\" " + std::to_string(ms) +
                    " " + std::to_string(GetCurrentProcessId()) + " " + event;
  // The holder runs from the Windows directory, so it does not keep the work directory
  // busy as its current directory; the held file is what blocks the deletion.
  char windir[MAX_PATH];
  GetWindowsDirectoryA(windir, MAX_PATH);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  DWORD pid = 0;
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE,
                     DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, windir, &si, &pi)) {
    HANDLE both[2] = {ready, pi.hProcess};
    DWORD r = WaitForMultipleObjects(2, both, FALSE, 10000);
    pid = r == WAIT_OBJECT_0 ? pi.dwProcessId : 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  if (ready) CloseHandle(ready);
  return pid;
}

// CRC-32 of a file, bit by bit (kept apart from the loader's table-driven one).
bool FileCrc(const std::string& path, unsigned long long& size, uint32_t& crc) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  static unsigned char buf[1 << 16];
  DWORD got = 0;
  size = 0;
  crc = 0xFFFFFFFFu;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) {
    size += got;
    for (DWORD i = 0; i < got; ++i) {
      crc ^= buf[i];
      for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  CloseHandle(h);
  crc = ~crc;
  return true;
}

// The last count bytes of the file (fewer when it is shorter) as lower-case hexadecimal.
bool FileTail(const std::string& path, DWORD count, std::string& hex) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  unsigned char buf[64];
  if (count > sizeof buf) count = sizeof buf;
  const DWORD size = GetFileSize(h, nullptr);
  if (count > size) count = size;
  DWORD got = 0;
  const bool ok =
      SetFilePointer(h, static_cast<LONG>(size - count), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
      ReadFile(h, buf, count, &got, nullptr) && got == count;
  CloseHandle(h);
  hex.clear();
  for (DWORD i = 0; ok && i < got; ++i) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[buf[i] >> 4];
    hex += digits[buf[i] & 15];
  }
  return ok;
}

std::string SidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string result = text;
  LocalFree(text);
  return result;
}

bool LogDirectorySecurity(const std::string& dir) {
  std::vector<unsigned char> sd(65536);
  DWORD needed = 0;
  if (!GetFileSecurityA(dir.c_str(), DACL_SECURITY_INFORMATION, sd.data(),
                        static_cast<DWORD>(sd.size()), &needed))
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorControl(sd.data(), &control, &revision) ||
      !GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted))
    return false;
  LogLine(std::string("dir_protected=") + ((control & SE_DACL_PROTECTED) ? "1" : "0"));
  for (DWORD i = 0; present && dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return false;
    std::string sid = "-";
    if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ||
        ace->Header.AceType == ACCESS_DENIED_ACE_TYPE)
      sid = SidText(&ace->SidStart);
    LogLine("dir_ace=" + Hex(ace->Header.AceType) + ":" + Hex(ace->Header.AceFlags) + ":" +
            Hex(ace->Mask) + ":" + sid);
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  unsigned char user[256], owner[256];
  DWORD length = 0;
  const bool ok = GetTokenInformation(token, TokenUser, user, sizeof user, &length) &&
                  GetTokenInformation(token, TokenOwner, owner, sizeof owner, &length);
  CloseHandle(token);
  if (!ok) return false;
  LogLine("token_user=" + SidText(reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
  LogLine("token_owner=" + SidText(reinterpret_cast<TOKEN_OWNER*>(owner)->Owner));
  return true;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_logPath = Env("QV_STANDIN_LOG");
  if (argc >= 6 && strcmp(argv[1], "--hold-file") == 0) return HoldFile(argv);

  std::string cmdline = GetCommandLineA();
  LogLine("cmdline=" + cmdline);
  char cwd[MAX_PATH * 2];
  DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
  LogLine("cwd=" + std::string(cwd, n < sizeof cwd ? n : 0));
  std::string self = SelfPath();
  LogLine("self=" + self);

  HWND window = nullptr;
  size_t at = cmdline.find("/SL4 $");
  if (at != std::string::npos) {
    unsigned long long h = strtoull(cmdline.c_str() + at + 6, nullptr, 16);
    window = reinterpret_cast<HWND>(static_cast<uintptr_t>(h));
    LogLine("window=" + Hex(h));
    bool found = IsWindow(window) != FALSE;
    LogLine(std::string("window_found=") + (found ? "1" : "0"));
    char title[512] = "";
    if (found) GetWindowTextA(window, title, sizeof title);
    LogLine(std::string("window_title=") + title);
  } else {
    LogLine("window=none");
  }

  UINT exitCode = 0;
  std::string script = Env("QV_STANDIN_SCRIPT");
  for (const std::string& action : Split(script, ';')) {
    if (action.empty()) continue;
    std::vector<std::string> a = Split(action, ':');
    const std::string& verb = a[0];
    std::string result = "unknown";
    if (verb == "reboot") {
      result = std::to_string(static_cast<long long>(SendMessageA(window, 1174, 10000, 0)));
    } else if (verb == "lang" && a.size() == 2) {
      result = std::to_string(static_cast<long long>(
          SendMessageA(window, 1174, 10001, static_cast<LPARAM>(Number(a[1])))));
    } else if (verb == "send" && a.size() == 3) {
      result = std::to_string(static_cast<long long>(SendMessageA(
          window, 1174, static_cast<WPARAM>(Number(a[1])), static_cast<LPARAM>(Number(a[2])))));
    } else if (verb == "queryend") {
      result = std::to_string(
          static_cast<long long>(SendMessageA(window, WM_QUERYENDSESSION, 0, 0)));
    } else if (verb == "sleep" && a.size() == 2) {
      Sleep(static_cast<DWORD>(Number(a[1])));
      result = "done";
    } else if (verb == "leavefile" && a.size() == 2) {
      std::string dir = self.substr(0, self.find_last_of("\\/") + 1);
      HANDLE h = CreateFileA((dir + a[1]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      result = h != INVALID_HANDLE_VALUE ? "1" : "0";
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    } else if (verb == "holdself" && a.size() == 2) {
      result = std::to_string(StartHolder(static_cast<DWORD>(Number(a[1]))));
    } else if (verb == "crcself") {
      unsigned long long size = 0;
      uint32_t crc = 0;
      result = FileCrc(self, size, crc) ? "1" : "0";
      LogLine("self_size=" + std::to_string(size));
      LogLine("self_crc=" + Hex(crc));
    } else if (verb == "tailself" && a.size() == 2) {
      std::string tail;
      result = FileTail(self, static_cast<DWORD>(Number(a[1])), tail) ? "1" : "0";
      LogLine("self_tail=" + tail);
    } else if (verb == "dirsecurity") {
      result = LogDirectorySecurity(self.substr(0, self.find_last_of("\\/"))) ? "1" : "0";
    } else if (verb == "renameself") {
      const std::string moved = self + ".renamed";
      if (MoveFileA(self.c_str(), moved.c_str())) {
        result = MoveFileA(moved.c_str(), self.c_str()) ? "1" : "0:" + std::to_string(GetLastError());
      } else {
        result = "0:" + std::to_string(GetLastError());
      }
    } else if (verb == "dirattempts") {
      const std::string dir = self.substr(0, self.find_last_of("\\/"));
      const std::string moved = dir + ".moved";
      DWORD renameError = 0;
      if (MoveFileA(dir.c_str(), moved.c_str()))
        MoveFileA(moved.c_str(), dir.c_str());
      else
        renameError = GetLastError();
      // The directory is not empty (this program is in it): removing it must fail anyway;
      // what matters is why.
      const DWORD removeError = RemoveDirectoryA(dir.c_str()) ? 0 : GetLastError();
      result = std::to_string(renameError) + "," + std::to_string(removeError);
    } else if (verb == "exit" && a.size() == 2) {
      exitCode = static_cast<UINT>(Number(a[1]));
      LogLine("exit=" + std::to_string(exitCode));
      ExitProcess(exitCode);
    }
    LogLine(action + "=" + result);
  }
  LogLine("exit=" + std::to_string(exitCode));
  return static_cast<int>(exitCode);
}
