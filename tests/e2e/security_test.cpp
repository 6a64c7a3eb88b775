// What the loader does to keep other processes of the same user out of what it runs with
// its administrator rights: the libraries it loads by name, the setup program between its
// check and its start, and the work directory.
#include "e2e/e2e_support.h"

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "loader/roadpoints.h"
#include "storage/crc32.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/loader_run.h"
#include "support/relaunch.h"
#include "support/standin_log.h"
#include "support/text_forms.h"

namespace {

class Security : public LoaderTest {
protected:
    // The extracted program: the one file in the one work directory of the root.
    std::string ExtractedProgram() const
    {
        const std::vector<std::string> Dirs = DirectoryEntries(Root.Path());
        EXPECT_EQ(Dirs.size(), 1u);
        if (Dirs.size() != 1)
            return std::string();
        const std::string Dir = Root / Dirs[0];
        const std::vector<std::string> Files = DirectoryEntries(Dir);
        EXPECT_EQ(Files.size(), 1u);
        return Files.size() == 1 ? Dir + "\\" + Files[0] : std::string();
    }

    // No file is left in the root or in any directory under it.
    void ExpectNoFileLeft() const
    {
        for (const std::string& Dir : DirectoryEntries(Root.Path()))
            EXPECT_TRUE(DirectoryEntries(Root / Dir).empty()) << Dir;
    }
};

// True when the file (or, with FILE_FLAG_BACKUP_SEMANTICS, the directory) opens with Access,
// sharing everything; false with the open's error as the last error.
bool OpensWith(const std::string& Path, DWORD Access, DWORD Flags = 0)
{
    HANDLE File = CreateFileA(Path.c_str(), Access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, Flags, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(File);
    return true;
}

TEST_F(Security, ProgramIsHeldFromItsSecondCheckUntilItIsStarted)
{
    Script = "crcself;exit:3";
    PausedRun Paused(MakeRun(FixturePath("hooks_basic")), TRoadPoint::ProgramHeld);
    ASSERT_TRUE(Paused.WaitUntilStopped());
    const std::string Program = ExtractedProgram();
    ASSERT_FALSE(Program.empty());

    const std::pair<const char*, std::function<bool()>> Attempts[] = {
        {"open for writing", [&] { return OpensWith(Program, GENERIC_WRITE); }},
        {"open for deletion", [&] { return OpensWith(Program, DELETE); }},
        {"rename", [&] { return MoveFileA(Program.c_str(), (Program + ".moved").c_str()) != FALSE; }},
        {"delete", [&] { return DeleteFileA(Program.c_str()) != FALSE; }},
    };
    for (const auto& Attempt : Attempts) {
        SCOPED_TRACE(Attempt.first);
        EXPECT_FALSE(Attempt.second());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    // Reading stays open to others, the setup program among them.
    HANDLE Reader = CreateFileA(Program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(Reader, INVALID_HANDLE_VALUE);
    if (Reader != INVALID_HANDLE_VALUE)
        CloseHandle(Reader);

    const LoaderResult Result = Paused.Finish();
    ExpectProgramExit(Result, Log(), 3u);
    ExpectNoBox(Result);
    const StandinLog Log = this->Log();
    EXPECT_EQ(Log.Get("self"), Program);
    EXPECT_EQ(Log.Get("self_size"), std::to_string(FixtureLayout("hooks_basic", "program_size")));
    EXPECT_EQ(Log.Get("self_crc"), Hex(FixtureLayout("hooks_basic", "program_crc")));
    ExpectRootEmpty();
}

TEST_F(Security, ProgramChangedAfterItWasWrittenIsNeverStarted)
{
    const std::pair<const char*, std::function<void(const std::string&)>> Changes[] = {
        {"one byte changed",
         [](const std::string& Program) {
             std::string Bytes = ReadFileBytes(Program);
             Bytes[Bytes.size() / 2] ^= 0x01;
             WriteFileBytes(Program, Bytes);
         }},
        {"last byte changed",
         [](const std::string& Program) {
             std::string Bytes = ReadFileBytes(Program);
             Bytes.back() ^= 0x01;
             WriteFileBytes(Program, Bytes);
         }},
        {"one byte short",
         [](const std::string& Program) {
             std::string Bytes = ReadFileBytes(Program);
             Bytes.pop_back();
             WriteFileBytes(Program, Bytes);
         }},
        {"one byte longer",
         [](const std::string& Program) { WriteFileBytes(Program, ReadFileBytes(Program) + '\0'); }},
        {"replaced by another file",
         [](const std::string& Program) {
             const std::string Other = Program + ".new";
             WriteFileBytes(Other, ReadFileBytes(Program) + "appended by another process");
             MoveFileExA(Other.c_str(), Program.c_str(), MOVEFILE_REPLACE_EXISTING);
         }},
        {"deleted", [](const std::string& Program) { DeleteFileA(Program.c_str()); }},
    };
    for (const auto& Change : Changes) {
        SCOPED_TRACE(Change.first);
        LoaderRun Run = MakeRun(FixturePath("hooks_basic"));
        bool Checked = false;
        Run.WhileFirstBoxOpen = [&](DWORD) {
            Checked = true;
            ExpectRootEmpty();
        };
        PausedRun Paused(Run, TRoadPoint::ProgramWritten);
        ASSERT_TRUE(Paused.WaitUntilStopped());
        const std::string Program = ExtractedProgram();
        ASSERT_FALSE(Program.empty());
        Change.second(Program);
        const LoaderResult Result = Paused.Finish();
        ExpectExitCode(Result, 1u);
        ExpectOneBox(Result, En::Corrupt, En::Caption, BoxIcon::Error);
        EXPECT_TRUE(Checked);
        EXPECT_FALSE(PathExists(LogPath));
        ExpectRootEmpty();
    }
}

// A process that has the program open for writing when the loader checks it again could
// change it after that check: the loader does not go on.
TEST_F(Security, ProgramOpenForWritingElsewhereIsNeverStarted)
{
    LoaderRun Run = MakeRun(FixturePath("hooks_basic"));
    HANDLE Writer = INVALID_HANDLE_VALUE;
    Run.WhileFirstBoxOpen = [&](DWORD) {
        CloseHandle(Writer);
        Writer = INVALID_HANDLE_VALUE;
    };
    PausedRun Paused(Run, TRoadPoint::ProgramWritten);
    ASSERT_TRUE(Paused.WaitUntilStopped());
    const std::string Program = ExtractedProgram();
    ASSERT_FALSE(Program.empty());
    Writer = CreateFileA(Program.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(Writer, INVALID_HANDLE_VALUE);
    const LoaderResult Result = Paused.Finish();
    if (Writer != INVALID_HANDLE_VALUE)
        CloseHandle(Writer);
    ExpectExitCode(Result, 1u);
    ExpectOneBox(Result, En::Corrupt, En::Caption, BoxIcon::Error);
    EXPECT_FALSE(PathExists(LogPath));
    // The clean-up deleted the program while the writer still had it open (deletion was
    // shared), so its one try to remove the directory may have come too early; the file is
    // gone all the same.
    ExpectNoFileLeft();
}

// Another process of the user cannot delete or rename the work directory, neither before the
// program is written into it nor while the program runs from it; the program runs from that
// very directory.
TEST_F(Security, WorkDirectoryCannotBeRenamedOrDeletedWhileTheLoaderHoldsIt)
{
    Script = "dirattempts;crcself;exit:5";
    PausedRun Paused(MakeRun(FixturePath("hooks_basic")), TRoadPoint::WorkDirectoryMade);
    ASSERT_TRUE(Paused.WaitUntilStopped()) << "the loader never reached the point after the directory was made";
    const std::vector<std::string> Dirs = DirectoryEntries(Root.Path());
    ASSERT_EQ(Dirs.size(), 1u);
    const std::string Dir = Root / Dirs[0];
    EXPECT_FALSE(MoveFileA(Dir.c_str(), (Dir + ".moved").c_str())) << "another process renamed the work directory";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(RemoveDirectoryA(Dir.c_str())) << "another process deleted the work directory";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    const LoaderResult Result = Paused.Finish();
    const StandinLog Log = this->Log();
    ExpectProgramExit(Result, Log, 5u);
    ExpectNoBox(Result);
    EXPECT_EQ(Log.Get("self").rfind(Dir + "\\qv-", 0), 0u) << "the program ran from " << Log.Get("self");
    EXPECT_EQ(Log.Get("self_crc"), Hex(FixtureLayout("hooks_basic", "program_crc")));
    // While it runs, the program itself is another process that cannot rename or delete it.
    EXPECT_EQ(Log.Get("dirattempts"), "32,32") << "error codes of the rename and the removal";
    EXPECT_EQ(Log.Get("exit"), "5");
    ExpectRootEmpty();
}

// Another process renames the temporary root itself and puts a look-alike tree in its place:
// once the directory is made, or once the program is written, when it plants a program of its
// own under the program's name. Windows refuses that rename while the loader holds the
// directory below; Wine allows it (and then names the loader's handles by their old paths),
// which shows that everything the loader writes and starts goes through what it holds.
TEST_F(Security, LookAlikeTreeInPlaceOfTheRootNeverGetsTheProgram)
{
    const std::string ProgramCrc = Hex(FixtureLayout("hooks_basic", "program_crc"));
    // The stand-in with bytes of its own behind it: it runs, and its CRC-32 tells it apart.
    const std::string Substitute = ReadFileBytes(BuildPath("tools/standin.exe")) + "substitute";
    for (const TRoadPoint Point : {TRoadPoint::WorkDirectoryMade, TRoadPoint::ProgramWritten}) {
        const bool Planted = Point == TRoadPoint::ProgramWritten;
        SCOPED_TRACE(Planted ? "after the program was written, a program planted" : "after the directory was made");
        DeleteFileA(LogPath.c_str());
        Script = "crcself;exit:0";
        const std::string Moved = Root.Path() + ".moved";
        PausedRun Paused(MakeRun(FixturePath("hooks_basic")), Point);
        ASSERT_TRUE(Paused.WaitUntilStopped()) << "the loader never reached the point";
        const std::vector<std::string> Dirs = DirectoryEntries(Root.Path());
        ASSERT_EQ(Dirs.size(), 1u);
        const std::vector<std::string> Files = DirectoryEntries(Root / Dirs[0]);
        ASSERT_EQ(Files.size(), Planted ? 1u : 0u);
        if (!MoveFileA(Root.Path().c_str(), Moved.c_str())) {
            const DWORD Code = GetLastError();
            const LoaderResult Result = Paused.Finish();
            ExpectProgramExit(Result, Log(), 0u);
            ExpectRootEmpty();
            GTEST_SKIP() << "this system refuses to rename a folder above the held work directory (error " << Code
                         << "): there is no look-alike to test";
        }
        const std::string Genuine = Moved + "\\" + Dirs[0];
        const std::string LookAlike = Root / Dirs[0];
        ASSERT_TRUE(CreateDirectoryA(Root.Path().c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(LookAlike.c_str(), nullptr));
        if (Planted)
            WriteFileBytes(LookAlike + "\\" + Files[0], Substitute);

        const LoaderResult Result = Paused.Finish();
        if (PathExists(LogPath)) {
            // A program ran: it must be the genuine one, from the genuine directory.
            const StandinLog Log = this->Log();
            ExpectProgramExit(Result, Log, 0u);
            EXPECT_EQ(Log.Get("self_crc"), ProgramCrc) << "a program other than the setup program ran: "
                                                       << Log.Get("self");
            EXPECT_EQ(Log.Get("self").rfind(LookAlike, 0), std::string::npos)
                << "the program ran from the look-alike: " << Log.Get("self");
        } else {
            // Or the loader stopped with an error box, having started nothing: with a program
            // planted, because the name it would start does not lead to the file it checked.
            ExpectExitCode(Result, 1u);
            ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
            if (Planted) {
                EXPECT_EQ(Result.Boxes[0].Text, StepFailedBoxText(En::CannotRun, "1006"));
            }
        }
        // Nothing of the program ever reached the look-alike: it holds nothing but, where it is
        // still there, the planted program as it was planted.
        for (const std::string& Name : DirectoryEntries(LookAlike)) {
            const std::string Bytes = ReadFileBytes(LookAlike + "\\" + Name);
            if (!(Planted && Name == Files[0] && Bytes == Substitute))
                ADD_FAILURE() << "the look-alike holds " << Name << " (" << Bytes.size() << " bytes)";
        }
        if (Planted && !PathExists(LookAlike + "\\" + Files[0]))
            std::printf("note: the planted program is gone: the clean-up deleted it by the name this Wine still "
                        "gives the loader's program after the rename above it\n");
        // The genuine directory got the program's bytes and nothing else.
        const std::vector<std::string> Written = DirectoryEntries(Genuine);
        EXPECT_EQ(Written.size(), 1u) << "the genuine work directory does not hold the program alone";
        for (const std::string& Name : Written) {
            const std::string Bytes = ReadFileBytes(Genuine + "\\" + Name);
            EXPECT_EQ(Bytes.size(), FixtureLayout("hooks_basic", "program_size")) << Name;
            EXPECT_EQ(Hex(Crc32Of(Bytes.data(), static_cast<uint32_t>(Bytes.size()))), ProgramCrc) << Name;
        }
        // With its handles named by their old paths, the loader's clean-up cannot reach what it
        // holds. Windows never lets it come to that.
        if (!Written.empty() || PathExists(Genuine))
            std::printf("note: the genuine work directory under the renamed root was left behind (%u entries): "
                        "this Wine names handles by stale paths after a rename above them\n",
                        static_cast<unsigned>(Written.size()));
        RemoveTree(Moved);
        RemoveTree(Root.Path());
        ASSERT_TRUE(CreateDirectoryA(Root.Path().c_str(), nullptr));
    }
}

// The program is started from the file that was checked: until its process exists it stays
// held against everyone else, and before it runs a single instruction the loader lets go, so
// that the setup program may rename its own file at once.
TEST_F(Security, ProgramIsLetGoBeforeItRunsAnInstruction)
{
    Script = "renameself;exit:4";
    PausedRun Paused(MakeRun(FixturePath("hooks_basic")), TRoadPoint::ProgramCreated);
    ASSERT_TRUE(Paused.WaitUntilStopped()) << "the loader never reached the point after the program's start";
    const std::string Program = ExtractedProgram();
    ASSERT_FALSE(Program.empty());
    // Time enough for a program that was not suspended to start and log its first lines.
    Sleep(1000);
    EXPECT_FALSE(PathExists(LogPath)) << "the program ran while its file was still held: " << ReadFileBytes(LogPath);
    EXPECT_FALSE(OpensWith(Program, GENERIC_WRITE)) << "the program was opened for writing while held";
    EXPECT_FALSE(MoveFileA(Program.c_str(), (Program + ".moved").c_str())) << "the program was renamed while held";

    const LoaderResult Result = Paused.Finish();
    const StandinLog Log = this->Log();
    ExpectProgramExit(Result, Log, 4u);
    ExpectNoBox(Result);
    EXPECT_EQ(Log.Get("self"), Program);
    EXPECT_EQ(Log.Get("renameself"), "1");
    EXPECT_EQ(Log.Get("exit"), "4");
    ExpectRootEmpty();
}

// Where the system can name what the loader holds, that name is the only one the loader uses:
// when the system cannot give it, gives one too long for the calls that name it, one the ANSI
// code page cannot spell, or for the directory one behind a share (the loader runs elevated
// here), the step fails with nothing started and nothing left. Only where there is no way to
// ask (before Windows Vista) are the paths the loader built used: here from the temporary
// root's short name, which the system's answer spells out in full.
TEST_F(Security, DirectoryAndProgramAreNamedByWhatTheirHandlesGive)
{
    const std::string ShortRoot = ShortPathOf(Root.Path());
    if (ShortRoot == Root.Path())
        std::printf("note: this volume gives the temporary root no short name: the paths built and the "
                    "system's are spelt alike\n");
    const struct {
        const char* What;
        const char* FinalPath;      // QV_FINAL_PATH
        const char* Hidden;         // QV_HIDE_PROCEDURE
        const char* FailedStep;     // "directory", "program", or nullptr for a run
        const char* Code;
    } Cases[] = {
        {"the directory's path cannot be given", "directory:fail", "", "directory", "5"},
        {"the directory's path leaves no room for the program", "directory:long", "", "directory", "206"},
        {"the directory's path cannot be spelt", "directory:foreign", "", "directory", "1113"},
        {"the directory's path names a share", "directory:unc", "", "directory", "65"},
        {"the directory's drive type cannot be asked", "", "GetDriveTypeW", "directory", "127"},
        {"the directory's volume cannot be asked", "", "GetVolumeInformationByHandleW", "directory", "127"},
        {"the program's path cannot be given", "program:fail", "", "program", "5"},
        {"the program's path is too long for the calls that name it", "program:long", "", "program", "206"},
        {"the program's path is longer than any buffer", "program:overflow", "", "program", "206"},
        {"the program's path cannot be spelt", "program:foreign", "", "program", "1113"},
        {"the system's own names", "", "", nullptr, ""},
        {"the program's path as the system spells it", "program:upper", "", nullptr, ""},
        {"no way to ask", "", "GetFinalPathNameByHandleW", nullptr, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        DeleteFileA(LogPath.c_str());
        Script = "exit:6";
        LoaderRun Run = MakeRun(FixturePath("hooks_basic"));
        Run.Environment = LoaderEnvironment(ShortRoot, ShortRoot, LogPath, Script,
                                            {{"QV_FINAL_PATH", C.FinalPath}, {"QV_HIDE_PROCEDURE", C.Hidden}});
        const LoaderResult Result = RunLoader(Run);
        if (C.FailedStep == nullptr) {
            const StandinLog Log = this->Log();
            ExpectProgramExit(Result, Log, 6u);
            ExpectNoBox(Result);
            // Started by the name the system gave, or by the one built from the root.
            const std::string Command = Log.Get("cmdline");
            const std::string Named = Command.substr(0, Command.find("\" ", 1) + 1);
            const std::string Expected = std::string(C.Hidden).empty() ? "\"" + Root.Path() + "\\qv-"
                                                                       : "\"" + ShortRoot + "\\qv-";
            if (std::string(C.FinalPath) == "program:upper") {
                EXPECT_EQ(Named.rfind(AsciiUpperCase(Expected), 0), 0u) << Command;
                EXPECT_EQ(Named, AsciiUpperCase(Named)) << Command;
            } else {
                EXPECT_EQ(Named.rfind(Expected, 0), 0u) << Command;
            }
        } else {
            ExpectExitCode(Result, 1u);
            ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
            const std::string Text = Result.Boxes[0].Text;
            if (std::string(C.FailedStep) == "directory")
                ExpectCannotCreateDirectory(Text, ShortRoot, C.Code);
            else
                EXPECT_EQ(Text, StepFailedBoxText(En::CannotRun, C.Code));
            EXPECT_FALSE(PathExists(LogPath)) << "the program ran: " << ReadFileBytes(LogPath);
        }
        ExpectRootEmpty();
    }
}

// Elevated, the loader makes its work directory only where this system keeps the rules
// itself: under a temporary root on a drive that the system calls remote (R: of the test
// prefixes), or on a volume that says it keeps no access control lists, the directory's
// creation fails (error 65, error 1350, or the query's own error where the volume gives no
// answer), reported under the path built from the root, and nothing is started or left. Under
// one on a local disk (L:) the program runs; so it does anywhere for a token that is not
// elevated.
TEST_F(Security, WorkDirectoryIsMadeOnlyOnALocalVolumeThatKeepsAcls)
{
    const struct {
        const char* What;
        const char* Drive;
        UINT Type;          // what GetDriveTypeA says of it in the test prefixes
        const char* Fixture;
        EnvironmentVariables Answers;
        const char* Code;   // the creation fails with it, else the program runs
    } Cases[] = {
        {"a network drive", "R:\\", DRIVE_REMOTE, "noquestion", {}, "65"},
        {"a local disk", "L:\\", DRIVE_FIXED, "noquestion", {}, nullptr},
        {"a volume without access control lists", "L:\\", DRIVE_FIXED, "hooks_basic", {{"QV_VOLUME", "noacls"}},
         "1350"},
        {"a volume that gives no answer", "L:\\", DRIVE_FIXED, "hooks_basic", {{"QV_VOLUME", "none"}}, "1"},
        {"a volume that gives no answer, not elevated", "L:\\", DRIVE_FIXED, "hooks_basic",
         {{"QV_VOLUME", "none"}, {"QV_ELEVATED", "0"}}, nullptr},
        {"a volume without access control lists, not elevated", "L:\\", DRIVE_FIXED, "hooks_basic",
         {{"QV_VOLUME", "noacls"}, {"QV_ELEVATED", "0"}}, nullptr},
        {"a network drive, not elevated", "R:\\", DRIVE_REMOTE, "hooks_basic", {{"QV_ELEVATED", "0"}}, nullptr},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        ASSERT_EQ(GetDriveTypeA(C.Drive), C.Type) << "the test prefix does not declare this drive as expected";
        TempTree DriveRoot("e2e-root", C.Drive);
        DeleteFileA(LogPath.c_str());
        Script = "exit:7";
        LoaderRun Run;
        Run.Exe = FixturePath(C.Fixture);
        Run.Environment = LoaderEnvironment(DriveRoot.Path(), DriveRoot.Path(), LogPath, Script, C.Answers);
        const LoaderResult Result = RunLoader(Run);
        if (C.Code == nullptr) {
            const StandinLog Log = this->Log();
            ExpectProgramExit(Result, Log, 7u);
            ExpectNoBox(Result);
            EXPECT_EQ(Log.Get("self").rfind(DriveRoot.Path() + "\\qv-", 0), 0u) << "the program ran from "
                                                                                << Log.Get("self");
        } else {
            ExpectExitCode(Result, 1u);
            ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
            EXPECT_EQ(BoxIconName(Result.Boxes[0].Icon), std::string(BoxIconName(BoxIcon::Error)));
            ExpectCannotCreateDirectory(Result.Boxes[0].Text, DriveRoot.Path(), C.Code);
            EXPECT_FALSE(PathExists(LogPath)) << "the program ran: " << ReadFileBytes(LogPath);
        }
        ExpectDirectoryEmpty(DriveRoot.Path());
    }
}

TEST_F(Security, FailureWhileTheProgramIsHeldLeavesNothingBehind)
{
    LoaderRun Run = MakeRun(FixturePath("hooks_basic"), {{"QV_FAULT_AT", RoadPointText(TRoadPoint::ProgramHeld)}});
    const LoaderResult Result = RunLoader(Run);
    ExpectExitCode(Result, 1u);
    ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
    EXPECT_EQ(BoxIconName(Result.Boxes[0].Icon), std::string(BoxIconName(BoxIcon::Error)));
    EXPECT_FALSE(PathExists(LogPath));
    ExpectRootEmpty();
}

// Whether SetDllDirectoryA("") takes the current directory out of this process's library
// search, as on Windows: a copy of the probe library under a name of its own in Directory,
// made the current directory, is loaded by bare name or not.
bool SetDllDirectoryDropsCurrentDirectory(const std::string& Directory)
{
    const std::string Library = Directory + "\\qvprobecwd.dll";
    if (!CopyFileA(BuildPath("tests/qvprobe.dll").c_str(), Library.c_str(), FALSE))
        return true;
    char Saved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, Saved);
    SetCurrentDirectoryA(Directory.c_str());
    SetDllDirectoryA("");
    const HMODULE Module = LoadLibraryA("qvprobecwd.dll");
    SetDllDirectoryA(nullptr);
    SetCurrentDirectoryA(Saved);
    if (Module != nullptr)
        FreeLibrary(Module);
    DeleteFileA(Library.c_str());
    return Module == nullptr;
}

TEST_F(Security, LibrariesAreLoadedByNameFromTheSystemDirectoryOnly)
{
    struct Case {
        const char* What;
        bool BesideLoader;   // else in the current directory
        const char* When;    // "road": after the start-up; "start": before it (the control)
        bool Fallback;       // a system without SetDefaultDllDirectories: SetDllDirectoryA("")
        bool Loaded;
    };
    const Case Cases[] = {
        {"beside the loader", true, "road", false, false},
        {"beside the loader, loaded before the start-up", true, "start", false, true},
        {"in the current directory", false, "road", false, false},
        {"in the current directory, loaded before the start-up", false, "start", false, true},
        // Without SetDefaultDllDirectories only the current directory leaves the search: the
        // loader's own folder stays in it, as the README says.
        {"in the current directory, fallback", false, "road", true, false},
        {"beside the loader, fallback", true, "road", true, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        DeleteFileA(LogPath.c_str());
        TempTree LoaderDir("e2e-app");
        TempTree CurrentDir("e2e-cwd");
        const std::string Exe = LoaderDir / "setup.exe";
        ASSERT_TRUE(CopyFileA(FixturePath("hooks_basic").c_str(), Exe.c_str(), FALSE));
        const std::string Library = (C.BesideLoader ? LoaderDir : CurrentDir) / "qvprobe.dll";
        ASSERT_TRUE(CopyFileA(BuildPath("tests/qvprobe.dll").c_str(), Library.c_str(), FALSE));
        const std::string HookLog = Scratch / "hooks.log";
        const std::string ProbeLog = Scratch / "probe.log";
        DeleteFileA(HookLog.c_str());
        DeleteFileA(ProbeLog.c_str());
        Script = "exit:0";
        LoaderRun Run = MakeRun(Exe, {{"QV_LOAD_LIBRARY", "qvprobe.dll"},
                                      {"QV_LOAD_LIBRARY_AT", C.When},
                                      {"QV_HOOK_LOG", HookLog},
                                      {"QV_PROBE_LOG", ProbeLog},
                                      {"QV_HIDE_PROCEDURE", C.Fallback ? "SetDefaultDllDirectories" : ""}});
        Run.CurrentDirectory = CurrentDir.Path();
        const LoaderResult Result = RunLoader(Run);
        ExpectProgramExit(Result, Log(), 0u);
        ExpectNoBox(Result);
        // The restriction is the start-up's first act, before its own load of shell32; the
        // fallback is taken only where SetDefaultDllDirectories is missing.
        const std::string Restriction =
            std::string(C.Fallback ? "SetDllDirectoryA \"\"=1\n" : "SetDefaultDllDirectories 0x800=1\n") +
            "LoadLibraryA shell32.dll=1\n";
        const std::string Load = std::string("LoadLibraryA qvprobe.dll ") + C.When + "=";
        bool Loaded = C.Loaded;
        if (C.Fallback && !C.BesideLoader && !SetDllDirectoryDropsCurrentDirectory(Scratch.Path())) {
            std::printf("note: this Wine keeps the current directory in the library search after "
                        "SetDllDirectoryA(\"\"), which Windows drops: the fallback is shown taken, not "
                        "its effect\n");
            Loaded = true;
        }
        const std::string Expected = std::string(C.When) == "start"
                                         ? Load + (Loaded ? "1" : "0") + "\n" + Restriction
                                         : Restriction + Load + (Loaded ? "1" : "0") + "\n";
        EXPECT_EQ(HookCalls(ReadFileBytes(HookLog), {"SetDefaultDllDirectories", "SetDllDirectoryA", "LoadLibraryA"}),
                  Expected);
        EXPECT_EQ(ReadFileBytes(ProbeLog), Loaded ? Exe + "\r\n" : "");
        ExpectRootEmpty();
    }
}

// The entries of a directory's DACL as the stand-in logs them ("type:flags:mask:SID").
std::vector<std::string> DaclEntries(const StandinLog& Log)
{
    std::vector<std::string> Entries;
    for (const auto& Line : Log.Lines) {
        if (Line.first == "dir_ace")
            Entries.push_back(Line.second);
    }
    return Entries;
}

// Whether this Windows keeps the security descriptor a directory is created with. Wine 8
// does not: it turns the DACL into Unix permission bits and makes a descriptor up from them
// when asked (never protected; the file's owner, SYSTEM, and Everyone for the bits of others).
// The probe's DACL lets everyone delete it again, whoever runs the tests (for a user other
// than root, permission bits of SYSTEM's alone would keep the probe from being removed).
bool DescriptorsAreKept(const std::string& Scratch)
{
    const char Probe[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)";
    PSECURITY_DESCRIPTOR Descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(Probe, SDDL_REVISION_1, &Descriptor, nullptr))
        return false;
    const std::string Dir = Scratch + "\\kept";
    SECURITY_ATTRIBUTES Attributes = {sizeof Attributes, Descriptor, FALSE};
    const bool Created = CreateDirectoryA(Dir.c_str(), &Attributes) != FALSE;
    LocalFree(Descriptor);
    if (!Created)
        return false;
    std::vector<unsigned char> Buffer(65536);
    DWORD Needed = 0;
    bool Kept = false;
    if (GetFileSecurityA(Dir.c_str(), DACL_SECURITY_INFORMATION, Buffer.data(), static_cast<DWORD>(Buffer.size()),
                         &Needed)) {
        LPSTR Text = nullptr;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorA(Buffer.data(), SDDL_REVISION_1,
                                                                 DACL_SECURITY_INFORMATION, &Text, nullptr)) {
            Kept = std::string(Text) == Probe;
            LocalFree(Text);
        }
    }
    RemoveDirectoryA(Dir.c_str());
    return Kept;
}

// Checks the work directory's DACL as the stand-in logged it ("dirsecurity"), as far as this
// Windows shows it: with NtFamily the loader's own (protected: full control for SYSTEM,
// Administrators and the token's default owner, read and execute for its user, each SID once,
// every entry passed on to what is inside, none inherited), else the default security (not
// protected, every entry inherited from the temporary root).
void ExpectWorkDirectoryDacl(const StandinLog& Log, bool NtFamily, const std::string& Scratch)
{
    ASSERT_EQ(Log.Get("dirsecurity"), "1");
    const std::vector<std::string> Entries = DaclEntries(Log);
    std::string Shown;
    for (const std::string& Entry : Entries)
        Shown += "\n  " + Entry;
    ASSERT_FALSE(Entries.empty()) << "no DACL entry shown at all";
    if (DescriptorsAreKept(Scratch)) {
        if (!NtFamily) {
            EXPECT_EQ(Log.Get("dir_protected"), "0");
            for (const std::string& Entry : Entries) {
                const unsigned long Flags = std::strtoul(Entry.c_str() + Entry.find(':') + 1, nullptr, 16);
                EXPECT_TRUE(Flags & INHERITED_ACE) << Entry;
            }
            return;
        }
        std::vector<std::string> Expected;
        std::vector<std::string> Named;
        const std::pair<std::string, const char*> Wanted[] = {{"S-1-5-18", "1F01FF"},
                                                              {"S-1-5-32-544", "1F01FF"},
                                                              {Log.Get("token_owner"), "1F01FF"},
                                                              {Log.Get("token_user"), "1200A9"}};
        for (const auto& W : Wanted) {
            if (std::find(Named.begin(), Named.end(), W.first) != Named.end())
                continue;
            Named.push_back(W.first);
            Expected.push_back(std::string("0:3:") + W.second + ":" + W.first);
        }
        EXPECT_EQ(Log.Get("dir_protected"), "1");
        EXPECT_EQ(Entries, Expected);
        return;
    }
    // Wine keeps the permission bits only, never reports a DACL protected nor an entry
    // inherited, and makes the entries up from the bits: Everyone gets an entry for the bits of
    // others, which the default security of the temporary root gives (read and execute) and the
    // loader's own DACL does not. The exact entries of the loader's are pinned by the unit test
    // of the descriptor it builds.
    std::printf("[   NOTE   ] this Windows keeps no DACL as given and never reports one protected or inherited: "
                "checked only whether Everyone has an entry (%s)\n",
                NtFamily ? "it must not: the loader's own DACL; exact entries pinned by "
                           "WorkDirectorySecurity.NtFamilyGetsAProtectedDaclForTheTokensIdentities"
                         : "it must: the default security");
    bool Everyone = false;
    for (const std::string& Entry : Entries)
        Everyone = Everyone || Entry.find(":S-1-1-0") != std::string::npos;
    EXPECT_EQ(Everyone, !NtFamily) << "the DACL shown:" << Shown;
}

TEST_F(Security, WorkDirectoryOnlyTheLoadersRightsCanWrite)
{
    Script = "dirsecurity;exit:0";
    const LoaderResult Result = Run(FixturePath("noquestion"));
    ExpectProgramExit(Result, Log(), 0u);
    ExpectWorkDirectoryDacl(Log(), true, Scratch.Path());
    ExpectRootEmpty();
}

// The road follows what the system can do, not the family it reports. A system that reports
// the 9x family but has the NT family's functions (Wine's per-program versions win95 and win98
// make this NT-family system report Windows 95 and 98, as Windows' compatibility modes do)
// takes the NT family's road with everything it keeps: elevated, a temporary root on the
// network drive R: is refused (error 65); on the local drive L: the work directory is held
// against deletion while it exists, gets the loader's own DACL, and the program is started
// only by a name that leads to the file that was checked (the test build names another file:
// error 1006). A token that cannot be opened for another reason still shows the NT family: the
// directory's security cannot be built and no directory is made (error 5). Only a system
// without those functions (the test build hides ntdll's NtCreateFile, or its
// OpenProcessToken answers ERROR_CALL_NOT_IMPLEMENTED, as the 9x family's does) takes the 9x
// family's road: the directory made by name with the default security and not held, on any
// drive, and the program started by the name that was built.
TEST_F(Security, RoadFollowsWhatTheSystemCanDoNotTheFamilyItReports)
{
    enum class Road { Nt, NineX, NtWithoutToken };
    const struct {
        const char* What;
        const char* Version;
        EnvironmentVariables Answers;
        Road Taken;
    } Cases[] = {
        {"Windows 95 reported", "win95", {}, Road::Nt},
        {"Windows 98 reported", "win98", {}, Road::Nt},
        {"Windows 95 reported, the token cannot be opened", "win95", {{"QV_OPEN_TOKEN", "5"}},
         Road::NtWithoutToken},
        {"Windows 98 reported, ntdll without NtCreateFile", "win98", {{"QV_HIDE_PROCEDURE", "NtCreateFile"}},
         Road::NineX},
        {"Windows 95 reported, OpenProcessToken not implemented", "win95", {{"QV_OPEN_TOKEN", "120"}},
         Road::NineX},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        ProgramCopy Loader(FixturePath("hooks_basic"), Scratch.Path(), std::string("qvfamily") + C.Version + ".exe",
                           C.Version);
        ASSERT_TRUE(Loader.Made());
        const auto RunIn = [&](const std::string& Root, EnvironmentVariables Extra) {
            DeleteFileA(LogPath.c_str());
            LoaderRun Run = MakeRun(Loader.Path());
            Extra.insert(Extra.begin(), C.Answers.begin(), C.Answers.end());
            Run.Environment = LoaderEnvironment(Root, Root, LogPath, Script, Extra);
            return Run;
        };
        const auto ExpectRefused = [&](const LoaderResult& Result, const std::string& Root, const char* Code) {
            ExpectExitCode(Result, 1u);
            ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
            ExpectCannotCreateDirectory(Result.Boxes[0].Text, Root, Code);
            EXPECT_FALSE(PathExists(LogPath)) << "the program ran: " << ReadFileBytes(LogPath);
        };

        // A temporary root on the network drive.
        {
            ASSERT_EQ(GetDriveTypeA("R:\\"), static_cast<UINT>(DRIVE_REMOTE)) << "the test prefix lacks R:";
            TempTree Remote("e2e-root", "R:\\");
            Script = "exit:7";
            const LoaderResult Result = RunLoader(RunIn(Remote.Path(), {}));
            if (C.Taken == Road::NineX) {
                ExpectProgramExit(Result, Log(), 7u);
                ExpectNoBox(Result);
                EXPECT_EQ(Log().Get("self").rfind(Remote.Path() + "\\qv-", 0), 0u) << Log().Get("self");
            } else {
                ExpectRefused(Result, Remote.Path(), C.Taken == Road::Nt ? "65" : "5");
            }
            ExpectDirectoryEmpty(Remote.Path());
        }
        if (C.Taken == Road::NtWithoutToken)
            continue;

        // A temporary root on the local drive: the directory, held or not while it exists, and
        // its security.
        ASSERT_EQ(GetDriveTypeA("L:\\"), static_cast<UINT>(DRIVE_FIXED)) << "the test prefix lacks L:";
        TempTree Local("e2e-root", "L:\\");
        {
            Script = "dirsecurity;exit:8";
            PausedRun Paused(RunIn(Local.Path(), {}), TRoadPoint::WorkDirectoryMade);
            ASSERT_TRUE(Paused.WaitUntilStopped()) << "the loader never reached the point after the directory was made";
            const std::vector<std::string> Dirs = DirectoryEntries(Local.Path());
            ASSERT_EQ(Dirs.size(), 1u);
            // Opening it for deletion, sharing everything, deletes nothing.
            const bool Opened = OpensWith(Local / Dirs[0], DELETE, FILE_FLAG_BACKUP_SEMANTICS);
            const DWORD Code = GetLastError();
            if (C.Taken == Road::Nt) {
                EXPECT_FALSE(Opened) << "another process could open the work directory for deletion";
                EXPECT_EQ(Code, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            } else {
                EXPECT_TRUE(Opened) << "the directory made by name is held (error " << Code << ")";
            }
            const LoaderResult Result = Paused.Finish();
            ExpectProgramExit(Result, Log(), 8u);
            ExpectNoBox(Result);
            ExpectWorkDirectoryDacl(Log(), C.Taken == Road::Nt, Scratch.Path());
            ExpectDirectoryEmpty(Local.Path());
        }

        // The program's name as the system gives it leads to another file.
        {
            Script = "exit:9";
            const LoaderResult Result = RunLoader(RunIn(Local.Path(), {{"QV_FINAL_PATH", "program:elsewhere"}}));
            if (C.Taken == Road::Nt) {
                ExpectExitCode(Result, 1u);
                ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
                EXPECT_EQ(Result.Boxes[0].Text, StepFailedBoxText(En::CannotRun, "1006"));
                EXPECT_FALSE(PathExists(LogPath)) << "the program ran: " << ReadFileBytes(LogPath);
            } else {
                ExpectProgramExit(Result, Log(), 9u);
                ExpectNoBox(Result);
                EXPECT_EQ(Log().Get("self").rfind(Local.Path() + "\\qv-", 0), 0u) << Log().Get("self");
            }
            ExpectDirectoryEmpty(Local.Path());
        }
    }
}

} // namespace
