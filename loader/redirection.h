// Wrappers that run a file operation with WOW64 file-system redirection switched off on
// request. The loader itself never asks for the bypass.
#pragma once

#include <windows.h>
#include <string>

struct TRedirectionState {
    bool BypassActive;
    void* SavedValue;
};

using TWow64DisableProc = BOOL(WINAPI*)(void**);
using TWow64RevertProc = BOOL(WINAPI*)(void*);

extern TWow64DisableProc Wow64DisableProc;
extern TWow64RevertProc Wow64RevertProc;
extern bool RedirectionApiPresent;

// Start-up of the unit: looks up the two WOW64 functions, preloads shell32.dll and warms up
// the system's error texts.
void InitializeRedirectionUnit();

bool BeginRedirectionBypass(bool Bypass, TRedirectionState& State);
void EndRedirectionBypass(const TRedirectionState& State);

// DeleteFileA / the existence test, with the inner operation's last error preserved.
bool DeleteFileBypassing(bool Bypass, const std::string& FileName);
bool PathExistsBypassing(bool Bypass, const std::string& Path);
