// Entry point of a test build of the loader. It never restarts the machine it runs on, and
// lets tests steer what the shipped program cannot be made to do from outside:
//   QV_FAULT_AT=<n>        raise an access violation at the road point whose value is n
//                          (loader/roadpoints.h);
//   QV_RESTART_LOG=<path>  append one line per restart call (the reboot request is only
//                          recorded, never made), after a line "state workdir=... window=..."
//                          at the first of them: whether the work directory and the loader
//                          window still exist at that moment (present, gone, or none made);
//   QV_RESTART_FAIL=<what> make one restart call fail: token, lookup, adjust (the call fails),
//                          notassigned (the call succeeds but leaves ERROR_NOT_ALL_ASSIGNED),
//                          exit (the reboot request is refused).
//   QV_PAUSE_AT=<n>        stop at the road point whose value is n:
//                          signal the event named by QV_PAUSE_READY, then wait (at most a
//                          minute) for the event named by QV_PAUSE_GO;
//   QV_DELETE_PAUSE=<n>    stop after the n-th deletion that fails, in the same way with the
//                          events named by QV_DELETE_READY and QV_DELETE_GO;
//   QV_HIDE_PROCEDURE=<name>  GetProcAddress finds no procedure of that name (a system
//                          that lacks it); the library-search calls the loader looks up
//                          (SetDefaultDllDirectories, SetDllDirectoryA) append a line with
//                          their argument and result to the file QV_HOOK_LOG;
//                          every library the loader loads by name appends
//                          "LoadLibraryA <name>=<1|0>" there too, every file it deletes
//                          "DeleteFileA <leaf name>=1" or "=0:<error>", and every wait it
//                          takes "Sleep <ms>";
//   QV_LOAD_LIBRARY=<name> load the library of that bare name, either before the start-up
//   QV_LOAD_LIBRARY_AT=start|road  (start) or at the start of the road (road), and append
//                          "LoadLibraryA <name> <when>=<1|0>" to the file QV_HOOK_LOG;
//   QV_FINAL_PATH=<which>:<answer>  GetFinalPathNameByHandleW answers its call for the work
//                          directory (which = directory, the first call) or for the program
//                          (program, the second) otherwise: fail (error 5), long (a path one
//                          byte longer than the loader accepts for it), overflow (a path longer
//                          than the buffer), upper (the true path in upper case), foreign
//                          (the true path with its last letter replaced by one that no ANSI
//                          code page of a Latin script can spell alone: U+0141) or unc (the
//                          true path as the same folders behind a share, "\\?\C:\dir" as
//                          "\\?\UNC\server\share\dir"; where that does not fit the
//                          buffer, the size it would need); for the program also elsewhere
//                          (the path of another file that exists: the loader's own);
//   QV_SAME_FILE=<answer>  the check that the loader's own file is its image's answers: different
//                          (NtAreMappedFilesTheSame says not the same file), noview (the view of
//                          the own file cannot be made: MapViewOfFile fails with error 8);
//   QV_VOLUME=<answer>     GetVolumeInformationByHandleW answers: noacls (the volume's flags
//                          without FILE_PERSISTENT_ACLS), none (no answer: error 1);
//   QV_ELEVATED=0          the token answers that it is not elevated;
//   QV_OPEN_TOKEN=<code>   OpenProcessToken fails with that error code (120,
//                          ERROR_CALL_NOT_IMPLEMENTED, is the 9x family's answer).
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "loader/main.h"
#include "loader/roadpoints.h"
#include "loader/startup.h"
#include "loader/restart.h"
#include "loader/state.h"
#include "tests/support/import_slot.h"

