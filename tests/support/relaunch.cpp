/*
 * Runs a copy of a program under a name of its own, with a Wine Windows version set for that name,
 * and returns its exit code. RunCopyAs makes a TempTree and then a ProgramCopy inside it. It
 * builds a quoted command line and an environment block, runs the copy and waits for it. The
 * destructors then remove the version key, the copy and the directory, in that order.
 */
#include "support/relaunch.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/files.h"
#include "support/wine_errors.h"

namespace {

const char AppDefaultsKey[] = "Software\\Wine\\AppDefaults\\";

// Quotes an argument so that the C runtime's splitting gives it back unchanged.
std::string QuoteArgument(const std::string& Argument)
{
    // An empty argument becomes "" so that it is not lost.
    if (!Argument.empty() && Argument.find_first_of(" \t\"") == std::string::npos)
        return Argument;
    std::string Quoted = "\"";
    size_t Backslashes = 0;
    for (char C : Argument) {
        if (C == '\\') {
            ++Backslashes;
            continue;
        }
        Quoted.append(C == '"' ? Backslashes * 2 + 1 : Backslashes, '\\');
        Backslashes = 0;
        Quoted += C;
    }
    Quoted.append(Backslashes * 2, '\\');
    return Quoted + '"';
}

} // namespace

std::string BuildEnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& Extra)
{
    std::vector<std::string> Entries;
    if (char* Block = GetEnvironmentStringsA()) {
        for (const char* P = Block; *P; P += std::strlen(P) + 1)
            Entries.push_back(P);
        FreeEnvironmentStringsA(Block);
    }
    for (const auto& Variable : Extra) {
        const std::string& Name = Variable.first;
        for (auto It = Entries.begin(); It != Entries.end();) {
            // Names may start with "=" (the per-drive directories), so look for the separating
            // "=" from the second byte on.
            const size_t Eq = It->find('=', 1);
            // The length check comes first, then a comparison that ignores case. Extra
            // {"path","C:\x"} removes "PATH=..." and appends "path=C:\x". A name given twice in
            // Extra keeps its last value.
            if (Eq == Name.size() && lstrcmpiA(It->substr(0, Eq).c_str(), Name.c_str()) == 0)
                It = Entries.erase(It);
            else
                ++It;
        }
        Entries.push_back(Name + "=" + Variable.second);
    }
    std::string Block;
    for (const std::string& Entry : Entries)
        Block.append(Entry).push_back('\0');
    // Each entry ends in a NUL, and the block ends in one more.
    Block.push_back('\0');
    return Block;
}

std::string CurrentExePath()
{
    std::string Path(MAX_PATH, '\0');
    for (;;) {
        const DWORD Count = GetModuleFileNameA(nullptr, &Path[0], static_cast<DWORD>(Path.size()));
        if (Count == 0)
            return std::string();
        // A count equal to the buffer size means the path was cut, so the buffer doubles (260,
        // 520, ...) and the call repeats.
        if (Count < Path.size()) {
            Path.resize(Count);
            return Path;
        }
        Path.resize(Path.size() * 2);
    }
}

ProgramCopy::ProgramCopy(const std::string& Source, const std::string& Directory, const std::string& Name,
                         const std::string& WindowsVersion)
    : Path_(Directory + "\\" + Name)
{
    if (!CopyFileA(Source.c_str(), Path_.c_str(), FALSE))
        return;
    if (!WindowsVersion.empty()) {
        HKEY Key;
        // Records whether AppDefaults existed before, so that the destructor removes that key only
        // when this copy made it.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults", 0, KEY_READ, &Key) == ERROR_SUCCESS)
            RegCloseKey(Key);
        else
            AppDefaultsCreated_ = true;
        const std::string KeyPath = AppDefaultsKey + Name;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, KeyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &Key,
                            nullptr) != ERROR_SUCCESS)
            return;
        VersionKey_ = KeyPath;
        const LONG Result = RegSetValueExA(Key, "Version", 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(WindowsVersion.c_str()),
                                           static_cast<DWORD>(WindowsVersion.size() + 1));
        RegCloseKey(Key);
        if (Result != ERROR_SUCCESS)
            return;
    }
    // Reached only when the file was copied and, if a version was asked for, its Version value was
    // written.
    Made_ = true;
}

ProgramCopy::~ProgramCopy()
{
    if (!VersionKey_.empty()) {
        RegDeleteKeyA(HKEY_CURRENT_USER, VersionKey_.c_str());
        // Made for this copy: removed again unless other copies' keys are still in it.
        if (AppDefaultsCreated_)
            RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults");
    }
    // The file of a process that just ended may stay locked for a moment.
    for (int Attempt = 0; Attempt < 50; ++Attempt) {
        // A copy that was never made counts as removed. Otherwise there are up to 50 tries 100 ms
        // apart, 5 s in all.
        if (DeleteFileA(Path_.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
            break;
        Sleep(100);
    }
}

int RunCopyAs(const std::string& SourceExe, const RelaunchOptions& Options)
{
    const TempTree Directory("relaunch");
    if (!PathExists(Directory.Path()))
        return RelaunchFailed;
    // Declared after Directory, so it is destroyed first: the file and the key go before the tree
    // is removed.
    const ProgramCopy Copy(SourceExe, Directory.Path(), Options.ExeName, Options.WindowsVersion);
    if (!Copy.Made())
        return RelaunchFailed;
    const std::string& CopyPath = Copy.Path();

    std::string CommandLine = QuoteArgument(CopyPath);
    for (const std::string& Argument : Options.Arguments)
        CommandLine += " " + QuoteArgument(Argument);
    std::string Environment = BuildEnvironmentBlock(Options.Environment);

    STARTUPINFOA Startup = {};
    Startup.cb = sizeof(Startup);
    PROCESS_INFORMATION Process = {};
    const WineErrorMark Mark;
    if (!CreateProcessA(CopyPath.c_str(), &CommandLine[0], nullptr, nullptr, TRUE, 0,
                        &Environment[0], nullptr, &Startup, &Process)) {
        const DWORD Error = GetLastError();
        ADD_FAILURE() << "the copy " << CopyPath << " was not started: CreateProcessA failed with error " << Error
                      << Mark.SaidSince();
        return RelaunchFailed;
    }
    CloseHandle(Process.hThread);

    int Result;
    if (WaitForSingleObject(Process.hProcess, Options.TimeoutMs) != WAIT_OBJECT_0) {
        // A copy that timed out is ended and awaited without limit, so that its file is no longer
        // in use when the destructors delete it.
        TerminateProcess(Process.hProcess, 1);
        WaitForSingleObject(Process.hProcess, INFINITE);
        Result = RelaunchTimedOut;
    } else {
        DWORD ExitCode = 0;
        Result = GetExitCodeProcess(Process.hProcess, &ExitCode) ? static_cast<int>(ExitCode)
                                                                 : RelaunchFailed;
    }
    CloseHandle(Process.hProcess);
    return Result;
}

int RelaunchSelf(const RelaunchOptions& Options)
{
    return RunCopyAs(CurrentExePath(), Options);
}
