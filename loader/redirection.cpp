#include "loader/redirection.h"

#include "common/errortext.h"
#include "common/paths.h"
#include "common/procedures.h"

TWow64DisableProc Wow64DisableProc = nullptr;
TWow64RevertProc Wow64RevertProc = nullptr;
bool RedirectionApiPresent = false;

void InitializeRedirectionUnit()
{
    HMODULE Kernel = GetModuleHandleA("kernel32.dll");
    FindProcedure(Kernel, "Wow64DisableWow64FsRedirection", Wow64DisableProc);
    FindProcedure(Kernel, "Wow64RevertWow64FsRedirection", Wow64RevertProc);
    RedirectionApiPresent = Wow64DisableProc != nullptr && Wow64RevertProc != nullptr;
    LoadLibraryQuietly("shell32.dll", SEM_NOOPENFILEERRORBOX);
    // Warms up the system's error texts: whatever the system loads for its first
    // FormatMessageA is loaded now, under the restricted library search, rather than while a
    // failure is being reported. 0x4C783AFB is an error code without a system text (the
    // common tests show Wine's empty text for it), so the lookup finds nothing; the empty text
    // is dropped.
    SystemErrorText(0x4C783AFB);
}

bool BeginRedirectionBypass(bool Bypass, TRedirectionState& State)
{
    State.BypassActive = false;
    State.SavedValue = nullptr;
    if (!Bypass)
        return true;
    if (!RedirectionApiPresent) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    if (!Wow64DisableProc(&State.SavedValue))
        return false;
    State.BypassActive = true;
    return true;
}

void EndRedirectionBypass(const TRedirectionState& State)
{
    if (State.BypassActive)
        Wow64RevertProc(State.SavedValue);
}

namespace {

template <class Operation>
bool RunBypassing(bool Bypass, Operation Inner)
{
    TRedirectionState State;
    if (!BeginRedirectionBypass(Bypass, State))
        return false;
    bool Result = false;
    DWORD LastError = 0;
    try {
        Result = Inner();
        LastError = GetLastError();
    } catch (...) {
        EndRedirectionBypass(State);
        throw;
    }
    EndRedirectionBypass(State);
    SetLastError(LastError);
    return Result;
}

} // namespace

bool DeleteFileBypassing(bool Bypass, const std::string& FileName)
{
    return RunBypassing(Bypass, [&] { return DeleteFileA(FileName.c_str()) != FALSE; });
}

bool PathExistsBypassing(bool Bypass, const std::string& Path)
{
    return RunBypassing(Bypass, [&] { return IsExistingPath(Path); });
}
