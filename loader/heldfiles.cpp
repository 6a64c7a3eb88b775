#include "loader/heldfiles.h"

#include <winternl.h>
#include <cstring>
#include <cwchar>

#include "common/errortext.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/procedures.h"

namespace {

// The native file functions of ntdll, looked up by name on first use; nullptr each where
// missing (off the NT family).
struct TNativeFileApi {
    LONG(NTAPI* CreateFile)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                            ULONG, ULONG, ULONG, PVOID, ULONG);
    BOOLEAN(NTAPI* DosPathNameToNtPathName)(PCWSTR, PUNICODE_STRING, PCWSTR*, void*);
    ULONG(NTAPI* StatusToDosError)(LONG);
    LONG(NTAPI* SetInformationFile)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
};

// Looked up on each use, a handful of times a run.
TNativeFileApi NativeFileApi()
{
    TNativeFileApi Api;
    const HMODULE Ntdll = GetModuleHandleA("ntdll.dll");
    FindProcedure(Ntdll, "NtCreateFile", Api.CreateFile);
    FindProcedure(Ntdll, "RtlDosPathNameToNtPathName_U", Api.DosPathNameToNtPathName);
    FindProcedure(Ntdll, "RtlNtStatusToDosError", Api.StatusToDosError);
    FindProcedure(Ntdll, "NtSetInformationFile", Api.SetInformationFile);
    return Api;
}

// Text in the ANSI code page as UTF-16 in Wide, of at most MAX_PATH characters; the length,
// or 0 when it does not fit or cannot be converted.
USHORT WideText(const std::string& Text, wchar_t (&Wide)[MAX_PATH + 1])
{
    const int Length = Text.empty() ? 0
                                    : MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()),
                                                          Wide, MAX_PATH);
    Wide[Length > 0 ? Length : 0] = L'\0';
    return static_cast<USHORT>(Length > 0 ? Length : 0);
}

DWORD ErrorOfStatus(LONG Status)
{
    const TNativeFileApi Api = NativeFileApi();
    const DWORD Code = Api.StatusToDosError != nullptr ? Api.StatusToDosError(Status) : 0;
    return Code != 0 ? Code : ERROR_GEN_FAILURE;
}

// One NtCreateFile call: Name relative to Root (an absolute NT name when Root is nullptr).
// Returns the handle, or nullptr with the Win32 code in Code.
HANDLE CreateNative(HANDLE Root, UNICODE_STRING& Name, PSECURITY_DESCRIPTOR Descriptor, ACCESS_MASK Access,
                    ULONG Attributes, ULONG Share, ULONG Disposition, ULONG Options, DWORD& Code)
{
    const TNativeFileApi Api = NativeFileApi();
    if (Api.CreateFile == nullptr) {
        Code = ERROR_PROC_NOT_FOUND;
        return nullptr;
    }
    OBJECT_ATTRIBUTES Object;
    InitializeObjectAttributes(&Object, &Name, OBJ_CASE_INSENSITIVE, Root, Descriptor);
    IO_STATUS_BLOCK Status{};
    HANDLE Handle = nullptr;
    const LONG Result = Api.CreateFile(&Handle, Access, &Object, &Status, nullptr, Attributes, Share,
                                       Disposition, Options, nullptr, 0);
    if (Result < 0) {
        Code = ErrorOfStatus(Result);
        return nullptr;
    }
    Code = 0;
    return Handle;
}

// NtCreateFile's dispositions for TFile's open modes.
const ULONG NativeDispositions[5] = {FILE_OVERWRITE_IF, FILE_CREATE, FILE_OPEN, FILE_OPEN_IF, FILE_OVERWRITE};

} // namespace

