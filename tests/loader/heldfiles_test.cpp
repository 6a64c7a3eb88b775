// The work directory held through a handle from its creation, the files opened relative to
// it, the paths read back from handles, and the setup program started suspended from the
// file that was checked.
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/exceptions.h"
#include "common/platform.h"
#include "loader/heldfiles.h"
#include "loader/launch.h"
#include "loader/messages.h"
#include "loader/offsettable.h"
#include "loader/programhold.h"
#include "loader/state.h"
#include "loader/workdir.h"
#include "loader/worksecurity.h"
#include "storage/crc32.h"
#include "support/build_paths.h"
#include "support/code_page.h"
#include "support/files.h"
#include "support/import_slot.h"
#include "support/platform_as.h"
#include "support/scoped_environment.h"
#include "support/standin_log.h"
#include "support/text_forms.h"

namespace {

// The loader's work-directory state, put back as it was at the start after each test.
class HeldDirectory : public ::testing::Test {
protected:
    void TearDown() override
    {
        RemoveWorkDirectory();
        WorkDirectory.clear();
        ProgramPath.clear();
        ClearMessageTable();
    }

    // CreateWorkDirectory under the test's settings; the text of the exception it raises,
    // empty when it made a directory.
    std::string CreationFailure()
    {
        SeedRandomFromClock();
        try {
            WorkDirectory = CreateWorkDirectory();
        } catch (const Exception& E) {
            return E.Message;
        }
        return std::string();
    }

