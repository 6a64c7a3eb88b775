// The security descriptor that the work directory is created with, built in this process for
// its own token.
#include <gtest/gtest.h>

#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/platform.h"
#include "loader/state.h"
#include "loader/workdir.h"
#include "loader/worksecurity.h"
#include "support/files.h"
#include "support/platform_as.h"
#include "support/scoped_environment.h"
#include "support/text_forms.h"

namespace {

// The token's user and default owner.
std::pair<std::string, std::string> TokenIdentities()
{
    HANDLE Token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token));
    unsigned char User[256], Owner[256];
    DWORD Length = 0;
    EXPECT_TRUE(GetTokenInformation(Token, TokenUser, User, sizeof User, &Length));
    EXPECT_TRUE(GetTokenInformation(Token, TokenOwner, Owner, sizeof Owner, &Length));
    CloseHandle(Token);
    return {SidText(reinterpret_cast<TOKEN_USER*>(User)->User.Sid),
            SidText(reinterpret_cast<TOKEN_OWNER*>(Owner)->Owner)};
}

// "type:flags:mask:SID" per entry, numbers in hexadecimal.
std::vector<std::string> Entries(PACL Acl)
{
    std::vector<std::string> Result;
    for (DWORD I = 0; Acl != nullptr && I < Acl->AceCount; ++I) {
        ACCESS_ALLOWED_ACE* Ace = nullptr;
        EXPECT_TRUE(GetAce(Acl, I, reinterpret_cast<void**>(&Ace)));
        char Numbers[64];
        std::snprintf(Numbers, sizeof Numbers, "%X:%X:%lX:", Ace->Header.AceType, Ace->Header.AceFlags,
                      static_cast<unsigned long>(Ace->Mask));
        Result.push_back(Numbers + SidText(&Ace->SidStart));
    }
    return Result;
}

TEST(WorkDirectorySecurity, NtFamilyGetsAProtectedDaclForTheTokensIdentities)
{
    PlatformAs Nt(PlatformNT);
    TWorkDirectorySecurity Security;
    ASSERT_EQ(Security.ErrorCode(), 0u);
    PSECURITY_DESCRIPTOR Descriptor = Security.Descriptor();
    ASSERT_NE(Descriptor, nullptr);
    ASSERT_TRUE(IsValidSecurityDescriptor(Descriptor));

    SECURITY_DESCRIPTOR_CONTROL Control = 0;
    DWORD Revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(Descriptor, &Control, &Revision));
    EXPECT_TRUE(Control & SE_DACL_PRESENT);
    EXPECT_TRUE(Control & SE_DACL_PROTECTED);
    EXPECT_FALSE(Control & SE_DACL_DEFAULTED);
    BOOL Present = FALSE, Defaulted = FALSE;
    PACL Acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(Descriptor, &Present, &Acl, &Defaulted));
    ASSERT_TRUE(Present);
    ASSERT_NE(Acl, nullptr);

    // Full control (0x1F01FF) for SYSTEM, Administrators and the default owner, read and
    // execute (0x1200A9) for the user; each SID once; every entry passed on to files and
    // directories inside (OI|CI = 3).
    const auto Token = TokenIdentities();
    const std::pair<std::string, const char*> Wanted[] = {
        {"S-1-5-18", "1F01FF"}, {"S-1-5-32-544", "1F01FF"}, {Token.second, "1F01FF"}, {Token.first, "1200A9"}};
    std::vector<std::string> Expected, Named;
    for (const auto& W : Wanted) {
        if (std::find(Named.begin(), Named.end(), W.first) != Named.end())
            continue;
        Named.push_back(W.first);
        Expected.push_back(std::string("0:3:") + W.second + ":" + W.first);
    }
    EXPECT_EQ(Entries(Acl), Expected);
}

TEST(WorkDirectorySecurity, NoneOnThe9xFamily)
{
    PlatformAs Win9x(1);
    TWorkDirectorySecurity Security;
    EXPECT_EQ(Security.ErrorCode(), 0u);
    EXPECT_EQ(Security.Descriptor(), nullptr);
}

// What the loader and the setup program do in the directory works under its DACL.
TEST(WorkDirectorySecurity, NtFamilyDirectoryTakesTheProgramAndGoesAway)
{
    PlatformAs Nt(PlatformNT);
    TempTree Root("worksec");
    std::string Dir;
    {
        ScopedEnvironmentVariable Tmp("TMP", Root.Path().c_str());
        Dir = CreateWorkDirectory();
    }
    ASSERT_EQ(Dir.rfind(Root.Path() + "\\qv-", 0), 0u) << Dir;

    const std::string Program = Dir + "\\qv-00001.tmp";
    WriteFileBytes(Program, "program");
    EXPECT_EQ(ReadFileBytes(Program), "program");
    HANDLE Held = CreateFileA(Program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(Held, INVALID_HANDLE_VALUE);
    CloseHandle(Held);
    EXPECT_TRUE(DeleteFileA(Program.c_str())) << GetLastError();
    // Once the loader lets go of it, the emptied directory can be removed.
    ASSERT_NE(WorkDirectoryHandle, nullptr);
    CloseHandle(WorkDirectoryHandle);
    WorkDirectoryHandle = nullptr;
    EXPECT_TRUE(RemoveDirectoryA(Dir.c_str())) << GetLastError();
}

} // namespace
