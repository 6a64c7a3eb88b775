#include "support/files.h"

#include <windows.h>
#include <gtest/gtest.h>

TempTree::TempTree(const std::string& Tag)
{
    char Base[MAX_PATH + 1];
    const DWORD Length = GetTempPathA(sizeof Base, Base);
    if (Length == 0 || Length >= sizeof Base) {
        ADD_FAILURE() << "GetTempPathA failed with error " << GetLastError();
        return;
    }
    static unsigned Counter = 0;
    for (;;) {
        Path_ = std::string(Base, Length) + Tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount()) + "-" + std::to_string(++Counter);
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
    if (!Path_.empty())
        RemoveTree(Path_);
}

std::string TempTree::MakeDirectory(const std::string& Name) const
{
    const std::string Made = *this / Name;
    EXPECT_TRUE(CreateDirectoryA(Made.c_str(), nullptr)) << Made << ": error " << GetLastError();
    return Made;
}

std::string TempTree::MakeFile(const std::string& Name) const
{
    const std::string Made = *this / Name;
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
    HANDLE File = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return;
    DWORD Written = 0;
    WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr);
    CloseHandle(File);
}

std::vector<std::string> DirectoryEntries(const std::string& Directory)
{
    std::vector<std::string> Names;
    WIN32_FIND_DATAA Data;
    HANDLE Find = FindFirstFileA((Directory + "\\*").c_str(), &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return Names;
    do {
        const std::string Name = Data.cFileName;
        if (Name != "." && Name != "..")
            Names.push_back(Name);
    } while (FindNextFileA(Find, &Data));
    FindClose(Find);
    return Names;
}

void RemoveTree(const std::string& Path)
{
    const DWORD Attributes = GetFileAttributesA(Path.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if (Attributes & FILE_ATTRIBUTE_DIRECTORY) {
        for (const std::string& Name : DirectoryEntries(Path))
            RemoveTree(Path + "\\" + Name);
        RemoveDirectoryA(Path.c_str());
    } else {
        SetFileAttributesA(Path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(Path.c_str());
    }
}


std::string MakeDeepDirectory(const std::string& Top, size_t Length)
{
    std::string Deep = Top;
    while (Deep.size() < 200) {
        Deep += "\\dddddddddddddddddddd";
        CreateDirectoryA(Deep.c_str(), nullptr);
    }
    Deep += "\\" + std::string(Length - 1 - Deep.size(), 'e');
    EXPECT_TRUE(CreateDirectoryA(Deep.c_str(), nullptr)) << Deep << ": error " << GetLastError();
    return Deep;
}