    TempTree Root{"held"};
};

std::string LastErrorText()
{
    return "error " + std::to_string(GetLastError());
}

// True when another open of Path with Access and Share succeeds (it is closed again).
bool OpensWith(const std::string& Path, DWORD Access, DWORD Share)
{
    const HANDLE File = CreateFileA(Path.c_str(), Access, Share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(File);
    return true;
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST_F(HeldDirectory, NtFamilyDirectoryCannotBeRenamedOrDeletedWhileHeld)
{
    PlatformAs Nt(PlatformNT);
    ScopedEnvironmentVariable Tmp("TMP", Root.Path().c_str());
    SeedRandomFromClock();
    WorkDirectory = CreateWorkDirectory();
    ASSERT_NE(WorkDirectoryHandle, nullptr);
    ASSERT_EQ(WorkDirectory.rfind(Root.Path() + "\\qv-", 0), 0u) << WorkDirectory;
    EXPECT_EQ(WorkDirectory.size(), Root.Path().size() + 13) << WorkDirectory;
    EXPECT_EQ(DirectoryEntries(Root.Path()), std::vector<std::string>{WorkDirectory.substr(Root.Path().size() + 1)});

    EXPECT_FALSE(MoveFileA(WorkDirectory.c_str(), (WorkDirectory + ".moved").c_str()))
        << "the held directory was renamed";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(RemoveDirectoryA(WorkDirectory.c_str())) << "the held directory was deleted";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(PathExists(WorkDirectory));

    // Work inside it goes on as usual, by name as well as through the handle.
    ProgramPath = PickUniqueName(false, WorkDirectory, ".tmp");
    {
        std::unique_ptr<TFile> Program = OpenProgramFile(omCreateAlways, amWrite, smNone);
        Program->WriteAll("program", 7);
    }
    EXPECT_EQ(ReadFileBytes(ProgramPath), "program");
    const std::string Other = WorkDirectory + "\\other.txt";
    WriteFileBytes(Other, "x");
    EXPECT_TRUE(DeleteFileA(Other.c_str())) << LastErrorText();
    EXPECT_TRUE(DeleteFileA(ProgramPath.c_str())) << LastErrorText();

    // The clean-up removes the directory through the handle it held.
    RemoveWorkDirectory();
    EXPECT_EQ(WorkDirectoryHandle, nullptr);
    EXPECT_FALSE(PathExists(WorkDirectory)) << "the work directory was left behind";
}

TEST_F(HeldDirectory, The9xFamilyCreatesByNameAndHoldsNothing)
{
    PlatformAs Win9x(1);
    ScopedEnvironmentVariable Tmp("TMP", Root.Path().c_str());
    SeedRandomFromClock();
    WorkDirectory = CreateWorkDirectory();
    EXPECT_EQ(WorkDirectoryHandle, nullptr);
    ASSERT_TRUE(PathExists(WorkDirectory)) << WorkDirectory;
    EXPECT_TRUE(MoveFileA(WorkDirectory.c_str(), (WorkDirectory + ".moved").c_str())) << LastErrorText();
    EXPECT_TRUE(MoveFileA((WorkDirectory + ".moved").c_str(), WorkDirectory.c_str())) << LastErrorText();
    // The clean-up removes it by the name it was made under.
    RemoveWorkDirectory();
    EXPECT_FALSE(PathExists(WorkDirectory)) << "the work directory was left behind";
    WorkDirectory.clear();
}

// The clean-up removes the directory it holds, whatever the name it has for it says by then:
// a directory found at that name is not touched. The held one goes only when empty, with one
// try, as RemoveDirectoryA would.
TEST_F(HeldDirectory, RemovedThroughItsHandleNeverByItsName)
{
    PlatformAs Nt(PlatformNT);
    for (const bool FileInside : {false, true}) {
        SCOPED_TRACE(FileInside ? "a file left inside" : "empty");
        const std::string Tag = FileInside ? "full" : "empty";
        const std::string Genuine = Root / ("held-" + Tag);
        const std::string Decoy = Root.MakeDirectory("decoy-" + Tag);
        DWORD Code = 0;
        WorkDirectoryHandle = CreateHeldDirectory(Genuine, nullptr, Code);
        ASSERT_NE(WorkDirectoryHandle, nullptr) << "code " << Code;
        const std::string Inside = Genuine + "\\left.txt";
        if (FileInside)
            WriteFileBytes(Inside, "x");
        // The name the clean-up has for the directory now names another one.
        WorkDirectory = Decoy;
        RemoveWorkDirectory();
        EXPECT_EQ(WorkDirectoryHandle, nullptr);
        EXPECT_TRUE(PathExists(Decoy)) << "the directory at the work directory's name was removed";
        if (!FileInside) {
            EXPECT_FALSE(PathExists(Genuine)) << "the held directory was left behind";
            continue;
        }
        EXPECT_TRUE(PathExists(Genuine)) << "the held directory was removed with a file inside";
        // One try: emptied afterwards, it stays, and nothing holds it any more.
        EXPECT_TRUE(DeleteFileA(Inside.c_str())) << LastErrorText();
        RemoveWorkDirectory();
        EXPECT_TRUE(PathExists(Genuine)) << "the work directory was removed a second time";
        EXPECT_TRUE(MoveFileA(Genuine.c_str(), (Genuine + ".moved").c_str())) << LastErrorText();
    }
    WorkDirectory.clear();
}

// GetFileAttributesA, watched: it says that one path does not exist (another process made it
// after the loader's test, as it were).
LOADER_IMPORT_SLOT_STDCALL(GetFileAttributesASlot, GetFileAttributesA, 4);
using TGetFileAttributesA = DWORD(WINAPI*)(LPCSTR);
TGetFileAttributesA RealGetFileAttributesA = nullptr;
std::string UnseenPath;
int UnseenLookups = 0;

DWORD WINAPI OverlookingGetFileAttributesA(LPCSTR Path)
{
    if (UnseenPath == Path) {
        ++UnseenLookups;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return RealGetFileAttributesA(Path);
}

// A name found free but taken when the directory is made (by a directory or a file) sends the
// loader back for another name, without a word; what had that name is left as it was.
TEST_F(HeldDirectory, NameTakenAtCreationIsReplacedByAnother)
{
    ScopedEnvironmentVariable Tmp("TMP", Root.Path().c_str());
    ScopedImport Hook(GetFileAttributesASlot, reinterpret_cast<void*>(&OverlookingGetFileAttributesA));
    RealGetFileAttributesA = reinterpret_cast<TGetFileAttributesA>(Hook.Original());
    const struct {
        const char* What;
        uint32_t Platform;
        bool TakenByFile;
    } Cases[] = {
        {"NT family, a directory", PlatformNT, false},
        {"NT family, a file", PlatformNT, true},
        {"9x family, a directory", 1, false},
        {"9x family, a file", 1, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        PlatformAs Family(C.Platform);
        // The first name the next draw gives.
        const uint32_t Seed = RandomSeed = 0x5EED0000u + C.Platform * 2 + (C.TakenByFile ? 1 : 0);
        const uint32_t First = (RandomBelow(0x2000000) + 1) & 0x1FFFFFF;
        RandomSeed = Seed;
        UnseenPath = Root / ("qv-" + EncodeBase32Name(First) + ".tmp");
        if (C.TakenByFile)
            WriteFileBytes(UnseenPath, "taken");
        else
            ASSERT_TRUE(CreateDirectoryA(UnseenPath.c_str(), nullptr)) << LastErrorText();
        UnseenLookups = 0;
        std::string Message;
        try {
            WorkDirectory = CreateWorkDirectory();
        } catch (const Exception& E) {
            Message = E.Message;
        }
        EXPECT_GE(UnseenLookups, 1) << "the taken name was never tried";
        EXPECT_EQ(Message, "");
        EXPECT_FALSE(WorkDirectory.empty());
        EXPECT_NE(WorkDirectory, UnseenPath);
        EXPECT_TRUE(PathExists(WorkDirectory)) << WorkDirectory;
        if (C.TakenByFile)
            EXPECT_EQ(ReadFileBytes(UnseenPath), "taken");
        else
            EXPECT_EQ(DirectoryEntries(UnseenPath), std::vector<std::string>());
        RemoveWorkDirectory();
        EXPECT_FALSE(PathExists(WorkDirectory)) << "the work directory was left behind";
        WorkDirectory.clear();
        const std::string Taken = UnseenPath;
        UnseenPath.clear();
        RemoveTree(Taken);
    }
}

// A name that exists already, file or directory, is reported as such, so that the loader
// picks another; nothing of the existing one changes.
TEST_F(HeldDirectory, ExistingNameIsAlreadyExists)
{
    const std::string Directory = Root / "qv-00001.tmp";
    const std::string File = Root / "qv-00002.tmp";
    ASSERT_TRUE(CreateDirectoryA(Directory.c_str(), nullptr));
    WriteFileBytes(File, "file");
    for (const std::string& Name : {Directory, File}) {
        SCOPED_TRACE(Name);
        DWORD Code = 0;
        const HANDLE Held = CreateHeldDirectory(Name, nullptr, Code);
        EXPECT_EQ(Held, nullptr);
        if (Held != nullptr)
            CloseHandle(Held);
        EXPECT_EQ(Code, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    EXPECT_EQ(ReadFileBytes(File), "file");
}

// A directory path too long gives message 96 built from message 47, the path and the code;
// nothing is made. On the 9x family the limit is CreateDirectoryA's (Wine's takes paths up to
// MAX_PATH, Windows' up to 248 characters); on the NT family the held directory must leave room
// for the program's name within 259 bytes, so it may be 246 bytes long at most.
TEST_F(HeldDirectory, PathTooLongGivesMessage96With47)
{
    LoaderMessages[MsgCannotCreateDirectory] = "cannot create %1";
    LoaderMessages[MsgStepFailedWithCode] = "%1|%2|%3";
    const struct {
        const char* What;
        uint32_t Platform;
        size_t RootLength;
    } Cases[] = {
        {"NT family, beyond MAX_PATH", PlatformNT, 252},
        {"9x family, beyond MAX_PATH", 1, 252},
        {"NT family, no room for the program's name", PlatformNT, 234},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        const std::string Deep = MakeDeepDirectory(Root.Path(), C.RootLength);
        ASSERT_TRUE(PathExists(Deep)) << Deep;
        ScopedEnvironmentVariable Tmp("TMP", Deep.c_str());
        PlatformAs Family(C.Platform);
        const std::string Message = CreationFailure();
        EXPECT_EQ(WorkDirectoryHandle, nullptr);
        EXPECT_EQ(Message.rfind("cannot create " + Deep + "\\qv-", 0), 0u) << Message;
        EXPECT_NE(Message.find(".tmp|206|"), std::string::npos) << Message;
        EXPECT_TRUE(DirectoryEntries(Deep).empty());
        for (std::string D = Deep; D.size() > Root.Path().size(); D = D.substr(0, D.rfind('\\')))
            RemoveDirectoryA(D.c_str());
    }
}

// Under a double-byte code page the room is counted in bytes of the ANSI path, as the calls
// that name the program count them: a character of two bytes takes two.
class Cp936HeldDirectory : public CodePage936Test {
protected:
    TempTree Root{"held936"};
};

TEST_F(Cp936HeldDirectory, RoomIsCountedInBytes)
{
    const std::string FourCharacters = "\xd6\xd0\xce\xc4\xd6\xd0\xce\xc4";
    for (const size_t Bytes : {MaxDirectoryPath, MaxDirectoryPath + 1}) {
        SCOPED_TRACE("a directory of " + std::to_string(Bytes) + " bytes, four of its characters two bytes long");
        const std::string Path = MakeDeepDirectory(Root.Path(), Bytes - FourCharacters.size() - 1) + "\\" +
                                 FourCharacters;
        ASSERT_EQ(Path.size(), Bytes);
        DWORD Code = 0;
        const HANDLE Held = CreateHeldDirectory(Path, nullptr, Code);
        if (Bytes <= MaxDirectoryPath) {
            EXPECT_NE(Held, nullptr) << "code " << Code;
            EXPECT_TRUE(PathExists(Path)) << Path;
            if (Held == nullptr)
                continue;
            // The path the system gives for it is held to a limit in bytes as well: one byte
            // short of the path is too short, though its characters (four fewer) would fit.
            std::string Named = "unchanged";
            EXPECT_EQ(ReadFinalPath(Held, Bytes, Named), 0u);
            EXPECT_EQ(Named, Path);
            Named = "unchanged";
            EXPECT_EQ(ReadFinalPath(Held, Bytes - 1, Named), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE))
                << "a path of " << Bytes << " bytes was taken within a limit of " << Bytes - 1 << ": " << Named;
            EXPECT_EQ(Named, "unchanged");
            RemoveHeldDirectory(Held);
        } else {
            EXPECT_EQ(Held, nullptr) << "a directory of " << Bytes << " bytes was made";
            EXPECT_EQ(Code, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
            EXPECT_FALSE(PathExists(Path)) << Path;
        }
        EXPECT_FALSE(PathExists(Path)) << "left behind: " << Path;
    }
}

TEST_F(HeldDirectory, FilesInsideAreOpenedThroughTheHandleWithTheirModes)
{
    const std::string Directory = Root / "held";
    DWORD Code = 0;
    WorkDirectoryHandle = CreateHeldDirectory(Directory, nullptr, Code);
    ASSERT_NE(WorkDirectoryHandle, nullptr) << "code " << Code;
    ProgramPath = Directory + "\\qv-00003.tmp";
    {
        std::unique_ptr<TFile> Writer = OpenProgramFile(omCreateAlways, amWrite, smNone);
        Writer->WriteAll("0123456789", 10);
        // No sharing: nobody else opens it meanwhile.
        EXPECT_FALSE(OpensWith(ProgramPath, GENERIC_READ, ShareAll)) << "opened while the writer shares nothing";
    }
    {
        // Create-always empties an existing file.
        std::unique_ptr<TFile> Writer = OpenProgramFile(omCreateAlways, amWrite, smNone);
        Writer->WriteAll("abc", 3);
    }
    {
        std::unique_ptr<TFile> Reader = OpenProgramFile(omOpenExisting, amRead, smRead);
        char Bytes[8] = {};
        EXPECT_EQ(Reader->ReadUpTo(Bytes, sizeof Bytes), 3u);
        EXPECT_EQ(std::string(Bytes), "abc");
        // Reading is shared, writing is not.
        EXPECT_TRUE(OpensWith(ProgramPath, GENERIC_READ, FILE_SHARE_READ)) << LastErrorText();
        EXPECT_FALSE(OpensWith(ProgramPath, GENERIC_WRITE, ShareAll)) << "opened for writing while held for a check";
        // The system names the held file by the path it was created under; a limit one
        // byte short of it is a path too long, and the path is left as it was.
        std::string Named = "unchanged";
        EXPECT_EQ(ReadFinalPath(Reader->Handle(), MaxProgramPath, Named), 0u);
        EXPECT_EQ(Named, ProgramPath);
        Named = "unchanged";
        EXPECT_EQ(ReadFinalPath(Reader->Handle(), ProgramPath.size() - 1, Named),
                  static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        EXPECT_EQ(Named, "unchanged");
    }
    DeleteFileA(ProgramPath.c_str());
    ProgramPath = Directory + "\\missing.tmp";
    try {
        OpenProgramFile(omOpenExisting, amRead, smRead);
        ADD_FAILURE() << "a missing file was opened";
    } catch (const EFileError& E) {
        EXPECT_EQ(E.OSErrorCode, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND)) << E.Message;
    }
    WorkDirectory = Directory;
}

// A descriptor as text: "owner=<SID>", then "protected" or "not protected", then one
// "<flags>:<mask>:<SID>" per entry of its DACL.
std::vector<std::string> DescriptorLines(PSECURITY_DESCRIPTOR Descriptor)
{
    std::vector<std::string> Result;
    PSID Owner = nullptr;
    BOOL Defaulted = FALSE;
    GetSecurityDescriptorOwner(Descriptor, &Owner, &Defaulted);
    Result.push_back("owner=" + SidText(Owner));
    SECURITY_DESCRIPTOR_CONTROL Control = 0;
    DWORD Revision = 0;
    GetSecurityDescriptorControl(Descriptor, &Control, &Revision);
    Result.push_back(Control & SE_DACL_PROTECTED ? "protected" : "not protected");
    BOOL Present = FALSE;
    PACL Acl = nullptr;
    GetSecurityDescriptorDacl(Descriptor, &Present, &Acl, &Defaulted);
    for (DWORD I = 0; Present && Acl != nullptr && I < Acl->AceCount; ++I) {
        ACCESS_ALLOWED_ACE* Ace = nullptr;
        GetAce(Acl, I, reinterpret_cast<void**>(&Ace));
        char Mask[32];
        std::snprintf(Mask, sizeof Mask, "%X:%lX:", Ace->Header.AceFlags, static_cast<unsigned long>(Ace->Mask));
        Result.push_back(Mask + SidText(&Ace->SidStart));
    }
    return Result;
}

// A file's or directory's owner and DACL as the lines of DescriptorLines joined by blanks;
// "unreadable <code>" when the system will not say.
std::string SecurityText(const std::string& Path)
{
    std::vector<unsigned char> Descriptor(4096);
    DWORD Needed = 0;
    if (!GetFileSecurityA(Path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, Descriptor.data(),
                          static_cast<DWORD>(Descriptor.size()), &Needed))
        return "unreadable " + std::to_string(GetLastError());
    std::string Text;
    for (const std::string& Line : DescriptorLines(Descriptor.data()))
        Text += (Text.empty() ? "" : " ") + Line;
    return Text;
}

// The "owner=<SID>" part of a SecurityText.
std::string Owner(const std::string& Security)
{
    return Security.substr(0, Security.find(' '));
}

// The token as the descriptor's lookups see it: GetProcAddress is watched so that advapi32's
// GetTokenInformation, looked up by name, is answered by the test.
LOADER_IMPORT_SLOT_STDCALL(GetProcAddressSlot, GetProcAddress, 8);
using TGetProcAddress = FARPROC(WINAPI*)(HMODULE, LPCSTR);
TGetProcAddress RealGetProcAddress = nullptr;

// S-1-5-21-1-2-3-1001, a user of our own; S-1-5-32-544.
alignas(4) uint8_t TestUserSid[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 3, 0, 0};
alignas(4) uint8_t AdministratorsSid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

struct TokenAnswers {
    bool OwnerIsUser = true;
    int Elevated = 1;        // -1: the query fails, as before Windows Vista
    DWORD FailWith = 0;      // every query fails with this code
    DWORD ElevationFailWith = 0;     // the elevation query alone fails with this code
};
TokenAnswers Answers;

BOOL WINAPI AnsweringGetTokenInformation(HANDLE, TOKEN_INFORMATION_CLASS Class, LPVOID Buffer, DWORD Size,
                                         PDWORD Needed)
{
    const bool ElevationQuery = Class == static_cast<TOKEN_INFORMATION_CLASS>(20);
    if (Answers.FailWith != 0 || (ElevationQuery && Answers.ElevationFailWith != 0)) {
        SetLastError(Answers.FailWith != 0 ? Answers.FailWith : Answers.ElevationFailWith);
        return FALSE;
    }
    *Needed = 0;
    if (Class == TokenUser && Size >= sizeof(TOKEN_USER)) {
        static_cast<TOKEN_USER*>(Buffer)->User = {TestUserSid, 0};
        return TRUE;
    }
    if (Class == TokenOwner && Size >= sizeof(TOKEN_OWNER)) {
        static_cast<TOKEN_OWNER*>(Buffer)->Owner = Answers.OwnerIsUser ? TestUserSid : AdministratorsSid;
        return TRUE;
    }
    if (ElevationQuery && Answers.Elevated >= 0 && Size >= sizeof(DWORD)) {
        *static_cast<DWORD*>(Buffer) = static_cast<DWORD>(Answers.Elevated);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// NtCreateFile, watched: the descriptor each call passes, with the last component of its name.
using TNtCreateFile = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                   ULONG, ULONG, ULONG, PVOID, ULONG);
TNtCreateFile RealNtCreateFile = nullptr;
std::vector<std::pair<std::string, PSECURITY_DESCRIPTOR>> Creations;

LONG NTAPI RecordingNtCreateFile(PHANDLE Handle, ACCESS_MASK Access, POBJECT_ATTRIBUTES Object, PIO_STATUS_BLOCK Status,
                                 PLARGE_INTEGER Size, ULONG Attributes, ULONG Share, ULONG Disposition, ULONG Options,
                                 PVOID Extended, ULONG ExtendedLength)
{
    std::wstring Name(Object->ObjectName->Buffer, Object->ObjectName->Length / sizeof(wchar_t));
    Name = Name.substr(Name.find_last_of(L'\\') + 1);
    Creations.push_back({std::string(Name.begin(), Name.end()), Object->SecurityDescriptor});
    return RealNtCreateFile(Handle, Access, Object, Status, Size, Attributes, Share, Disposition, Options, Extended,
                            ExtendedLength);
}

FARPROC WINAPI AnsweringGetProcAddress(HMODULE Module, LPCSTR Name)
{
    if (reinterpret_cast<uintptr_t>(Name) > 0xFFFF && std::string(Name) == "GetTokenInformation")
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&AnsweringGetTokenInformation));
    if (reinterpret_cast<uintptr_t>(Name) > 0xFFFF && std::string(Name) == "NtCreateFile") {
        RealNtCreateFile = reinterpret_cast<TNtCreateFile>(reinterpret_cast<void*>(RealGetProcAddress(Module, Name)));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RecordingNtCreateFile));
    }
    return RealGetProcAddress(Module, Name);
}

class AnsweredToken : public HeldDirectory {
protected:
    void SetUp() override
    {
        RealGetProcAddress = reinterpret_cast<TGetProcAddress>(Hook.Original());
        Answers = TokenAnswers();
    }

    ScopedImport Hook{GetProcAddressSlot, reinterpret_cast<void*>(&AnsweringGetProcAddress)};
    PlatformAs Nt{PlatformNT};
};

// The built descriptor as DescriptorLines gives it.
std::vector<std::string> DescriptorOf(TWorkDirectorySecurity& Security)
{
    PSECURITY_DESCRIPTOR Descriptor = Security.Descriptor();
    if (Descriptor == nullptr || !IsValidSecurityDescriptor(Descriptor))
        return {"no valid descriptor"};
    return DescriptorLines(Descriptor);
}

TEST_F(AnsweredToken, ElevatedTokenOwnedByItsUserGivesTheDirectoryToAdministrators)
{
    const std::string User = SidText(TestUserSid);
    const struct {
        const char* What;
        bool OwnerIsUser;
        int Elevated;
        bool AdministratorsOwn;
        std::vector<std::string> Expected;
    } Cases[] = {
        {"elevated, owner the user", true, 1, true,
         {"owner=S-1-5-32-544", "protected", "3:1F01FF:S-1-5-18", "3:1F01FF:S-1-5-32-544", "3:1200A9:" + User}},
        {"elevated, owner Administrators", false, 1, false,
         {"owner=none", "protected", "3:1F01FF:S-1-5-18", "3:1F01FF:S-1-5-32-544", "3:1200A9:" + User}},
        {"not elevated, owner the user", true, 0, false,
         {"owner=none", "protected", "3:1F01FF:S-1-5-18", "3:1F01FF:S-1-5-32-544", "3:1F01FF:" + User}},
        {"no elevation known, owner the user", true, -1, false,
         {"owner=none", "protected", "3:1F01FF:S-1-5-18", "3:1F01FF:S-1-5-32-544", "3:1F01FF:" + User}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        Answers.OwnerIsUser = C.OwnerIsUser;
        Answers.Elevated = C.Elevated;
        TWorkDirectorySecurity Security;
        ASSERT_EQ(Security.ErrorCode(), 0u);
        EXPECT_EQ(Security.AdministratorsOwn(), C.AdministratorsOwn);
        EXPECT_EQ(DescriptorOf(Security), C.Expected);
    }
}

// A token that cannot be read makes no directory; nor does one whose elevation cannot be told,
// on a system that knows elevation (only a system before Windows Vista, which takes the query
// for an invalid parameter, counts its tokens as not elevated).
TEST_F(AnsweredToken, DescriptorThatCannotBeBuiltMakesNoDirectory)
{
    LoaderMessages[MsgCannotCreateDirectory] = "cannot create %1";
    LoaderMessages[MsgStepFailedWithCode] = "%1|%2|%3";
    ScopedEnvironmentVariable Tmp("TMP", Root.Path().c_str());
    const struct {
        const char* What;
        DWORD FailWith;
        DWORD ElevationFailWith;
    } Cases[] = {
        {"every query fails", ERROR_ACCESS_DENIED, 0},
        {"the elevation query fails", 0, ERROR_ACCESS_DENIED},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        Answers.FailWith = C.FailWith;
        Answers.ElevationFailWith = C.ElevationFailWith;
        const std::string Message = CreationFailure();
        EXPECT_EQ(Message.rfind("cannot create " + Root.Path() + "\\qv-", 0), 0u) << Message;
        EXPECT_NE(Message.find(".tmp|5|"), std::string::npos) << Message;
        EXPECT_EQ(WorkDirectoryHandle, nullptr);
        EXPECT_TRUE(DirectoryEntries(Root.Path()).empty()) << "a directory was made";
    }
}

// GetFinalPathNameByHandleW as a test asks: the system's own answer, none at all (a system
// before Windows Vista), a failure, the system's answer in upper case, with its last letter
// replaced by one that the ANSI code page of a Latin script cannot spell (U+0141), as a share
// on another machine names it ("\\?\UNC\server\share" in place of the drive), or the path
// SubstitutePath whatever the handle.
enum class FinalPathAnswer { System, Missing, Failure, UpperCase, Foreign, Unc, Substitute };
FinalPathAnswer FinalPath = FinalPathAnswer::System;
std::string SubstitutePath;
using TGetFinalPathNameByHandleW = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
TGetFinalPathNameByHandleW RealGetFinalPath = nullptr;

// Text as UTF-16 in Buffer, as GetFinalPathNameByHandleW gives it: its length, or the size it
// would need when it does not fit.
DWORD AnswerPath(const std::wstring& Text, LPWSTR Buffer, DWORD Size)
{
    if (Text.size() >= Size)
        return static_cast<DWORD>(Text.size() + 1);
    std::wmemcpy(Buffer, Text.c_str(), Text.size() + 1);
    return static_cast<DWORD>(Text.size());
}

DWORD WINAPI AnsweringGetFinalPath(HANDLE Handle, LPWSTR Buffer, DWORD Size, DWORD Flags)
{
    if (FinalPath == FinalPathAnswer::Failure) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (FinalPath == FinalPathAnswer::Substitute)
        return AnswerPath(L"\\\\?\\" + std::wstring(SubstitutePath.begin(), SubstitutePath.end()), Buffer, Size);
    const DWORD Length = RealGetFinalPath(Handle, Buffer, Size, Flags);
    // "\\?\C:\..." becomes "\\?\UNC\server\share\...".
    if (FinalPath == FinalPathAnswer::Unc && Length > 6 && Length < Size)
        return AnswerPath(L"\\\\?\\UNC\\server\\share" + std::wstring(Buffer + 6, Length - 6), Buffer, Size);
    for (DWORD I = 0; FinalPath == FinalPathAnswer::UpperCase && I < Length && I < Size; ++I)
        if (Buffer[I] >= L'a' && Buffer[I] <= L'z')
            Buffer[I] = static_cast<wchar_t>(Buffer[I] - L'a' + L'A');
    for (DWORD I = Length < Size ? Length : 0; FinalPath == FinalPathAnswer::Foreign && I-- > 0;)
        if (Buffer[I] >= L'a' && Buffer[I] <= L'z') {
            Buffer[I] = L'\x0141';
            break;
        }
    return Length;
}

// GetDriveTypeW, answering DRIVE_REMOTE for RemoteDrive's root ("C:\", say), and what the
// drive roots it was asked for were; TokenElevation answered as Elevated says, the token's
// other queries as the system answers them.
std::wstring RemoteDrive;
std::vector<std::string> DriveTypeQueries;
bool Elevated = true;
using TGetDriveTypeW = UINT(WINAPI*)(LPCWSTR);
TGetDriveTypeW RealGetDriveType = nullptr;
using TGetTokenInformation = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
TGetTokenInformation RealGetTokenInformation = nullptr;

UINT WINAPI AnsweringGetDriveType(LPCWSTR Root)
{
    const std::wstring Asked = Root != nullptr ? Root : L"(null)";
    DriveTypeQueries.push_back(std::string(Asked.begin(), Asked.end()));
    return !RemoteDrive.empty() && _wcsicmp(Asked.c_str(), RemoteDrive.c_str()) == 0 ? DRIVE_REMOTE
                                                                                     : RealGetDriveType(Root);
}

BOOL WINAPI ElevationAnsweringGetTokenInformation(HANDLE Token, TOKEN_INFORMATION_CLASS Class, LPVOID Buffer,
                                                  DWORD Size, PDWORD Needed)
{
    if (Class != static_cast<TOKEN_INFORMATION_CLASS>(20) || Size < sizeof(DWORD))
        return RealGetTokenInformation(Token, Class, Buffer, Size, Needed);
    *static_cast<DWORD*>(Buffer) = Elevated ? 1 : 0;
    *Needed = sizeof(DWORD);
    return TRUE;
}

// GetVolumeInformationByHandleW as a test asks: the system's answer, the system's flags without
// FILE_PERSISTENT_ACLS, no answer, or no such function; and whether each call asked of the
// handle that holds the work directory.
enum class VolumeAnswer { System, NoAcls, NoAnswer, Missing };
VolumeAnswer Volume = VolumeAnswer::System;
std::vector<bool> VolumeQueries;
bool DriveTypeMissing = false;
using TGetVolumeInformationByHandleW = BOOL(WINAPI*)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);
TGetVolumeInformationByHandleW RealGetVolumeInformation = nullptr;

BOOL WINAPI AnsweringGetVolumeInformation(HANDLE Handle, LPWSTR Label, DWORD LabelSize, LPDWORD Serial,
                                          LPDWORD NameLength, LPDWORD Flags, LPWSTR FileSystem, DWORD FileSystemSize)
{
    VolumeQueries.push_back(Handle == WorkDirectoryHandle);
    if (Volume == VolumeAnswer::NoAnswer) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    const BOOL Result =
        RealGetVolumeInformation(Handle, Label, LabelSize, Serial, NameLength, Flags, FileSystem, FileSystemSize);
    if (Result && Flags != nullptr && Volume == VolumeAnswer::NoAcls)
        *Flags &= ~static_cast<DWORD>(FILE_PERSISTENT_ACLS);
    return Result;
}

FARPROC WINAPI FinalPathGetProcAddress(HMODULE Module, LPCSTR Name)
{
    const bool Missing = reinterpret_cast<uintptr_t>(Name) > 0xFFFF &&
                         ((DriveTypeMissing && std::string(Name) == "GetDriveTypeW") ||
                          (Volume == VolumeAnswer::Missing && std::string(Name) == "GetVolumeInformationByHandleW"));
    if (Missing) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (reinterpret_cast<uintptr_t>(Name) > 0xFFFF && std::string(Name) == "GetVolumeInformationByHandleW") {
        RealGetVolumeInformation =
            reinterpret_cast<TGetVolumeInformationByHandleW>(reinterpret_cast<void*>(RealGetProcAddress(Module, Name)));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&AnsweringGetVolumeInformation));
    }
    if (reinterpret_cast<uintptr_t>(Name) > 0xFFFF && std::string(Name) == "GetDriveTypeW") {
        RealGetDriveType = reinterpret_cast<TGetDriveTypeW>(reinterpret_cast<void*>(RealGetProcAddress(Module, Name)));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&AnsweringGetDriveType));
    }
    if (reinterpret_cast<uintptr_t>(Name) > 0xFFFF && std::string(Name) == "GetTokenInformation") {
        RealGetTokenInformation =
            reinterpret_cast<TGetTokenInformation>(reinterpret_cast<void*>(RealGetProcAddress(Module, Name)));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ElevationAnsweringGetTokenInformation));
    }
    if (reinterpret_cast<uintptr_t>(Name) <= 0xFFFF || std::string(Name) != "GetFinalPathNameByHandleW")
        return RealGetProcAddress(Module, Name);
    if (FinalPath == FinalPathAnswer::Missing) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    RealGetFinalPath = reinterpret_cast<TGetFinalPathNameByHandleW>(
        reinterpret_cast<void*>(RealGetProcAddress(Module, Name)));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&AnsweringGetFinalPath));
}

