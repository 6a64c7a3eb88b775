// Image residency: every committed page is written once, protections come back as they were,
// guard and reserved regions are left alone, and the walk stays inside one allocation.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>
#include <cstring>
#include <string>
#include <vector>

#include "loader/residency.h"
#include "support/relaunch.h"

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

// Pages of a write-watched allocation that were written since the watch was last reset.
std::vector<size_t> WrittenPages(uint8_t* Base, SIZE_T Size, SIZE_T Page)
{
    std::vector<void*> Addresses(Size / Page);
    ULONG_PTR Count = Addresses.size();
    ULONG Granularity = 0;
    EXPECT_EQ(GetWriteWatch(0, Base, Size, Addresses.data(), &Count, &Granularity), 0u);
    std::vector<size_t> Pages;
    for (ULONG_PTR I = 0; I < Count; ++I)
        Pages.push_back(static_cast<size_t>(static_cast<uint8_t*>(Addresses[I]) - Base) / Page);
    return Pages;
}

// Run in a copy of this program: a write into a write-watched page is noted. Where the
// system cannot take the fault that notes it (32-bit Wine under qemu-user turns it into an
// illegal instruction), the copy ends with exit code 3.
LONG WINAPI EndProbe(EXCEPTION_POINTERS*)
{
    ExitProcess(3);
}

TEST(DISABLED_WriteWatchProbe, WriteIsNoted)
{
    SetUnhandledExceptionFilter(EndProbe);
    uint8_t* Area = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_WRITE_WATCH, PAGE_NOACCESS));
    ASSERT_NE(Area, nullptr);
    ASSERT_NE(VirtualAlloc(Area, 0x2000, MEM_COMMIT, PAGE_READWRITE), nullptr);
    ASSERT_EQ(ResetWriteWatch(Area, 0x10000), 0u);
    Area[0x1000] = 1;
    EXPECT_EQ(WrittenPages(Area, 0x10000, 0x1000), std::vector<size_t>{1});
}

// The probe's exit code, from its first run.
int WriteWatchProbe()
{
    static const int ExitCode = [] {
        RelaunchOptions Options;
        Options.ExeName = "loader_tests_writewatch_" + std::to_string(GetCurrentProcessId()) + ".exe";
        Options.Arguments = {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_WriteWatchProbe.*"};
        return RelaunchSelf(Options);
    }();
    return ExitCode;
}

// A stand-in image of one allocation granule with pages of every kind, and a second
// allocation placed right behind it. Both are write-watched, so the test sees which pages
// the walk wrote.
class StandInImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        const int Probe = WriteWatchProbe();
        if (Probe == 3)
            GTEST_SKIP() << "writes into write-watched pages cannot be noted here; "
                            "ImageResidency.EveryCommittedPageIsBroughtIn checks the walk by the working set";
        ASSERT_EQ(Probe, 0) << "the write-watch probe failed";
        SYSTEM_INFO System;
        GetSystemInfo(&System);
        Page = System.dwPageSize;
        Size = System.dwAllocationGranularity;
        // Two adjacent granules: reserve them together to find room, then allocate each.
        uint8_t* Room = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * Size, MEM_RESERVE, PAGE_NOACCESS));
        ASSERT_NE(Room, nullptr);
        VirtualFree(Room, 0, MEM_RELEASE);
        Image = static_cast<uint8_t*>(VirtualAlloc(Room, Size, MEM_RESERVE | MEM_WRITE_WATCH, PAGE_NOACCESS));
        Neighbour = static_cast<uint8_t*>(
            VirtualAlloc(Room + Size, Size, MEM_RESERVE | MEM_WRITE_WATCH, PAGE_NOACCESS));
        ASSERT_EQ(Image, Room);
        ASSERT_EQ(Neighbour, Room + Size);
    }
    void TearDown() override
    {
        if (Image != nullptr)
            VirtualFree(Image, 0, MEM_RELEASE);
        if (Neighbour != nullptr)
            VirtualFree(Neighbour, 0, MEM_RELEASE);
    }

    // Commits page I of Base, fills it with its own pattern and gives it Protect.
    void CommitPage(uint8_t* Base, size_t I, DWORD Protect)
    {
        ASSERT_NE(VirtualAlloc(Base + I * Page, Page, MEM_COMMIT, PAGE_READWRITE), nullptr);
        std::memset(Base + I * Page, Pattern(Base, I), Page);
        DWORD Old;
        ASSERT_TRUE(VirtualProtect(Base + I * Page, Page, Protect, &Old)) << I;
    }
    int Pattern(const uint8_t* Base, size_t I) const { return static_cast<int>((Base == Image ? 0x40 : 0x80) + I); }

    SIZE_T Page = 0;
    SIZE_T Size = 0;
    uint8_t* Image = nullptr;
    uint8_t* Neighbour = nullptr;
};

