// The work directory held through a handle from its creation, the files opened relative to
// it, the paths read back from handles, and the setup program started suspended from the
// file that was checked.
#include <gtest/gtest.h>

#include <windows.h>
#include <cstdio>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "common/platform.h"
#include "loader/heldfiles.h"
#include "loader/launch.h"
#include "loader/messages.h"
#include "loader/state.h"
#include "loader/workdir.h"
#include "loader/worksecurity.h"
#include "support/build_paths.h"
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

    // The clean-up lets go of the handle just before it removes the directory.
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
    RemoveDirectoryA((WorkDirectory + ".moved").c_str());
    WorkDirectory.clear();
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

// A directory path longer than CreateDirectoryA takes gives message 96 built from message 47,
// the path and the code; nothing is made. (Wine's CreateDirectoryA takes paths up to MAX_PATH,
// Windows' up to 248 characters, the limit of the NT family's held directory.)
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
        {"NT family, beyond 248 characters", PlatformNT, 240},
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
};
TokenAnswers Answers;

BOOL WINAPI AnsweringGetTokenInformation(HANDLE, TOKEN_INFORMATION_CLASS Class, LPVOID Buffer, DWORD Size,
                                         PDWORD Needed)
{
    if (Answers.FailWith != 0) {
        SetLastError(Answers.FailWith);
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
    if (Class == static_cast<TOKEN_INFORMATION_CLASS>(20) && Answers.Elevated >= 0 && Size >= sizeof(DWORD)) {
        *static_cast<DWORD*>(Buffer) = static_cast<DWORD>(Answers.Elevated);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

FARPROC WINAPI AnsweringGetProcAddress(HMODULE Module, LPCSTR Name)
{
    if (reinterpret_cast<uintptr_t>(Name) > 0xFFFF && std::string(Name) == "GetTokenInformation")
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&AnsweringGetTokenInformation));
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

// Owner and entries of the built descriptor: "owner=<SID>" then "<mask>:<SID>" per entry.
std::vector<std::string> DescriptorOf(TWorkDirectorySecurity& Security)
{
    std::vector<std::string> Result;
    PSECURITY_DESCRIPTOR Descriptor = Security.Descriptor();
    if (Descriptor == nullptr || !IsValidSecurityDescriptor(Descriptor))
        return {"no valid descriptor"};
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
    for (DWORD I = 0; Acl != nullptr && I < Acl->AceCount; ++I) {
        ACCESS_ALLOWED_ACE* Ace = nullptr;
        GetAce(Acl, I, reinterpret_cast<void**>(&Ace));
        char Mask[32];
        std::snprintf(Mask, sizeof Mask, "%X:%lX:", Ace->Header.AceFlags, static_cast<unsigned long>(Ace->Mask));
        Result.push_back(Mask + SidText(&Ace->SidStart));
    }
    return Result;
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

TEST_F(AnsweredToken, DescriptorThatCannotBeBuiltMakesNoDirectory)
{
    LoaderMessages[MsgCannotCreateDirectory] = "cannot create %1";
    LoaderMessages[MsgStepFailedWithCode] = "%1|%2|%3";
    Answers.FailWith = ERROR_ACCESS_DENIED;
    ScopedEnvironmentVariable Tmp("TMP", Root.Path().c_str());
    const std::string Message = CreationFailure();
    EXPECT_EQ(Message.rfind("cannot create " + Root.Path() + "\\qv-", 0), 0u) << Message;
    EXPECT_NE(Message.find(".tmp|5|"), std::string::npos) << Message;
    EXPECT_EQ(WorkDirectoryHandle, nullptr);
    EXPECT_TRUE(DirectoryEntries(Root.Path()).empty()) << "a directory was made";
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

TEST(SuspendedStart, ProgramIsNamedAsTheApplicationAndRunsWhenResumed)
{
    TempTree Dir("resume");
    const std::string Log = Dir / "standin.log";
    ScopedEnvironmentVariable LogVariable("QV_STANDIN_LOG", Log.c_str());
    ScopedEnvironmentVariable ScriptVariable("QV_STANDIN_SCRIPT", "exit:7");
    uint32_t ExitCode = 0;
    LaunchAndWait(BuildPath("tools/standin.exe"), "/SL4 $0 tail", ExitCode);
    EXPECT_EQ(ExitCode, 7u);
    const StandinLog Lines = ReadStandinLog(Log);
    EXPECT_EQ(Lines.Get("cmdline"), "\"" + BuildPath("tools/standin.exe") + "\" /SL4 $0 tail");
    EXPECT_EQ(Lines.Get("exit"), "7");
}

} // namespace