class AnsweredFinalPath : public HeldDirectory {
protected:
    void SetUp() override { RealGetProcAddress = reinterpret_cast<TGetProcAddress>(Hook.Original()); }
    void TearDown() override
    {
        FinalPath = FinalPathAnswer::System;
        RemoteDrive.clear();
        DriveTypeQueries.clear();
        Volume = VolumeAnswer::System;
        VolumeQueries.clear();
        DriveTypeMissing = false;
        Elevated = true;
        SubstitutePath.clear();
        OffsetTable = nullptr;
        ReleaseHeldProgram();
        HeldDirectory::TearDown();
    }

    ScopedImport Hook{GetProcAddressSlot, reinterpret_cast<void*>(&FinalPathGetProcAddress)};
    PlatformAs Nt{PlatformNT};
};

// The work directory is named by what the system says of the handle that holds it, and by
// nothing else: without an answer, or with one the ANSI code page cannot spell, the directory
// goes again and the creation fails. Only a system that has no way to say (before Windows
// Vista) names it by the path that was built: here from the root's short name, which the
// system's answer spells out in full.
TEST_F(AnsweredFinalPath, WorkDirectoryIsNamedByItsHandle)
{
    LoaderMessages[MsgCannotCreateDirectory] = "cannot create %1";
    LoaderMessages[MsgStepFailedWithCode] = "%1|%2|%3";
    const std::string ShortRoot = ShortPathOf(Root.Path());
    ScopedEnvironmentVariable Tmp("TMP", ShortRoot.c_str());
    if (ShortRoot == Root.Path())
        std::printf("note: this volume gives the temporary tree no short name: the path built and the "
                    "system's are spelt alike\n");
    // The drive of the temporary tree, as GetDriveTypeW is asked for it.
    const std::string Drive = AsciiUpperCase(Root.Path().substr(0, 2)) + "\\";
    const struct {
        const char* What;
        FinalPathAnswer Answer;
        bool Elevated;
        bool DriveRemote;   // GetDriveTypeW calls the tree's drive remote
        const char* Code;   // the creation fails with it, else the directory is made
        VolumeAnswer Volume = VolumeAnswer::System;
        bool DriveTypeMissing = false;
    } Cases[] = {
        {"the system's own name", FinalPathAnswer::System, true, false, nullptr},
        {"the system's own spelling", FinalPathAnswer::UpperCase, true, false, nullptr},
        {"no way to ask", FinalPathAnswer::Missing, true, false, nullptr},
        {"no answer", FinalPathAnswer::Failure, true, false, "5"},
        {"a name the code page cannot spell", FinalPathAnswer::Foreign, true, false, "1113"},
        // Elevated, only a drive of this machine will do.
        {"a share on another machine", FinalPathAnswer::Unc, true, false, "65"},
        {"a drive the system calls remote", FinalPathAnswer::System, true, true, "65"},
        {"a share on another machine, not elevated", FinalPathAnswer::Unc, false, false, nullptr},
        {"a drive the system calls remote, not elevated", FinalPathAnswer::System, false, true, nullptr},
        {"a drive the system calls remote, no way to ask", FinalPathAnswer::Missing, true, true, nullptr},
        // Elevated, only a volume that says it keeps access control lists: one that gives no
        // answer is refused with the query's error code.
        {"a volume without access control lists", FinalPathAnswer::System, true, false, "1350",
         VolumeAnswer::NoAcls},
        {"a volume that gives no answer", FinalPathAnswer::System, true, false, "1", VolumeAnswer::NoAnswer},
        {"a volume that gives no answer, not elevated", FinalPathAnswer::System, false, false, nullptr,
         VolumeAnswer::NoAnswer},
        {"a volume without access control lists, not elevated", FinalPathAnswer::System, false, false, nullptr,
         VolumeAnswer::NoAcls},
        {"a volume without access control lists, no way to ask for the path", FinalPathAnswer::Missing, true, false,
         nullptr, VolumeAnswer::NoAcls},
        {"a remote drive on a volume without access control lists", FinalPathAnswer::System, true, true, "65",
         VolumeAnswer::NoAcls},
        {"no way to ask for the drive type", FinalPathAnswer::System, true, false, "127", VolumeAnswer::System,
         true},
        {"no way to ask of the volume", FinalPathAnswer::System, true, false, "127", VolumeAnswer::Missing},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        FinalPath = C.Answer;
        Elevated = C.Elevated;
        RemoteDrive = C.DriveRemote ? std::wstring(Drive.begin(), Drive.end()) : std::wstring();
        DriveTypeQueries.clear();
        Volume = C.Volume;
        VolumeQueries.clear();
        DriveTypeMissing = C.DriveTypeMissing;
        const std::string Message = CreationFailure();
        // Asked only for a drive path the system gave to an elevated process; the volume only
        // of a local drive, and of the handle that holds the directory.
        const bool DriveAsked = C.Elevated && !C.DriveTypeMissing && C.Volume != VolumeAnswer::Missing &&
                                (C.Answer == FinalPathAnswer::System || C.Answer == FinalPathAnswer::UpperCase);
        const bool VolumeAsked = DriveAsked && !C.DriveRemote;
        for (std::string& Query : DriveTypeQueries)
            Query = AsciiUpperCase(Query);
        EXPECT_EQ(DriveTypeQueries, DriveAsked ? std::vector<std::string>{Drive} : std::vector<std::string>());
        EXPECT_EQ(VolumeQueries, VolumeAsked ? std::vector<bool>{true} : std::vector<bool>())
            << "the volume was not asked once of the held directory";
        if (C.Code != nullptr) {
            EXPECT_EQ(Message.rfind("cannot create " + ShortRoot + "\\qv-", 0), 0u) << Message;
            EXPECT_NE(Message.find(std::string(".tmp|") + C.Code + "|"), std::string::npos) << Message;
            EXPECT_EQ(WorkDirectoryHandle, nullptr);
            EXPECT_EQ(DirectoryEntries(Root.Path()), std::vector<std::string>()) << "the directory was left behind";
            continue;
        }
        ASSERT_EQ(Message, "");
        ASSERT_NE(WorkDirectoryHandle, nullptr);
        const std::vector<std::string> Made = DirectoryEntries(Root.Path());
        ASSERT_EQ(Made.size(), 1u);
        // A share's answer keeps the folders below the drive.
        const std::string BehindShare = "\\\\?\\UNC\\server\\share" + (Root / Made[0]).substr(2);
        const std::string Expected = C.Answer == FinalPathAnswer::Missing     ? ShortRoot + "\\" + Made[0]
                                     : C.Answer == FinalPathAnswer::UpperCase ? AsciiUpperCase(Root / Made[0])
                                     : C.Answer == FinalPathAnswer::Unc       ? BehindShare
                                                                              : Root / Made[0];
        EXPECT_EQ(WorkDirectory, Expected);
        RemoveWorkDirectory();
        EXPECT_EQ(DirectoryEntries(Root.Path()), std::vector<std::string>()) << "the directory was left behind";
        WorkDirectory.clear();
    }
}