namespace {

std::string Setting(const char* Name)
{
    char Value[MAX_PATH] = {};
    const DWORD N = GetEnvironmentVariableA(Name, Value, sizeof Value);
    return (N > 0 && N < sizeof Value) ? std::string(Value, N) : std::string();
}

void Append(const char* LogVariable, const char* Line)
{
    const std::string Path = Setting(LogVariable);
    if (Path.empty())
        return;
    if (FILE* Log = std::fopen(Path.c_str(), "ab")) {
        std::fprintf(Log, "%s\n", Line);
        std::fclose(Log);
    }
}

void Record(const char* Line)
{
    Append("QV_RESTART_LOG", Line);
}

// The first restart call of the run notes what is left of the run at that moment.
void RecordStateOnce()
{
    static bool Recorded = false;
    if (Recorded)
        return;
    Recorded = true;
    const char* Directory = WorkDirectory.empty() ? "none"
                            : GetFileAttributesA(WorkDirectory.c_str()) != INVALID_FILE_ATTRIBUTES
                                ? "present"
                                : "gone";
    const char* Window = LoaderWindow == nullptr ? "none" : IsWindow(LoaderWindow) ? "present" : "gone";
    Record((std::string("state workdir=") + Directory + " window=" + Window).c_str());
}

bool Failing(const char* What)
{
    return Setting("QV_RESTART_FAIL") == What;
}

BOOL WINAPI TestOpenProcessToken(HANDLE Process, DWORD Access, PHANDLE Token)
{
    RecordStateOnce();
    char Line[64];
    std::snprintf(Line, sizeof Line, "OpenProcessToken access=0x%lX", static_cast<unsigned long>(Access));
    Record(Line);
    if (Failing("token")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return OpenProcessToken(Process, Access, Token);
}

BOOL WINAPI TestLookupPrivilegeValueA(LPCSTR System, LPCSTR Name, PLUID Luid)
{
    RecordStateOnce();
    Record((std::string("LookupPrivilegeValueA ") + Name).c_str());
    if (Failing("lookup")) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
    }
    return LookupPrivilegeValueA(System, Name, Luid);
}

BOOL WINAPI TestAdjustTokenPrivileges(HANDLE Token, BOOL DisableAll, PTOKEN_PRIVILEGES New,
                                      DWORD Length, PTOKEN_PRIVILEGES Previous, PDWORD Returned)
{
    RecordStateOnce();
    Record("AdjustTokenPrivileges");
    if (Failing("adjust")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (Failing("notassigned")) {
        SetLastError(ERROR_NOT_ALL_ASSIGNED);
        return TRUE;
    }
    return AdjustTokenPrivileges(Token, DisableAll, New, Length, Previous, Returned);
}

BOOL WINAPI TestExitWindowsEx(UINT Flags, DWORD Reason)
{
    RecordStateOnce();
    char Line[64];
    std::snprintf(Line, sizeof Line, "ExitWindowsEx flags=%u reason=%lu", Flags,
                  static_cast<unsigned long>(Reason));
    Record(Line);
    if (Failing("exit")) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    return TRUE;
}

// True when the setting names Point.
bool Chosen(const char* Name, TRoadPoint Point)
{
    const std::string Value = Setting(Name);
    return !Value.empty() && std::atoi(Value.c_str()) == static_cast<int>(Point);
}

void FaultAtChosenPoint(TRoadPoint Point)
{
    if (!Chosen("QV_FAULT_AT", Point))
        return;
    // A write to reserved, uncommitted memory: an access violation everywhere. (Address 0 is
    // no such place: 32-bit Wine may have the lowest pages mapped.)
    volatile int* const Target = static_cast<volatile int*>(
        VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS));
    *Target = static_cast<int>(Point);
}

// Signals the event that ReadyVariable names, then waits (at most a minute) for the one that
// GoVariable names.
void PauseUntilLetGo(const char* ReadyVariable, const char* GoVariable)
{
    if (HANDLE Ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, Setting(ReadyVariable).c_str())) {
        SetEvent(Ready);
        CloseHandle(Ready);
    }
    if (HANDLE Go = OpenEventA(SYNCHRONIZE, FALSE, Setting(GoVariable).c_str())) {
        WaitForSingleObject(Go, 60000);
        CloseHandle(Go);
    }
}

void PauseAtChosenPoint(TRoadPoint Point)
{
    if (Chosen("QV_PAUSE_AT", Point))
        PauseUntilLetGo("QV_PAUSE_READY", "QV_PAUSE_GO");
}

LOADER_IMPORT_SLOT_STDCALL(LoadLibraryASlot, LoadLibraryA, 4);
using TLoadLibraryA = HMODULE(WINAPI*)(LPCSTR);
TLoadLibraryA RealLoadLibraryA = nullptr;

HMODULE WINAPI RecordingLoadLibraryA(LPCSTR Name)
{
    const HMODULE Module = RealLoadLibraryA(Name);
    Append("QV_HOOK_LOG", (std::string("LoadLibraryA ") + Name + "=" + (Module != nullptr ? "1" : "0")).c_str());
    return Module;
}