TEST_F(StandInImage, EveryCommittedPageIsWrittenProtectionsComeBackAndTheWalkStops)
{
    // The protection of each page of the image; 0: reserved only. Runs of equal pages make
    // regions of several pages, and the last page abuts the neighbour.
    const DWORD Kinds[] = {PAGE_READONLY, PAGE_READONLY, PAGE_EXECUTE_READ, PAGE_READWRITE, 0,
                           PAGE_READWRITE | PAGE_GUARD, PAGE_NOACCESS, PAGE_EXECUTE,
                           PAGE_EXECUTE_READWRITE, PAGE_EXECUTE_READ, PAGE_EXECUTE_READ, 0, 0,
                           PAGE_NOACCESS, PAGE_READWRITE, PAGE_READONLY};
    std::vector<DWORD> Layout(Size / Page);
    for (size_t I = 0; I < Layout.size(); ++I)
        Layout[I] = I + 1 == Layout.size() ? PAGE_READONLY : Kinds[I % (sizeof Kinds / sizeof Kinds[0])];
    for (size_t I = 0; I < Layout.size(); ++I)
        if (Layout[I] != 0)
            CommitPage(Image, I, Layout[I]);
    // The neighbour: pages that a walk going on would write.
    for (size_t I = 0; I < 4; ++I)
        CommitPage(Neighbour, I, I % 2 ? PAGE_READONLY : PAGE_READWRITE);
    ASSERT_EQ(ResetWriteWatch(Image, Size), 0u);
    ASSERT_EQ(ResetWriteWatch(Neighbour, Size), 0u);

    MakeImageResident(Image);

    std::vector<size_t> Expected;
    for (size_t I = 0; I < Layout.size(); ++I)
        if (Layout[I] != 0 && !(Layout[I] & PAGE_GUARD))
            Expected.push_back(I);
    EXPECT_EQ(WrittenPages(Image, Size, Page), Expected);
    EXPECT_EQ(WrittenPages(Neighbour, Size, Page), std::vector<size_t>());
    for (size_t I = 0; I < Layout.size(); ++I) {
        SCOPED_TRACE(I);
        const uint8_t* P = Image + I * Page;
        if (Layout[I] == 0)
            EXPECT_EQ(StateAt(P), static_cast<DWORD>(MEM_RESERVE));
        else
            EXPECT_EQ(ProtectionAt(P), Layout[I]);
    }
    for (size_t I = 0; I < 4; ++I)
        EXPECT_EQ(ProtectionAt(Neighbour + I * Page), static_cast<DWORD>(I % 2 ? PAGE_READONLY : PAGE_READWRITE));
    // The contents are unchanged; open every page for reading to compare.
    for (size_t I = 0; I < Layout.size(); ++I) {
        if (Layout[I] == 0)
            continue;
        DWORD Old;
        ASSERT_TRUE(VirtualProtect(Image + I * Page, Page, PAGE_READONLY, &Old));
        const std::vector<uint8_t> Same(Page, static_cast<uint8_t>(Pattern(Image, I)));
        EXPECT_EQ(std::memcmp(Image + I * Page, Same.data(), Page), 0) << I;
    }
}

TEST_F(StandInImage, ForcePageWriteWritesTheWordAndKeepsItsValue)
{
    CommitPage(Image, 0, PAGE_READWRITE);
    CommitPage(Image, 1, PAGE_READWRITE);
    volatile LONG* Word = reinterpret_cast<volatile LONG*>(Image + Page + 8);
    *Word = 0x5A5AA5A5;
    ASSERT_EQ(ResetWriteWatch(Image, Size), 0u);
    ForcePageWrite(Word);
    EXPECT_EQ(*Word, 0x5A5AA5A5);
    EXPECT_EQ(WrittenPages(Image, Size, Page), std::vector<size_t>{1});
}