// The program is started only by a name that leads to the very file that was checked, and that
// file is what stays held until the start: where the system's name for the checked file leads
// to another one (a file with the same bytes, elsewhere), the start fails with
// ERROR_FILE_INVALID before anything is started, nothing stays held, and the name is never
// taken for the program's, not even by the clean-up.
TEST_F(AnsweredFinalPath, ProgramIsStartedOnlyByANameThatLeadsToTheCheckedFile)
{
    LoaderMessages[MsgCannotRunProgram] = "cannot run";
    LoaderMessages[MsgStepFailedWithCode] = "%1|%2|%3";
    TempTree Scratch("named");
    ScopedEnvironmentVariable Tmp("TMP", Root.Path().c_str());
    const std::string Log = Scratch / "standin.log";
    ScopedEnvironmentVariable LogVariable("QV_STANDIN_LOG", Log.c_str());
    ScopedEnvironmentVariable ScriptVariable("QV_STANDIN_SCRIPT", "exit:7");
    const std::string Program = ReadFileBytes(BuildPath("tools/standin.exe"));
    TPayloadOffsetTable Table{};
    Table.ProgramSize = static_cast<uint32_t>(Program.size());
    Table.ProgramCrc = Crc32Of(Program.data(), Table.ProgramSize);
    OffsetTable = &Table;
    const std::string Copy = Scratch / "qv-copy.tmp";
    for (const bool Elsewhere : {false, true}) {
        SCOPED_TRACE(Elsewhere ? "the name leads to a copy" : "the name leads to the checked file");
        DeleteFileA(Log.c_str());
        WriteFileBytes(Copy, Program);
        FinalPath = FinalPathAnswer::System;
        ASSERT_EQ(CreationFailure(), "");
        ProgramPath = PickUniqueName(false, WorkDirectory, ".tmp");
        const std::string Extracted = ProgramPath;
        OpenProgramFile(omCreateAlways, amWrite, smNone)->WriteAll(Program.data(), Table.ProgramSize);
        if (Elsewhere) {
            FinalPath = FinalPathAnswer::Substitute;
            SubstitutePath = Copy;
        }
        std::string Message;
        uint32_t ExitCode = 0;
        try {
            HoldVerifiedProgram();
            LaunchAndWait(ProgramPath, "/SL4 $0", ExitCode);
        } catch (const Exception& E) {
            Message = E.Message;
        }
        EXPECT_EQ(HeldProgramFile, nullptr) << "a file stays held";
        if (Elsewhere) {
            EXPECT_EQ(Message.rfind("cannot run|1006|", 0), 0u) << Message;
            EXPECT_FALSE(PathExists(Log)) << "a program ran: " << ReadFileBytes(Log);
        } else {
            EXPECT_EQ(Message, "");
            EXPECT_EQ(ExitCode, 7u);
            EXPECT_EQ(ReadStandinLog(Log).Get("self"), Extracted) << "the program ran from another file";
        }
        // The clean-up deletes the program it extracted, never the file that the other name
        // leads to.
        FinalPath = FinalPathAnswer::System;
        DeleteExtractedProgram();
        EXPECT_FALSE(PathExists(Extracted)) << "the extracted program was left behind";
        const std::string Left = ReadFileBytes(Copy);
        EXPECT_TRUE(Left == Program) << "the file the other name leads to was changed or deleted: " << Left.size()
                                     << " bytes of " << Program.size() << " left";
        RemoveWorkDirectory();
        EXPECT_EQ(DirectoryEntries(Root.Path()), std::vector<std::string>()) << "the directory was left behind";
        WorkDirectory.clear();
        ProgramPath.clear();
    }
    OffsetTable = nullptr;
}

