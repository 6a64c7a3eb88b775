// Tests that need the ANSI code page of a Chinese locale.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Tests of double-byte behaviour need Wine's ANSI code page 936 (LC_ALL=zh_CN.UTF-8). They are
// skipped under another code page, unless LOADER_EXPECT_CP936 is set: then that is a failure.
class CodePage936Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (GetACP() == 936)
            return;
        ASSERT_EQ(std::getenv("LOADER_EXPECT_CP936"), nullptr)
            << "this run should have code page 936, has " << GetACP();
        GTEST_SKIP() << "needs ANSI code page 936 (LC_ALL=zh_CN.UTF-8)";
    }
};
