// The setup program's parameter text: the window handle in upper-case hexadecimal without
// leading zeros, the two offsets as signed 32-bit decimals, the loader's path and its own
// command-line tail unchanged.
#include <gtest/gtest.h>

#include <windows.h>
#include <cstdint>
#include <string>

#include "common/cmdline.h"
#include "loader/launch.h"
#include "loader/offsettable.h"
#include "loader/state.h"

namespace {

class SetupParameters : public ::testing::Test {
protected:
    void TearDown() override
    {
        LoaderWindow = nullptr;
        LoaderPath.clear();
        OffsetTable = nullptr;
    }
    TPayloadOffsetTable Table{};
};

TEST_F(SetupParameters, HandleAndOffsetsAsTheLoaderPrintsThem)
{
    const struct {
        uintptr_t Window;
        uint32_t SetupDataOffset, FilesOffset;
        const char* Expected; // up to the tail
    } Cases[] = {
        {0x3C2, 919840, 55808, "/SL4 $3C2 \"C:\\dir x\\loader.exe\" 919840 55808 "},
        {0, 0, 0, "/SL4 $0 \"C:\\dir x\\loader.exe\" 0 0 "},
        {0xABCDEF, 0x7FFFFFFF, 0x80000000,
         "/SL4 $ABCDEF \"C:\\dir x\\loader.exe\" 2147483647 -2147483648 "},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE,
         "/SL4 $FFFFFFFF \"C:\\dir x\\loader.exe\" -1 -2 "},
        {0x10, 10, 9, "/SL4 $10 \"C:\\dir x\\loader.exe\" 10 9 "},
    };
    LoaderPath = "C:\\dir x\\loader.exe";
    OffsetTable = &Table;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Expected);
        LoaderWindow = reinterpret_cast<HWND>(Case.Window);
        Table.SetupDataOffset = Case.SetupDataOffset;
        Table.FilesOffset = Case.FilesOffset;
        EXPECT_EQ(BuildSetupParameters(), Case.Expected + CommandLineTail());
    }
}

} // namespace