// The program file gets the descriptor the directory was made with, so that whoever owns the
// directory owns the program. Wine keeps no descriptor: it makes one up from the Unix permission
// bits, which do show whether others (Everyone) were given anything.
TEST_F(HeldDirectory, ProgramFileGetsTheDirectorysSecurity)
{
    PlatformAs Nt(PlatformNT);
    ScopedEnvironmentVariable Tmp("TMP", Root.Path().c_str());
    SeedRandomFromClock();
    WorkDirectory = CreateWorkDirectory();
    ProgramPath = PickUniqueName(false, WorkDirectory, ".tmp");
    OpenProgramFile(omCreateAlways, amWrite, smNone).reset();
    // A control: a file made by name inside, with no descriptor of its own.
    const std::string Control = WorkDirectory + "\\control.tmp";
    WriteFileBytes(Control, "x");
    const std::string Directory = SecurityText(WorkDirectory);
    const std::string Program = SecurityText(ProgramPath);
    EXPECT_EQ(Owner(Program), Owner(Directory)) << Program << "\n" << Directory;
    EXPECT_EQ(Program.find("S-1-1-0"), std::string::npos) << "Everyone was given access to the program: " << Program;
    if (SecurityText(Control).find("S-1-1-0") == std::string::npos && Owner(SecurityText(Control)) == Owner(Directory))
        std::printf("note: this Windows gives a file made inside the work directory the directory's "
                    "security even without a descriptor: the control shows nothing\n");
    DeleteFileA(Control.c_str());
    DeleteFileA(ProgramPath.c_str());
}

