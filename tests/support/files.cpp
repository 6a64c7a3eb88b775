/*
 * Gives the tests temporary directories and file helpers on top of the Windows API. A TempTree
 * creates a uniquely named directory and removes it with everything below when destroyed. Its
 * makers, and the helpers for whole-file reads and writes, short paths and deep directories,
 * report problems as non-fatal test failures or return a fallback value. Listing goes through
 * NtQueryDirectoryFile on a handle that shares deletion. RemoveTree uses that listing to recurse
 * before it deletes each directory.
 */
#include "support/files.h"

#include <windows.h>
#include <winternl.h>
#include <gtest/gtest.h>

#include <cstring>

TempTree::TempTree(const std::string& Tag, const std::string& Under)
{
    char Base[MAX_PATH + 1];
    // GetTempPathA is asked only when no parent is given, and its path ends with a backslash, so
    // Tag is appended without a separator; Under is joined the same way and so needs its own
    // trailing separator; a Length of at least sizeof Base means the buffer was too small.
    const DWORD Length = Under.empty() ? GetTempPathA(sizeof Base, Base) : 0;
    if (Under.empty() && (Length == 0 || Length >= sizeof Base)) {
        ADD_FAILURE() << "GetTempPathA failed with error " << GetLastError();
        return;
    }
    // The process id, tick count and counter keep names apart; a name clash retries with the next
    // counter value, while any other error leaves Path_ holding the name that was tried.
    static unsigned Counter = 0;
    for (;;) {
        Path_ = (Under.empty() ? std::string(Base, Length) : Under) + Tag + "-" +
                std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) + "-" +
                std::to_string(++Counter);
        if (CreateDirectoryA(Path_.c_str(), nullptr))
            return;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            ADD_FAILURE() << "cannot create " << Path_ << ": error " << GetLastError();
            return;
        }
    }
}

TempTree::~TempTree()
{
    // Path_ is empty only after a failed temp path lookup; a directory that was never created is
    // not found by RemoveTree, which then does nothing.
    if (!Path_.empty())
        RemoveTree(Path_);
}

std::string TempTree::MakeDirectory(const std::string& Name) const
{
    // Both makers report a failure but still return the joined path.
    const std::string Made = *this / Name;
    EXPECT_TRUE(CreateDirectoryA(Made.c_str(), nullptr)) << Made << ": error " << GetLastError();
    return Made;
}