// Every file the loader deletes and every wait it takes, recorded in QV_HOOK_LOG: the
// clean-up's tries to delete the program and the waits between them.
LOADER_IMPORT_SLOT_STDCALL(DeleteFileASlot, DeleteFileA, 4);
using TDeleteFileA = BOOL(WINAPI*)(LPCSTR);
TDeleteFileA RealDeleteFileA = nullptr;

BOOL WINAPI RecordingDeleteFileA(LPCSTR Name)
{
    static int Failures = 0;
    const BOOL Result = RealDeleteFileA(Name);
    const DWORD Code = GetLastError();
    const char* const Leaf = std::strrchr(Name, '\\');
    const std::string Line = std::string("DeleteFileA ") + (Leaf != nullptr ? Leaf + 1 : Name) + "=" +
                             (Result ? "1" : "0:" + std::to_string(Code));
    Append("QV_HOOK_LOG", Line.c_str());
    if (!Result && ++Failures == std::atoi(Setting("QV_DELETE_PAUSE").c_str()))
        PauseUntilLetGo("QV_DELETE_READY", "QV_DELETE_GO");
    SetLastError(Code);
    return Result;
}

LOADER_IMPORT_SLOT_STDCALL(SleepSlot, Sleep, 4);
using TSleep = void(WINAPI*)(DWORD);
TSleep RealSleep = nullptr;

void WINAPI RecordingSleep(DWORD Milliseconds)
{
    Append("QV_HOOK_LOG", ("Sleep " + std::to_string(Milliseconds)).c_str());
    RealSleep(Milliseconds);
}

void LoadLibraryIfAsked(const char* When)
{
    if (Setting("QV_LOAD_LIBRARY_AT") != When)
        return;
    const std::string Name = Setting("QV_LOAD_LIBRARY");
    const HMODULE Module = RealLoadLibraryA(Name.c_str());
    const std::string Line = "LoadLibraryA " + Name + " " + When + "=" + (Module != nullptr ? "1" : "0");
    Append("QV_HOOK_LOG", Line.c_str());
}

void AtPoint(TRoadPoint Point)
{
    FaultAtChosenPoint(Point);
    PauseAtChosenPoint(Point);
    if (Point == TRoadPoint::Start)
        LoadLibraryIfAsked("road");
}

LOADER_IMPORT_SLOT_STDCALL(GetProcAddressSlot, GetProcAddress, 8);
using TGetProcAddress = FARPROC(WINAPI*)(HMODULE, LPCSTR);
TGetProcAddress RealGetProcAddress = nullptr;

// The library-search calls of the start-up, recorded in QV_HOOK_LOG with their results.
BOOL(WINAPI* RealSetDefaultDllDirectories)(DWORD) = nullptr;
BOOL(WINAPI* RealSetDllDirectoryA)(LPCSTR) = nullptr;

BOOL WINAPI RecordingSetDefaultDllDirectories(DWORD Flags)
{
    const BOOL Result = RealSetDefaultDllDirectories(Flags);
    char Line[64];
    std::snprintf(Line, sizeof Line, "SetDefaultDllDirectories 0x%lX=%d", static_cast<unsigned long>(Flags),
                  Result ? 1 : 0);
    Append("QV_HOOK_LOG", Line);
    return Result;
}

BOOL WINAPI RecordingSetDllDirectoryA(LPCSTR Directory)
{
    const BOOL Result = RealSetDllDirectoryA(Directory);
    const std::string Line = std::string("SetDllDirectoryA \"") + (Directory != nullptr ? Directory : "(null)") +
                             "\"=" + (Result ? "1" : "0");
    Append("QV_HOOK_LOG", Line.c_str());
    return Result;
}

// GetFinalPathNameByHandleW as QV_FINAL_PATH asks.
DWORD(WINAPI* RealGetFinalPathNameByHandleW)(HANDLE, LPWSTR, DWORD, DWORD) = nullptr;