// The program file is created with the very descriptor the directory was made with, owner
// included: where Administrators own the directory (an elevated token whose default owner is
// its user), they own the program too, and the user can never rewrite its DACL. (What Wine
// keeps of a descriptor shows no owner: this pins what the loader asks for.)
TEST_F(AnsweredToken, ProgramFileIsCreatedWithTheDirectorysDescriptor)
{
    ScopedEnvironmentVariable Tmp("TMP", Root.Path().c_str());
    Creations.clear();
    SeedRandomFromClock();
    WorkDirectory = CreateWorkDirectory();
    ProgramPath = PickUniqueName(false, WorkDirectory, ".tmp");
    OpenProgramFile(omCreateAlways, amWrite, smNone).reset();
    ASSERT_NE(WorkDirectorySecurity, nullptr);
    const PSECURITY_DESCRIPTOR Descriptor = WorkDirectorySecurity->Descriptor();
    ASSERT_NE(Descriptor, nullptr);
    const std::vector<std::pair<std::string, PSECURITY_DESCRIPTOR>> Expected = {
        {LeafName(WorkDirectory), Descriptor}, {LeafName(ProgramPath), Descriptor}};
    EXPECT_EQ(Creations, Expected);
    PSID OwnerSid = nullptr;
    BOOL Defaulted = FALSE;
    GetSecurityDescriptorOwner(Descriptor, &OwnerSid, &Defaulted);
    EXPECT_EQ(SidText(OwnerSid), "S-1-5-32-544");
    DeleteFileA(ProgramPath.c_str());
}