HANDLE CreateHeldDirectory(const std::string& Path, PSECURITY_DESCRIPTOR Descriptor, DWORD& Code)
{
    const TNativeFileApi Api = NativeFileApi();
    if (Api.DosPathNameToNtPathName == nullptr) {
        Code = ERROR_PROC_NOT_FOUND;
        return nullptr;
    }
    // Counted in bytes, as the ANSI calls that name the program inside it count.
    wchar_t Wide[MAX_PATH + 1];
    if (Path.size() > MaxDirectoryPath || WideText(Path, Wide) == 0) {
        Code = ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    UNICODE_STRING NtName{};
    if (!Api.DosPathNameToNtPathName(Wide, &NtName, nullptr, nullptr)) {
        Code = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    // Sharing counts only for a handle that may read, write or delete: listing does. Others
    // may go on listing and working inside the directory (almost every open shares reading),
    // but nobody else can open it for deletion, so it can be neither deleted nor renamed.
    // The handle's own right to delete lets the clean-up remove the directory through it;
    // it also means that another open of the directory itself must share deletion.
    const HANDLE Directory =
        CreateNative(nullptr, NtName, Descriptor,
                     FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE,
                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                     FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, Code);
    HeapFree(GetProcessHeap(), 0, NtName.Buffer);
    return Directory;
}

void RemoveHeldDirectory(HANDLE Directory)
{
    const TNativeFileApi Api = NativeFileApi();
    if (Api.SetInformationFile != nullptr) {
        // FileDispositionInformation: the directory goes when its last handle closes; the
        // system refuses it while the directory holds anything.
        constexpr ULONG DispositionClass = 13;
        BOOLEAN DeleteFile = TRUE;
        IO_STATUS_BLOCK Status{};
        Api.SetInformationFile(Directory, &Status, &DeleteFile, sizeof DeleteFile, DispositionClass);
    }
    CloseHandle(Directory);
}

DWORD ReadFinalPath(HANDLE Handle, size_t Limit, std::string& Path, bool* Named)
{
    if (Named != nullptr)
        *Named = false;
    // Asked in UTF-16 and turned into the ANSI code page here, so that a name the code page
    // cannot spell is refused rather than spelt as another one (the system's ANSI answer
    // would put look-alike letters or question marks in its place).
    using TGetFinalPathNameByHandleW = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    TGetFinalPathNameByHandleW GetFinalPath;
    FindProcedure(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleW", GetFinalPath);
    if (GetFinalPath == nullptr)
        return 0;
    constexpr int Room = MaxExactAnsiLength;
    wchar_t Wide[Room];
    // The length of the path, or the size it would need with its terminating null.
    const DWORD Length = GetFinalPath(Handle, Wide, Room, 0);
    if (Length == 0) {
        const DWORD Code = GetLastError();
        return Code != 0 ? Code : ERROR_GEN_FAILURE;
    }
    if (Length >= static_cast<DWORD>(Room))
        return ERROR_FILENAME_EXCED_RANGE;
    const wchar_t* Final = Wide;
    // "\\?\C:\..." is an ordinary drive path behind the prefix; other forms stay whole.
    if (Length >= 7 && std::wmemcmp(Wide, L"\\\\?\\", 4) == 0 && Wide[5] == L':' && Wide[6] == L'\\')
        Final += 4;
    std::string Ansi;
    if (!ExactAnsiText(Final, static_cast<int>(Length) - static_cast<int>(Final - Wide), Ansi))
        return ERROR_NO_UNICODE_TRANSLATION;
    if (Ansi.size() > Limit)
        return ERROR_FILENAME_EXCED_RANGE;
    Path = Ansi;
    if (Named != nullptr)
        *Named = true;
    return 0;
}

DWORD VolumeError(HANDLE Directory, const std::string& FinalPath)
{
    const char Letter = FinalPath.size() >= 3 ? FinalPath[0] : '\0';
    if (!((Letter >= 'A' && Letter <= 'Z') || (Letter >= 'a' && Letter <= 'z')) || FinalPath[1] != ':' ||
        FinalPath[2] != '\\')
        return ErrorRemoteVolume;
    const HMODULE Kernel32 = GetModuleHandleA("kernel32.dll");
    using TGetDriveTypeW = UINT(WINAPI*)(LPCWSTR);
    TGetDriveTypeW GetDriveType;
    FindProcedure(Kernel32, "GetDriveTypeW", GetDriveType);
    using TGetVolumeInformationByHandleW = BOOL(WINAPI*)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR,
                                                         DWORD);
    TGetVolumeInformationByHandleW GetVolumeInformation;
    FindProcedure(Kernel32, "GetVolumeInformationByHandleW", GetVolumeInformation);
    if (GetDriveType == nullptr || GetVolumeInformation == nullptr)
        return ERROR_PROC_NOT_FOUND;
    const wchar_t Root[] = {static_cast<wchar_t>(Letter), L':', L'\\', L'\0'};
    if (GetDriveType(Root) == DRIVE_REMOTE)
        return ErrorRemoteVolume;
    // Asked of the held handle, not of the drive's name: the volume the directory is on. A
    // volume that cannot say that it keeps access control lists is not known to keep them.
    DWORD Flags = 0;
    if (!GetVolumeInformation(Directory, nullptr, 0, nullptr, nullptr, &Flags, nullptr, 0))
        return LastErrorOr(ErrorVolumeWithoutAcls);
    return (Flags & FILE_PERSISTENT_ACLS) != 0 ? 0 : ErrorVolumeWithoutAcls;
}

DWORD OwnImageError(HANDLE File)
{
    // Asked wherever the system can answer, whatever family it reports: a compatibility
    // setting of the user's own can make an NT-family system report the 9x family.
    using TNtAreMappedFilesTheSame = LONG(NTAPI*)(PVOID, PVOID);
    TNtAreMappedFilesTheSame AreMappedFilesTheSame;
    FindProcedure(GetModuleHandleA("ntdll.dll"), "NtAreMappedFilesTheSame", AreMappedFilesTheSame);
    if (AreMappedFilesTheSame == nullptr)
        return WindowsPlatformId == PlatformNT ? ERROR_PROC_NOT_FOUND : 0;
    // A view of the file's first page is enough: the system compares the files behind views.
    const HANDLE Mapping = CreateFileMappingA(File, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (Mapping == nullptr)
        return LastErrorOr(ERROR_GEN_FAILURE);
    void* const View = MapViewOfFile(Mapping, FILE_MAP_READ, 0, 0, 1);
    DWORD Code;
    if (View == nullptr) {
        Code = LastErrorOr(ERROR_GEN_FAILURE);
    } else {
        const LONG Status = AreMappedFilesTheSame(GetModuleHandleA(nullptr), View);
        constexpr LONG StatusNotSameDevice = static_cast<LONG>(0xC00000D4);
        Code = Status == 0 ? 0 : Status == StatusNotSameDevice ? ErrorNotOwnImage : ErrorOfStatus(Status);
        UnmapViewOfFile(View);
    }
    CloseHandle(Mapping);
    return Code;
}

bool SameFile(HANDLE First, HANDLE Second)
{
    BY_HANDLE_FILE_INFORMATION A, B;
    return GetFileInformationByHandle(First, &A) && GetFileInformationByHandle(Second, &B) &&
           A.dwVolumeSerialNumber == B.dwVolumeSerialNumber && A.nFileIndexHigh == B.nFileIndexHigh &&
           A.nFileIndexLow == B.nFileIndexLow;
}

std::string LeafName(const std::string& Path)
{
    const size_t Separator = Path.find_last_of('\\');
    return Separator == std::string::npos ? Path : Path.substr(Separator + 1);
}

TFileInDirectory::TFileInDirectory(HANDLE Directory, const std::string& Name, TFileOpenMode OpenMode,
                                   TFileAccessMode AccessMode, TFileShareMode ShareMode,
                                   PSECURITY_DESCRIPTOR Descriptor)
    : FDirectory(Directory), FDescriptor(Descriptor)
{
    Open(Name, OpenMode, AccessMode, ShareMode);
}

HANDLE TFileInDirectory::OpenHandle(const std::string& Name, TFileOpenMode OpenMode, TFileAccessMode AccessMode,
                                    TFileShareMode ShareMode)
{
    wchar_t Wide[MAX_PATH + 1];
    UNICODE_STRING Relative;
    Relative.Buffer = Wide;
    Relative.Length = static_cast<USHORT>(WideText(Name, Wide) * sizeof(wchar_t));
    Relative.MaximumLength = Relative.Length;
    DWORD Code = 0;
    // What CreateFileA asks for besides the access itself: waiting on the handle and
    // synchronous reads and writes at the file's own position.
    const HANDLE File = CreateNative(FDirectory, Relative, FDescriptor,
                                     AccessModeTable[AccessMode] | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                     FILE_ATTRIBUTE_NORMAL, ShareModeTable[ShareMode], NativeDispositions[OpenMode],
                                     FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, Code);
    if (File == nullptr) {
        SetLastError(Code);
        return INVALID_HANDLE_VALUE;
    }
    return File;
}