DWORD WINAPI AnsweringGetFinalPathNameByHandleW(HANDLE Handle, LPWSTR Buffer, DWORD Size, DWORD Flags)
{
    static int Calls = 0;
    const char* const Which = ++Calls == 1 ? "directory" : Calls == 2 ? "program" : "";
    const std::string Setting = ::Setting("QV_FINAL_PATH");
    const size_t Colon = Setting.find(':');
    if (Colon == std::string::npos || Setting.compare(0, Colon, Which) != 0)
        return RealGetFinalPathNameByHandleW(Handle, Buffer, Size, Flags);
    const std::string Answer = Setting.substr(Colon + 1);
    if (Answer == "fail") {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (Answer == "overflow")
        return Size + 100;   // the size it would need
    if (Answer == "long") {
        // The directory must leave room for a backslash and a 12-character name within 259
        // bytes; the program must fit in 259.
        const size_t Length = std::string(Which) == "directory" ? 247 : 260;
        std::wstring Path = L"\\\\?\\C:\\" + std::wstring(Length - 3, L'x');
        std::wmemcpy(Buffer, Path.c_str(), Path.size() + 1);
        return static_cast<DWORD>(Path.size());
    }
    if (Answer == "elsewhere") {
        const DWORD Length = GetModuleFileNameW(nullptr, Buffer, Size);
        return Length < Size ? Length : Size + 100;
    }
    const DWORD Length = RealGetFinalPathNameByHandleW(Handle, Buffer, Size, Flags);
    if (Length == 0 || Length >= Size)
        return Length;
    if (Answer == "unc" && Length >= 7 && std::wmemcmp(Buffer, L"\\\\?\\", 4) == 0 && Buffer[5] == L':') {
        const std::wstring Share = L"\\\\?\\UNC\\server\\share";
        const DWORD UncLength = Length - 6 + static_cast<DWORD>(Share.size());
        if (UncLength >= Size)
            return UncLength + 1;
        std::wmemmove(Buffer + Share.size(), Buffer + 6, Length - 6 + 1);
        std::wmemcpy(Buffer, Share.c_str(), Share.size());
        return UncLength;
    }
    // The test trees' paths are ASCII.
    for (DWORD I = 0; Answer == "upper" && I < Length; ++I)
        if (Buffer[I] >= L'a' && Buffer[I] <= L'z')
            Buffer[I] = static_cast<wchar_t>(Buffer[I] - L'a' + L'A');
    for (DWORD I = Length; Answer == "foreign" && I-- > 0;)
        if ((Buffer[I] >= L'a' && Buffer[I] <= L'z') || (Buffer[I] >= L'A' && Buffer[I] <= L'Z')) {
            Buffer[I] = L'\x0141';
            break;
        }
    return Length;
}

// NtAreMappedFilesTheSame as QV_SAME_FILE asks: "different" whatever it is asked.
LONG NTAPI DifferentNtAreMappedFilesTheSame(PVOID, PVOID)
{
    return static_cast<LONG>(0xC00000D4); // STATUS_NOT_SAME_DEVICE
}

LOADER_IMPORT_SLOT_STDCALL(MapViewOfFileSlot, MapViewOfFile, 20);

LPVOID WINAPI FailingMapViewOfFile(HANDLE, DWORD, DWORD, DWORD, SIZE_T)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// GetVolumeInformationByHandleW as QV_VOLUME asks.
BOOL(WINAPI* RealGetVolumeInformationByHandleW)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR,
                                                 DWORD) = nullptr;

BOOL WINAPI AnsweringGetVolumeInformationByHandleW(HANDLE Handle, LPWSTR Label, DWORD LabelSize, LPDWORD Serial,
                                                   LPDWORD NameLength, LPDWORD Flags, LPWSTR FileSystem,
                                                   DWORD FileSystemSize)
{
    if (Setting("QV_VOLUME") == "none") {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    const BOOL Result = RealGetVolumeInformationByHandleW(Handle, Label, LabelSize, Serial, NameLength, Flags,
                                                          FileSystem, FileSystemSize);
    if (Result && Flags != nullptr && Setting("QV_VOLUME") == "noacls")
        *Flags &= ~static_cast<DWORD>(FILE_PERSISTENT_ACLS);
    return Result;
}

// GetTokenInformation answering, with QV_ELEVATED=0, that the token is not elevated.
BOOL(WINAPI* RealGetTokenInformation)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD) = nullptr;

BOOL WINAPI NotElevatedGetTokenInformation(HANDLE Token, TOKEN_INFORMATION_CLASS Class, LPVOID Buffer, DWORD Size,
                                           PDWORD Needed)
{
    if (Class != static_cast<TOKEN_INFORMATION_CLASS>(20) /* TokenElevation */ || Size < sizeof(DWORD))
        return RealGetTokenInformation(Token, Class, Buffer, Size, Needed);
    *static_cast<DWORD*>(Buffer) = 0;
    *Needed = sizeof(DWORD);
    return TRUE;
}