// ResumeThread failing: the suspended program is ended before it ran anything, and the
// start is reported as failed.
LOADER_IMPORT_SLOT_STDCALL(ResumeThreadSlot, ResumeThread, 4);
extern "C" DWORD WINAPI GetProcessIdOfThread(HANDLE Thread); // Windows Vista and later
DWORD ResumedProcessId = 0;

DWORD WINAPI FailingResumeThread(HANDLE Thread)
{
    ResumedProcessId = GetProcessIdOfThread(Thread);
    SetLastError(ERROR_ACCESS_DENIED);
    return static_cast<DWORD>(-1);
}

TEST(SuspendedStart, ResumeFailureEndsTheProgramAndReportsAFailedStart)
{
    LoaderMessages[MsgCannotRunProgram] = "cannot run";
    LoaderMessages[MsgStepFailedWithCode] = "%1|%2|%3";
    TempTree Dir("resume");
    const std::string Log = Dir / "standin.log";
    ScopedEnvironmentVariable LogVariable("QV_STANDIN_LOG", Log.c_str());
    ScopedEnvironmentVariable ScriptVariable("QV_STANDIN_SCRIPT", "exit:7");
    ResumedProcessId = 0;
    std::string Message;
    uint32_t ExitCode = 0;
    {
        ScopedImport Hook(ResumeThreadSlot, reinterpret_cast<void*>(&FailingResumeThread));
        try {
            LaunchAndWait(BuildPath("tools/standin.exe"), "/SL4 $0", ExitCode);
        } catch (const Exception& E) {
            Message = E.Message;
        }
    }
    EXPECT_EQ(Message.rfind("cannot run|5|", 0), 0u) << Message;
    EXPECT_EQ(ExitCode, 0u);
    ASSERT_NE(ResumedProcessId, 0u) << "no process was started";
    // The process is gone (or ending) and never ran: the stand-in logs its first line at once.
    if (const HANDLE Process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, ResumedProcessId)) {
        EXPECT_EQ(WaitForSingleObject(Process, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "the program still runs";
        DWORD Code = 0;
        GetExitCodeProcess(Process, &Code);
        EXPECT_EQ(Code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseHandle(Process);
    }
    EXPECT_FALSE(PathExists(Log)) << "the program ran: " << ReadFileBytes(Log);
    ClearMessageTable();
}

// CreateProcessA, watched: the application name and the creation flags of its last call.
LOADER_IMPORT_SLOT_STDCALL(CreateProcessASlot, CreateProcessA, 40);
using TCreateProcessA = BOOL(WINAPI*)(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                      LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION);
TCreateProcessA RealCreateProcessA = nullptr;
std::string StartedApplication;
DWORD StartedFlags = 0;
// Whether the checked program was still held when its process was created, and when its
// thread was let go.
bool HeldAtCreation = false;
bool HeldAtResume = true;

BOOL WINAPI RecordingCreateProcessA(LPCSTR Application, LPSTR Command, LPSECURITY_ATTRIBUTES Process,
                                    LPSECURITY_ATTRIBUTES Thread, BOOL Inherit, DWORD Flags, LPVOID Environment,
                                    LPCSTR Directory, LPSTARTUPINFOA Startup, LPPROCESS_INFORMATION Information)
{
    StartedApplication = Application != nullptr ? Application : "(none)";
    StartedFlags = Flags;
    HeldAtCreation = HeldProgramFile != nullptr;
    return RealCreateProcessA(Application, Command, Process, Thread, Inherit, Flags, Environment, Directory, Startup,
                              Information);
}

using TResumeThread = DWORD(WINAPI*)(HANDLE);
TResumeThread RealResumeThread = nullptr;

DWORD WINAPI RecordingResumeThread(HANDLE Thread)
{
    HeldAtResume = HeldProgramFile != nullptr;
    return RealResumeThread(Thread);
}

// The program stays held until its process has been created from it, and is let go before
// its thread is: seen at the moment of each call.
TEST(SuspendedStart, ProgramIsNamedAsTheApplicationAndRunsWhenResumed)
{
    TempTree Dir("resume");
    const std::string Log = Dir / "standin.log";
    ScopedEnvironmentVariable LogVariable("QV_STANDIN_LOG", Log.c_str());
    ScopedEnvironmentVariable ScriptVariable("QV_STANDIN_SCRIPT", "exit:7");
    uint32_t ExitCode = 0;
    HeldProgramFile.reset(new TFile(BuildPath("tools/standin.exe"), omOpenExisting, amRead, smRead));
    HeldAtCreation = false;
    HeldAtResume = true;
    {
        ScopedImport Hook(CreateProcessASlot, reinterpret_cast<void*>(&RecordingCreateProcessA));
        RealCreateProcessA = reinterpret_cast<TCreateProcessA>(Hook.Original());
        ScopedImport ResumeHook(ResumeThreadSlot, reinterpret_cast<void*>(&RecordingResumeThread));
        RealResumeThread = reinterpret_cast<TResumeThread>(ResumeHook.Original());
        LaunchAndWait(BuildPath("tools/standin.exe"), "/SL4 $0 tail", ExitCode);
    }
    EXPECT_TRUE(HeldAtCreation) << "the program was let go before its process was created from it";
    EXPECT_FALSE(HeldAtResume) << "the program was still held when its first instruction could run";
    EXPECT_EQ(HeldProgramFile, nullptr);
    // Named as the application, not looked up from the command line; started suspended.
    EXPECT_EQ(StartedApplication, BuildPath("tools/standin.exe"));
    EXPECT_EQ(StartedFlags, static_cast<DWORD>(CREATE_SUSPENDED));
    EXPECT_EQ(ExitCode, 7u);
    const StandinLog Lines = ReadStandinLog(Log);
    EXPECT_EQ(Lines.Get("cmdline"), "\"" + BuildPath("tools/standin.exe") + "\" /SL4 $0 tail");
    EXPECT_EQ(Lines.Get("exit"), "7");
}

} // namespace
