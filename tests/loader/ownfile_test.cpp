// The loader's own file is taken as its own only when the system finds it to be the file the
// process's image was mapped from: here the test program's own image stands for the loader's.
#include <gtest/gtest.h>

#include <windows.h>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "common/platform.h"
#include "loader/heldfiles.h"
#include "loader/offsettable.h"
#include "loader/state.h"
#include "support/files.h"
#include "support/import_slot.h"
#include "support/platform_as.h"

namespace {

// NtAreMappedFilesTheSame as a test asks: the system's own answer, "not the same file", another
// answer (STATUS_CONFLICTING_ADDRESSES, as for memory that is no view of a file), a success
// other than STATUS_SUCCESS (STATUS_PENDING), or no such function; MapViewOfFile failing (no
// view); CreateFileMappingA failing (no mapping).
enum class SameFileAnswer { System, NotSame, Other, Pending, Missing, NoView, NoMapping };
SameFileAnswer Answer = SameFileAnswer::System;

// What each comparison was asked: whether its first address was the image's base, whether its
// second was a mapped view at that moment, and that view's address.
struct Comparison {
    bool ImageBase;
    bool ViewMapped;
    void* View;
};
std::vector<Comparison> Comparisons;

using TNtAreMappedFilesTheSame = LONG(NTAPI*)(PVOID, PVOID);
TNtAreMappedFilesTheSame RealAreTheSame = nullptr;

bool Mapped(void* Address)
{
    MEMORY_BASIC_INFORMATION Info{};
    return VirtualQuery(Address, &Info, sizeof Info) == sizeof Info && Info.State == MEM_COMMIT &&
           Info.Type == MEM_MAPPED;
}

LONG NTAPI AnsweringAreTheSame(PVOID Image, PVOID View)
{
    Comparisons.push_back({Image == GetModuleHandleA(nullptr), Mapped(View), View});
    if (Answer == SameFileAnswer::NotSame)
        return static_cast<LONG>(0xC00000D4); // STATUS_NOT_SAME_DEVICE
    if (Answer == SameFileAnswer::Other)
        return static_cast<LONG>(0xC0000018); // STATUS_CONFLICTING_ADDRESSES
    if (Answer == SameFileAnswer::Pending)
        return static_cast<LONG>(0x00000103); // STATUS_PENDING
    return RealAreTheSame(Image, View);
}

LOADER_IMPORT_SLOT_STDCALL(GetProcAddressSlot, GetProcAddress, 8);
using TGetProcAddress = FARPROC(WINAPI*)(HMODULE, LPCSTR);
TGetProcAddress RealGetProcAddress = nullptr;

FARPROC WINAPI AnsweringGetProcAddress(HMODULE Module, LPCSTR Name)
{
    if (reinterpret_cast<uintptr_t>(Name) <= 0xFFFF || std::string(Name) != "NtAreMappedFilesTheSame")
        return RealGetProcAddress(Module, Name);
    if (Answer == SameFileAnswer::Missing) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    RealAreTheSame = reinterpret_cast<TNtAreMappedFilesTheSame>(reinterpret_cast<void*>(RealGetProcAddress(Module, Name)));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&AnsweringAreTheSame));
}

LOADER_IMPORT_SLOT_STDCALL(MapViewOfFileSlot, MapViewOfFile, 20);
using TMapViewOfFile = LPVOID(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, SIZE_T);
TMapViewOfFile RealMapViewOfFile = nullptr;

LPVOID WINAPI AnsweringMapViewOfFile(HANDLE Mapping, DWORD Access, DWORD High, DWORD Low, SIZE_T Bytes)
{
    if (Answer == SameFileAnswer::NoView) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return RealMapViewOfFile(Mapping, Access, High, Low, Bytes);
}

// CreateFileMappingA, watched: the last mapping it made; failing as a test asks.
LOADER_IMPORT_SLOT_STDCALL(CreateFileMappingASlot, CreateFileMappingA, 24);
using TCreateFileMappingA = HANDLE(WINAPI*)(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCSTR);
TCreateFileMappingA RealCreateFileMappingA = nullptr;
HANDLE Mapping = nullptr;

HANDLE WINAPI RecordingCreateFileMappingA(HANDLE File, LPSECURITY_ATTRIBUTES Attributes, DWORD Protect, DWORD High,
                                          DWORD Low, LPCSTR Name)
{
    if (Answer == SameFileAnswer::NoMapping) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return nullptr;
    }
    Mapping = RealCreateFileMappingA(File, Attributes, Protect, High, Low, Name);
    return Mapping;
}

std::string ImagePath()
{
    char Path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, Path, sizeof Path);
    return Path;
}

class OwnImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        RealGetProcAddress = reinterpret_cast<TGetProcAddress>(LookupHook.Original());
        RealMapViewOfFile = reinterpret_cast<TMapViewOfFile>(ViewHook.Original());
        RealCreateFileMappingA = reinterpret_cast<TCreateFileMappingA>(MappingHook.Original());
        Answer = SameFileAnswer::System;
        Comparisons.clear();
    }
    void TearDown() override
    {
        LoaderFile.reset();
        LoaderPath.clear();
    }

    ScopedImport LookupHook{GetProcAddressSlot, reinterpret_cast<void*>(&AnsweringGetProcAddress)};
    ScopedImport ViewHook{MapViewOfFileSlot, reinterpret_cast<void*>(&AnsweringMapViewOfFile)};
    ScopedImport MappingHook{CreateFileMappingASlot, reinterpret_cast<void*>(&RecordingCreateFileMappingA)};
    TempTree Scratch{"ownimage"};
};

TEST_F(OwnImage, OnlyTheImagesFileIsTheOwnFile)
{
    // (A hard link to the image is the same file too; the end-to-end tests start the loader
    // through one. Here one could not be deleted while this program runs.)
    const std::string Image = ImagePath();
    const std::string Copy = Scratch / "copy.exe";
    ASSERT_TRUE(CopyFileA(Image.c_str(), Copy.c_str(), FALSE)) << "error " << GetLastError();
    const struct {
        const char* What;
        uint32_t Platform;
        const std::string& File;
        SameFileAnswer Answer;
        DWORD Code;
        bool Compared;      // the system was asked to compare
    } Cases[] = {
        {"the image's own file", PlatformNT, Image, SameFileAnswer::System, 0, true},
        {"a copy of it", PlatformNT, Copy, SameFileAnswer::System, ERROR_FILE_INVALID, true},
        {"the system says another file", PlatformNT, Image, SameFileAnswer::NotSame, ERROR_FILE_INVALID, true},
        {"the system answers otherwise", PlatformNT, Image, SameFileAnswer::Other, ERROR_INVALID_ADDRESS, true},
        // Only STATUS_SUCCESS says "the same"; another success status says something else.
        {"the system answers with a success other than STATUS_SUCCESS", PlatformNT, Image, SameFileAnswer::Pending,
         ERROR_IO_PENDING, true},
        {"no view can be made", PlatformNT, Image, SameFileAnswer::NoView, ERROR_NOT_ENOUGH_MEMORY, false},
        {"no mapping can be made", PlatformNT, Image, SameFileAnswer::NoMapping, ERROR_NOT_ENOUGH_QUOTA, false},
        {"the NT family without the comparison", PlatformNT, Image, SameFileAnswer::Missing, ERROR_PROC_NOT_FOUND,
         false},
        // The family reported is no reason to take a file unasked where the system can answer.
        {"a copy, the 9x family reported where the comparison exists", 1, Copy, SameFileAnswer::System,
         ERROR_FILE_INVALID, true},
        {"a copy, the 9x family without the comparison", 1, Copy, SameFileAnswer::Missing, 0, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        PlatformAs Family(C.Platform);
        Answer = C.Answer;
        Comparisons.clear();
        const HANDLE File = CreateFileA(C.File.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(File, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        Mapping = nullptr;
        EXPECT_EQ(OwnImageError(File), C.Code);
        DWORD Flags = 0;
        EXPECT_FALSE(Mapping != nullptr && GetHandleInformation(Mapping, &Flags)) << "the mapping was left open";
        CloseHandle(File);
        ASSERT_EQ(Comparisons.size(), C.Compared ? 1u : 0u);
        if (!C.Compared)
            continue;
        // The image against a view of the file, and the view released before the answer came back.
        EXPECT_TRUE(Comparisons[0].ImageBase) << "the first address was not the image's base";
        EXPECT_TRUE(Comparisons[0].ViewMapped) << "the second address was no mapped view";
        EXPECT_FALSE(Mapped(Comparisons[0].View)) << "the view was left mapped";
    }
}

// A file that is not the image's is closed again, and the open has failed with the code.
TEST_F(OwnImage, OpenOfAnotherFileFailsAndHoldsNothing)
{
    PlatformAs Nt(PlatformNT);
    OpenOwnFile();
    ASSERT_NE(LoaderFile, nullptr);
    EXPECT_EQ(LoaderPath, ImagePath());
    LoaderFile.reset();

    Answer = SameFileAnswer::NotSame;
    try {
        OpenOwnFile();
        ADD_FAILURE() << "another file was taken as the own file";
    } catch (const EFileError& E) {
        EXPECT_EQ(E.OSErrorCode, static_cast<uint32_t>(ERROR_FILE_INVALID)) << E.Message;
    }
    EXPECT_EQ(LoaderFile, nullptr) << "the file stays open";
}

} // namespace
