// The clean-up at the end of a run, in process against the loader's state: what a run holds
// is released whatever state the run ended in, and each step runs whatever the others did.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdexcept>

#include "loader/cleanup.h"
#include "loader/records.h"
#include "loader/state.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/import_slot.h"

namespace {

LOADER_IMPORT_SLOT_STDCALL(DeleteFileSlot, DeleteFileA, 4);
int DeleteCalls = 0;

BOOL WINAPI RaisingDeleteFileA(LPCSTR)
{
    ++DeleteCalls;
    throw std::runtime_error("deletion failed");
}

class CleanUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WorkDirectory = Dir / "qv-00001.tmp";
        ASSERT_TRUE(CreateDirectoryA(WorkDirectory.c_str(), nullptr));
        ProgramPath = WorkDirectory + "\\qv-00002.tmp";
    }
    void TearDown() override
    {
        LoaderFile.reset();
        ProgramFile.reset();
        if (LoaderWindow != nullptr)
            DestroyWindow(LoaderWindow);
        LoaderWindow = nullptr;
        LanguageTable.reset();
        LanguageCount = 0;
        DeleteFileA(ProgramPath.c_str());
        RemoveDirectoryA(WorkDirectory.c_str());
        ProgramPath.clear();
        WorkDirectory.clear();
    }

    TempTree Dir{"cleanup"};
};

// A processor fault inside the extraction ends the run while the program file is open: the
// clean-up closes it first, so that it can be deleted and the directory removed.
TEST_F(CleanUpTest, ProgramFileStillOpenIsClosedThenDeleted)
{
    ProgramFile.reset(new TFile(ProgramPath, omCreateAlways, amWrite, smNone));
    LoaderFile.reset(new TFile(FixturePath("noquestion"), omOpenExisting, amRead, smRead));
    CleanUp();
    EXPECT_EQ(ProgramFile, nullptr);
    EXPECT_EQ(LoaderFile, nullptr);
    EXPECT_FALSE(PathExists(ProgramPath));
    EXPECT_FALSE(PathExists(WorkDirectory));
}

// An exception in the deletion stops neither the removal of the directory nor the later
// steps.
TEST_F(CleanUpTest, EachStepRunsWhenTheDeletionRaises)
{
    LoaderWindow = CreateWindowExA(0, "STATIC", "QivoSetupLdrWindow", 0, 0, 0, 0, 0, nullptr,
                                   nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(LoaderWindow, nullptr);
    LanguageCount = 2;
    LanguageTable.reset(new std::vector<TSetupLanguageEntry>(2));
    {
        ScopedImport Hook(DeleteFileSlot, reinterpret_cast<void*>(&RaisingDeleteFileA));
        DeleteCalls = 0;
        CleanUp();
    }
    EXPECT_EQ(DeleteCalls, 1);
    EXPECT_FALSE(PathExists(WorkDirectory));    // the program file was never made
    EXPECT_FALSE(IsWindow(LoaderWindow));
    EXPECT_EQ(LanguageTable, nullptr);
}

} // namespace