// OpenProcessToken failing with the code that QV_OPEN_TOKEN gives, for every caller of the
// loader's (the choice of the family, the work directory's security).
LOADER_IMPORT_SLOT_STDCALL(OpenProcessTokenSlot, OpenProcessToken, 12);

BOOL WINAPI FailingOpenProcessToken(HANDLE, DWORD, PHANDLE)
{
    SetLastError(static_cast<DWORD>(std::strtoul(Setting("QV_OPEN_TOKEN").c_str(), nullptr, 10)));
    return FALSE;
}

FARPROC WINAPI HidingGetProcAddress(HMODULE Module, LPCSTR Name)
{
    if (reinterpret_cast<uintptr_t>(Name) <= 0xFFFF)
        return RealGetProcAddress(Module, Name);
    if (Setting("QV_HIDE_PROCEDURE") == Name) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const FARPROC Found = RealGetProcAddress(Module, Name);
    if (Found != nullptr && std::string(Name) == "SetDefaultDllDirectories") {
        RealSetDefaultDllDirectories = reinterpret_cast<BOOL(WINAPI*)(DWORD)>(reinterpret_cast<void*>(Found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RecordingSetDefaultDllDirectories));
    }
    if (Found != nullptr && std::string(Name) == "GetFinalPathNameByHandleW" && !Setting("QV_FINAL_PATH").empty()) {
        RealGetFinalPathNameByHandleW =
            reinterpret_cast<DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD)>(reinterpret_cast<void*>(Found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&AnsweringGetFinalPathNameByHandleW));
    }
    if (Found != nullptr && std::string(Name) == "NtAreMappedFilesTheSame" && Setting("QV_SAME_FILE") == "different")
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&DifferentNtAreMappedFilesTheSame));
    if (Found != nullptr && std::string(Name) == "GetVolumeInformationByHandleW" && !Setting("QV_VOLUME").empty()) {
        RealGetVolumeInformationByHandleW = reinterpret_cast<BOOL(WINAPI*)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD,
                                                                           LPDWORD, LPWSTR, DWORD)>(
            reinterpret_cast<void*>(Found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&AnsweringGetVolumeInformationByHandleW));
    }
    if (Found != nullptr && std::string(Name) == "GetTokenInformation" && Setting("QV_ELEVATED") == "0") {
        RealGetTokenInformation = reinterpret_cast<BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD,
                                                                 PDWORD)>(reinterpret_cast<void*>(Found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&NotElevatedGetTokenInformation));
    }
    if (Found != nullptr && std::string(Name) == "SetDllDirectoryA") {
        RealSetDllDirectoryA = reinterpret_cast<BOOL(WINAPI*)(LPCSTR)>(reinterpret_cast<void*>(Found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RecordingSetDllDirectoryA));
    }
    return Found;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    RoadPointHook = AtPoint;
    static ScopedImport HideProcedure(GetProcAddressSlot, reinterpret_cast<void*>(&HidingGetProcAddress));
    RealGetProcAddress = reinterpret_cast<TGetProcAddress>(HideProcedure.Original());
    static ScopedImport RecordLoads(LoadLibraryASlot, reinterpret_cast<void*>(&RecordingLoadLibraryA));
    RealLoadLibraryA = reinterpret_cast<TLoadLibraryA>(RecordLoads.Original());
    static ScopedImport RecordDeletions(DeleteFileASlot, reinterpret_cast<void*>(&RecordingDeleteFileA));
    RealDeleteFileA = reinterpret_cast<TDeleteFileA>(RecordDeletions.Original());
    static ScopedImport RecordWaits(SleepSlot, reinterpret_cast<void*>(&RecordingSleep));
    RealSleep = reinterpret_cast<TSleep>(RecordWaits.Original());
    static ScopedImport FailViews(MapViewOfFileSlot, Setting("QV_SAME_FILE") == "noview"
                                                         ? reinterpret_cast<void*>(&FailingMapViewOfFile)
                                                         : MapViewOfFileSlot);
    static ScopedImport FailTokens(OpenProcessTokenSlot, Setting("QV_OPEN_TOKEN").empty()
                                                             ? OpenProcessTokenSlot
                                                             : reinterpret_cast<void*>(&FailingOpenProcessToken));
    RestartApi = {TestOpenProcessToken, TestLookupPrivilegeValueA, TestAdjustTokenPrivileges,
                  TestExitWindowsEx};
    // A control for the library search: a load made before the start-up restricts it.
    LoadLibraryIfAsked("start");
    LoaderStartup();
    LoaderMain();
}