std::string TempTree::MakeFile(const std::string& Name) const
{
    const std::string Made = *this / Name;
    // CREATE_NEW makes an existing file a failure instead of truncating it; the new file stays
    // empty.
    const HANDLE File = CreateFileA(Made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    EXPECT_NE(File, INVALID_HANDLE_VALUE) << Made << ": error " << GetLastError();
    if (File != INVALID_HANDLE_VALUE)
        CloseHandle(File);
    return Made;
}

bool PathExists(const std::string& Path)
{
    return GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFileBytes(const std::string& Path)
{
    // The share flags allow reading files that others hold open for writing or deletion; an
    // unopenable file gives an empty string, and a read failing midway keeps the bytes read so
    // far.
    std::string Bytes;
    HANDLE File = CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return Bytes;
    char Buffer[65536];
    DWORD Read = 0;
    while (ReadFile(File, Buffer, sizeof Buffer, &Read, nullptr) && Read > 0)
        Bytes.append(Buffer, Read);
    CloseHandle(File);
    return Bytes;
}

void WriteFileBytes(const std::string& Path, const std::string& Bytes)
{
    // CREATE_ALWAYS replaces any existing contents; the caller is told nothing of how opening or
    // writing went.
    HANDLE File = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return;
    DWORD Written = 0;
    WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr);
    CloseHandle(File);
}

std::vector<std::string> DirectoryEntries(const std::string& Directory)
{
    // Read through a handle that shares everything, deletion included: the loader's held work
    // directory refuses every other open of itself that does not share deletion (FindFirstFile
    // of Wine does not).
    std::vector<std::string> Names;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a directory.
    const HANDLE Handle =
        CreateFileA(Directory.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) {
        const DWORD Code = GetLastError();
        // A directory that is not there lists as empty without a failure, so callers may list
        // paths that could be gone.
        if (Code != ERROR_FILE_NOT_FOUND && Code != ERROR_PATH_NOT_FOUND)
            ADD_FAILURE() << "cannot list " << Directory << ": error " << Code;
        return Names;
    }
    using TQueryDirectoryFile = LONG(WINAPI*)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, void*, ULONG,
                                              ULONG, BOOLEAN, void*, BOOLEAN);
    const auto Query = reinterpret_cast<TQueryDirectoryFile>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryDirectoryFile")));
    // FILE_NAMES_INFORMATION records: next offset, index, name length in bytes, the name.
    constexpr ULONG FileNamesInformation = 12;
    alignas(8) unsigned char Buffer[16384];
    // Restart is TRUE only on the first call, so the scan begins at the start; later calls
    // continue after the previous buffer's last record.
    for (BOOLEAN Restart = TRUE;; Restart = FALSE) {
        IO_STATUS_BLOCK Status{};
        const LONG Result = Query(Handle, nullptr, nullptr, nullptr, &Status, Buffer, sizeof Buffer,
                                  FileNamesInformation, FALSE, nullptr, Restart);
        // STATUS_NO_MORE_FILES ends the listing; any other failure is the test's.
        if (Result == static_cast<LONG>(0x80000006))
            break;
        if (Result < 0) {
            ADD_FAILURE() << "cannot list " << Directory << ": status 0x" << std::hex << Result;
            break;
        }
        // memcpy reads each field without relying on the record's alignment; a Next of 0 marks the
        // last record in this buffer, and a name length of 10 bytes is 5 wide characters.
        for (ULONG Offset = 0;;) {
            const unsigned char* Record = Buffer + Offset;
            ULONG Next, Length;
            std::memcpy(&Next, Record, sizeof Next);
            std::memcpy(&Length, Record + 8, sizeof Length);
            const wchar_t* Wide = reinterpret_cast<const wchar_t*>(Record + 12);
            const int Count = static_cast<int>(Length / sizeof(wchar_t));
            char Name[MAX_PATH * 2];
            // Names are converted to the ANSI code page, where one wide character can need two
            // bytes, hence the doubled buffer; a failed conversion gives an empty name.
            const int Bytes = WideCharToMultiByte(CP_ACP, 0, Wide, Count, Name, sizeof Name, nullptr, nullptr);
            const std::string Entry(Name, Bytes > 0 ? static_cast<size_t>(Bytes) : 0);
            // Dropping these keeps RemoveTree from recursing into the directory itself or its
            // parent.
            if (Entry != "." && Entry != "..")
                Names.push_back(Entry);
            if (Next == 0)
                break;
            Offset += Next;
        }
    }
    CloseHandle(Handle);
    return Names;
}

void RemoveTree(const std::string& Path)
{
    const DWORD Attributes = GetFileAttributesA(Path.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Contents go first because RemoveDirectoryA removes only empty directories; neither removal
    // reports failure.
    if (Attributes & FILE_ATTRIBUTE_DIRECTORY) {
        for (const std::string& Name : DirectoryEntries(Path))
            RemoveTree(Path + "\\" + Name);
        RemoveDirectoryA(Path.c_str());
    } else {
        // Clearing the attributes first lets DeleteFileA remove read-only files.
        SetFileAttributesA(Path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(Path.c_str());
    }
}


std::string ShortPathOf(const std::string& Path)
{
    char Short[MAX_PATH];
    const DWORD Length = GetShortPathNameA(Path.c_str(), Short, MAX_PATH);
    // Falls back to the given path when no short name is available or it would not fit in
    // MAX_PATH.
    return Length > 0 && Length < MAX_PATH ? std::string(Short, Length) : Path;
}

std::string MakeDeepDirectory(const std::string& Top, size_t Length)
{
    std::string Deep = Top;
    // Each pass adds 21 characters and creates that level, reusing levels that already exist; the
    // final component of e's makes the whole path exactly Length characters, e.g. a 30-character
    // Top takes 9 passes to 219, and Length 260 then adds a backslash and 40 e's.
    while (Deep.size() < 200) {
        Deep += "\\dddddddddddddddddddd";
        CreateDirectoryA(Deep.c_str(), nullptr);
    }
    Deep += "\\" + std::string(Length - 1 - Deep.size(), 'e');
    EXPECT_TRUE(CreateDirectoryA(Deep.c_str(), nullptr)) << Deep << ": error " << GetLastError();
    return Deep;
}