// Whether the page at Address is in the process's working set (mapped to memory). Wine
// reports no page without access as in it, so such a page is made readable for the moment
// (which does not touch it).
bool InWorkingSet(void* Address)
{
    const DWORD Protect = ProtectionAt(Address);
    DWORD Old = 0;
    if (Protect == PAGE_NOACCESS) {
        EXPECT_TRUE(VirtualProtect(Address, 1, PAGE_READONLY, &Old));
    }
    PSAPI_WORKING_SET_EX_INFORMATION Info = {};
    Info.VirtualAddress = Address;
    EXPECT_TRUE(QueryWorkingSetEx(GetCurrentProcess(), &Info, sizeof Info)) << GetLastError();
    if (Protect == PAGE_NOACCESS) {
        EXPECT_TRUE(VirtualProtect(Address, 1, PAGE_NOACCESS, &Old));
    }
    return Info.VirtualAttributes.Valid != 0;
}

// The walk seen through the working set instead of write-watch, so that it runs where a
// write into a watched page cannot be noted (32-bit Wine under qemu-user): committed pages
// that nothing has touched yet are not in memory; after the walk every committed page but
// the guard page is, and no page of the allocation behind. (A read would bring a page in
// as well: that the walk writes is checked by the write-watch tests where they run.)
TEST(ImageResidency, EveryCommittedPageIsBroughtIn)
{
    SYSTEM_INFO System;
    GetSystemInfo(&System);
    const SIZE_T Page = System.dwPageSize;
    const SIZE_T Size = System.dwAllocationGranularity;
    uint8_t* Room = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * Size, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(Room, nullptr);
    VirtualFree(Room, 0, MEM_RELEASE);
    uint8_t* Image = static_cast<uint8_t*>(VirtualAlloc(Room, Size, MEM_RESERVE, PAGE_NOACCESS));
    uint8_t* Neighbour = static_cast<uint8_t*>(VirtualAlloc(Room + Size, Size, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_EQ(Image, Room);
    ASSERT_EQ(Neighbour, Room + Size);

    // Per page of the image: its protection, 0 for reserved only; the last page abuts the
    // neighbour. Committed with that protection straight away, so that nothing touches them.
    const DWORD Kinds[] = {PAGE_READONLY, PAGE_READWRITE, PAGE_EXECUTE_READ, 0, PAGE_NOACCESS,
                           PAGE_READWRITE | PAGE_GUARD, PAGE_EXECUTE, PAGE_EXECUTE_READWRITE,
                           PAGE_READONLY, PAGE_READONLY, 0, PAGE_NOACCESS};
    std::vector<DWORD> Layout(Size / Page);
    for (size_t I = 0; I < Layout.size(); ++I)
        Layout[I] = I + 1 == Layout.size() ? PAGE_READWRITE : Kinds[I % (sizeof Kinds / sizeof Kinds[0])];
    for (size_t I = 0; I < Layout.size(); ++I) {
        if (Layout[I] != 0) {
            ASSERT_NE(VirtualAlloc(Image + I * Page, Page, MEM_COMMIT, Layout[I]), nullptr) << I;
        }
    }
    ASSERT_NE(VirtualAlloc(Neighbour, 4 * Page, MEM_COMMIT, PAGE_READWRITE), nullptr);
    for (size_t I = 0; I < Layout.size(); ++I) {
        ASSERT_FALSE(InWorkingSet(Image + I * Page)) << "page " << I << " is in memory before the walk";
    }

    MakeImageResident(Image);

    for (size_t I = 0; I < Layout.size(); ++I) {
        SCOPED_TRACE("page " + std::to_string(I));
        uint8_t* P = Image + I * Page;
        EXPECT_EQ(InWorkingSet(P), Layout[I] != 0 && !(Layout[I] & PAGE_GUARD));
        if (Layout[I] == 0)
            EXPECT_EQ(StateAt(P), static_cast<DWORD>(MEM_RESERVE));
        else
            EXPECT_EQ(ProtectionAt(P), Layout[I]);
    }
    for (size_t I = 0; I < 4; ++I)
        EXPECT_FALSE(InWorkingSet(Neighbour + I * Page)) << "page " << I << " of the allocation behind";
    VirtualFree(Image, 0, MEM_RELEASE);
    VirtualFree(Neighbour, 0, MEM_RELEASE);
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
