// Image residency: every committed page is written once, protections come back as they were,
// guard and reserved regions are left alone, and the walk stays inside one allocation.
#include <gtest/gtest.h>

#include <windows.h>
#include <cstring>
#include <vector>

#include "loader/residency.h"

namespace {

DWORD ProtectionAt(const void* Address)
{
    MEMORY_BASIC_INFORMATION Info;
    EXPECT_NE(VirtualQuery(Address, &Info, sizeof Info), 0u);
    return Info.Protect;
}

DWORD StateAt(const void* Address)
{
    MEMORY_BASIC_INFORMATION Info;
    EXPECT_NE(VirtualQuery(Address, &Info, sizeof Info), 0u);
    return Info.State;
}

TEST(ImageResidency, WalksOneAllocationAndRestoresProtections)
{
    SYSTEM_INFO System;
    GetSystemInfo(&System);
    const SIZE_T Page = System.dwPageSize;
    // Page layout of a stand-in "image": each entry is the protection of one committed page,
    // 0 for a page that stays reserved.
    const DWORD Layout[] = {PAGE_READONLY,  PAGE_EXECUTE_READ, PAGE_READWRITE, 0,
                            PAGE_READWRITE | PAGE_GUARD, PAGE_NOACCESS, PAGE_EXECUTE,
                            PAGE_EXECUTE_READWRITE, PAGE_READONLY};
    const size_t Count = sizeof Layout / sizeof Layout[0];
    uint8_t* Base = static_cast<uint8_t*>(VirtualAlloc(nullptr, Page * Count, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(Base, nullptr);
    // A second allocation right behind would be a different AllocationBase: the walk must
    // stop before it. Fill each committed page with a pattern first.
    for (size_t I = 0; I < Count; ++I) {
        if (Layout[I] == 0)
            continue;
        ASSERT_NE(VirtualAlloc(Base + I * Page, Page, MEM_COMMIT, PAGE_READWRITE), nullptr);
        std::memset(Base + I * Page, static_cast<int>(0x40 + I), Page);
        DWORD Old;
        ASSERT_TRUE(VirtualProtect(Base + I * Page, Page, Layout[I], &Old)) << I;
    }

    MakeImageResident(Base);

    for (size_t I = 0; I < Count; ++I) {
        SCOPED_TRACE(I);
        const uint8_t* P = Base + I * Page;
        if (Layout[I] == 0) {
            EXPECT_EQ(StateAt(P), static_cast<DWORD>(MEM_RESERVE));
            continue;
        }
        EXPECT_EQ(ProtectionAt(P), Layout[I]);
    }
    // The contents are unchanged; open every page for reading to compare.
    for (size_t I = 0; I < Count; ++I) {
        if (Layout[I] == 0)
            continue;
        DWORD Old;
        ASSERT_TRUE(VirtualProtect(Base + I * Page, Page, PAGE_READONLY, &Old));
        std::vector<uint8_t> Expected(Page, static_cast<uint8_t>(0x40 + I));
        EXPECT_EQ(std::memcmp(Base + I * Page, Expected.data(), Page), 0) << I;
    }
    VirtualFree(Base, 0, MEM_RELEASE);
}

TEST(ImageResidency, OwnImageReadsTheSameAndKeepsAGuardPage)
{
    HMODULE Image = GetModuleHandleA(nullptr);
    // Snapshot every readable committed region of the image, and put a guard on one page of
    // a writable region (a data section).
    struct Region {
        uint8_t* Base;
        SIZE_T Size;
        DWORD Protect;
        std::vector<uint8_t> Bytes;
    };
    std::vector<Region> Regions;
    uint8_t* Guarded = nullptr;
    DWORD GuardedBase = 0;
    for (uint8_t* Address = reinterpret_cast<uint8_t*>(Image);;) {
        MEMORY_BASIC_INFORMATION Info;
        if (VirtualQuery(Address, &Info, sizeof Info) == 0 || Info.AllocationBase != Image)
            break;
        if (Info.State == MEM_COMMIT && Info.Protect != PAGE_NOACCESS && !(Info.Protect & PAGE_GUARD)) {
            Region R{static_cast<uint8_t*>(Info.BaseAddress), Info.RegionSize, Info.Protect, {}};
            if (Guarded == nullptr && (Info.Protect == PAGE_READWRITE || Info.Protect == PAGE_WRITECOPY) &&
                Info.RegionSize >= 2 * 4096) {
                Guarded = R.Base + Info.RegionSize - 4096;
                GuardedBase = Info.Protect;
            }
            Regions.push_back(std::move(R));
        }
        Address = static_cast<uint8_t*>(Info.BaseAddress) + Info.RegionSize;
    }
    ASSERT_FALSE(Regions.empty());
    ASSERT_NE(Guarded, nullptr) << "no writable region of two pages in the image";
    DWORD Old;
    ASSERT_TRUE(VirtualProtect(Guarded, 4096, GuardedBase | PAGE_GUARD, &Old));
    for (Region& R : Regions) {
        const SIZE_T Size = (R.Base + R.Size > Guarded && R.Base <= Guarded) ? Guarded - R.Base : R.Size;
        R.Bytes.assign(R.Base, R.Base + Size);
    }

    MakeImageResident(Image);

    EXPECT_EQ(ProtectionAt(Guarded), GuardedBase | PAGE_GUARD);
    ASSERT_TRUE(VirtualProtect(Guarded, 4096, GuardedBase, &Old));
    for (const Region& R : Regions) {
        EXPECT_EQ(ProtectionAt(R.Base), R.Protect);
        // The bytes that no one else writes while the test runs: the read-only regions.
        if (R.Protect == PAGE_READONLY || R.Protect == PAGE_EXECUTE_READ) {
            EXPECT_EQ(std::memcmp(R.Base, R.Bytes.data(), R.Bytes.size()), 0);
        }
    }
}

TEST(ImageResidency, ForcePageWriteKeepsTheValue)
{
    volatile LONG Word = 0x5A5AA5A5;
    ForcePageWrite(&Word);
    EXPECT_EQ(Word, 0x5A5AA5A5);
}

} // namespace

namespace {

TEST(ImageResidency, RegionThatCannotBeMadeWritableIsPassedOver)
{
    // A read-only view of a file mapping: its protection cannot be switched to writable, and
    // writing into it would fault. The walk must leave it alone.
    char Dir[MAX_PATH];
    GetTempPathA(MAX_PATH, Dir);
    char Name[MAX_PATH];
    GetTempFileNameA(Dir, "rv", 0, Name);
    HANDLE File = CreateFileA(Name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> Content(3 * 4096);
    for (size_t I = 0; I < Content.size(); ++I)
        Content[I] = static_cast<uint8_t>(I * 7);
    DWORD Written = 0;
    ASSERT_TRUE(WriteFile(File, Content.data(), static_cast<DWORD>(Content.size()), &Written, nullptr));
    HANDLE Mapping = CreateFileMappingA(File, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(Mapping, nullptr);
    uint8_t* View = static_cast<uint8_t*>(MapViewOfFile(Mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(View, nullptr);
    DWORD Old = 0;
    ASSERT_FALSE(VirtualProtect(View, 4096, PAGE_EXECUTE_READWRITE, &Old)) << "the switch was allowed";

    MakeImageResident(View);

    EXPECT_EQ(ProtectionAt(View), static_cast<DWORD>(PAGE_READONLY));
    EXPECT_EQ(std::memcmp(View, Content.data(), Content.size()), 0);
    UnmapViewOfFile(View);
    CloseHandle(Mapping);
    CloseHandle(File);
}

} // namespace
