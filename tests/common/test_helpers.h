// Scoped changes to the real system for the common helpers' tests: the current directory and
// registry values, each put back afterwards.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/code_page.h"

// Changes the current directory and puts the old one back afterwards.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::string& Dir)
    {
        char Buffer[MAX_PATH + 1];
        const DWORD Length = GetCurrentDirectoryA(sizeof(Buffer), Buffer);
        Old.assign(Buffer, Length < sizeof(Buffer) ? Length : 0);
        EXPECT_TRUE(SetCurrentDirectoryA(Dir.c_str())) << Dir;
    }
    ~ScopedCurrentDirectory()
    {
        if (!Old.empty())
            SetCurrentDirectoryA(Old.c_str());
    }
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::string Old;
};

// Gives one registry value in the prefix's registry a given type and data, creating the key
// (and any missing parents) when needed; afterwards the old value, or its absence, is restored
// and the keys that were created are deleted again.
class ScopedRegistryValue {
public:
    ScopedRegistryValue(HKEY Root, const std::string& SubKey, const std::string& Name)
        : Root(Root), SubKey(SubKey), Name(Name)
    {
        // Find the first missing key on the way down, so that exactly the created ones go.
        size_t Pos = 0;
        while (FirstCreated.empty()) {
            Pos = SubKey.find('\\', Pos + 1);
            const std::string Prefix = SubKey.substr(0, Pos);
            HKEY Probe;
            if (RegOpenKeyExA(Root, Prefix.c_str(), 0, KEY_READ, &Probe) == ERROR_SUCCESS)
                RegCloseKey(Probe);
            else
                FirstCreated = Prefix;
            if (Pos == std::string::npos)
                break;
        }
        if (RegCreateKeyExA(Root, SubKey.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                            &Key, nullptr) != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot create key " << SubKey;
            Key = nullptr;
            return;
        }
        DWORD Size = 0;
        if (RegQueryValueExA(Key, Name.c_str(), nullptr, &OldType, nullptr, &Size) ==
            ERROR_SUCCESS) {
            OldData.resize(Size);
            RegQueryValueExA(Key, Name.c_str(), nullptr, &OldType,
                             reinterpret_cast<BYTE*>(&OldData[0]), &Size);
            OldData.resize(Size);
            HadValue = true;
        }
    }
    ~ScopedRegistryValue()
    {
        if (Key) {
            if (HadValue)
                RegSetValueExA(Key, Name.c_str(), 0, OldType,
                               reinterpret_cast<const BYTE*>(OldData.data()),
                               static_cast<DWORD>(OldData.size()));
            else
                RegDeleteValueA(Key, Name.c_str());
            RegCloseKey(Key);
        }
        if (!FirstCreated.empty()) {
            // Delete from the deepest created key up to the first one.
            std::string Path = SubKey;
            for (;;) {
                RegDeleteKeyA(Root, Path.c_str());
                if (Path.size() <= FirstCreated.size())
                    break;
                Path.resize(Path.rfind('\\'));
            }
        }
    }
    ScopedRegistryValue(const ScopedRegistryValue&) = delete;
    ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

    // Writes Data (bytes exactly as given) with the given type. The bytes behind the data are
    // not NUL, or RegSetValueExA would take a string's terminating NUL as forgotten and add it.
    void Set(DWORD Type, const std::string& Data)
    {
        const std::string Guarded = Data + "\x01\x01";
        ASSERT_EQ(RegSetValueExA(Key, Name.c_str(), 0, Type,
                                 reinterpret_cast<const BYTE*>(Guarded.data()),
                                 static_cast<DWORD>(Data.size())),
                  ERROR_SUCCESS);
    }
    void Remove() { RegDeleteValueA(Key, Name.c_str()); }

private:
    HKEY Root;
    std::string SubKey;
    std::string Name;
    HKEY Key = nullptr;
    std::string FirstCreated;
    bool HadValue = false;
    DWORD OldType = 0;
    std::string OldData;
};
