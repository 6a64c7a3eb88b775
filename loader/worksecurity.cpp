#include "loader/worksecurity.h"

#include "common/errortext.h"
#include "common/platform.h"
#include "common/procedures.h"

namespace {

// The security functions of advapi32, looked up by name: the 9x family's advapi32 cannot be
// relied on to export them, and Windows NT 4.0 has no SetSecurityDescriptorControl (nor the
// inheritance that makes it necessary).
struct TSecurityApi {
    decltype(&::GetTokenInformation) GetTokenInformation;
    decltype(&::EqualSid) EqualSid;
    decltype(&::InitializeAcl) InitializeAcl;
    decltype(&::AddAccessAllowedAce) AddAccessAllowedAce;
    decltype(&::GetAce) GetAce;
    decltype(&::InitializeSecurityDescriptor) InitializeSecurityDescriptor;
    decltype(&::SetSecurityDescriptorDacl) SetSecurityDescriptorDacl;
    decltype(&::SetSecurityDescriptorOwner) SetSecurityDescriptorOwner;
    decltype(&::SetSecurityDescriptorControl) SetSecurityDescriptorControl; // may be missing
};

bool FindSecurityApi(TSecurityApi& Api)
{
    const HMODULE Advapi = GetModuleHandleA("advapi32.dll");
    FindProcedure(Advapi, "GetTokenInformation", Api.GetTokenInformation);
    FindProcedure(Advapi, "EqualSid", Api.EqualSid);
    FindProcedure(Advapi, "InitializeAcl", Api.InitializeAcl);
    FindProcedure(Advapi, "AddAccessAllowedAce", Api.AddAccessAllowedAce);
    FindProcedure(Advapi, "GetAce", Api.GetAce);
    FindProcedure(Advapi, "InitializeSecurityDescriptor", Api.InitializeSecurityDescriptor);
    FindProcedure(Advapi, "SetSecurityDescriptorDacl", Api.SetSecurityDescriptorDacl);
    FindProcedure(Advapi, "SetSecurityDescriptorOwner", Api.SetSecurityDescriptorOwner);
    FindProcedure(Advapi, "SetSecurityDescriptorControl", Api.SetSecurityDescriptorControl);
    return Api.GetTokenInformation && Api.EqualSid && Api.InitializeAcl && Api.AddAccessAllowedAce &&
           Api.GetAce && Api.InitializeSecurityDescriptor && Api.SetSecurityDescriptorDacl &&
           Api.SetSecurityDescriptorOwner;
}

// S-1-5-18 and S-1-5-32-544.
alignas(4) const uint8_t SystemSid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
alignas(4) const uint8_t AdministratorsSid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

// TokenElevation and its answer, which the headers for the oldest systems we build for lack.
constexpr TOKEN_INFORMATION_CLASS TokenElevationClass = static_cast<TOKEN_INFORMATION_CLASS>(20);
struct TTokenElevation {
    DWORD TokenIsElevated;
};

} // namespace

TWorkDirectorySecurity::TWorkDirectorySecurity()
{
    if (WindowsPlatformId != PlatformNT)
        return;
    FUsed = true;
    FErrorCode = Build();
}

uint32_t TWorkDirectorySecurity::Build()
{
    TSecurityApi Api;
    if (!FindSecurityApi(Api))
        return ERROR_PROC_NOT_FOUND;

    HANDLE Token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token))
        return LastErrorOr(ERROR_ACCESS_DENIED);
    DWORD Length = 0;
    const bool HaveSids =
        Api.GetTokenInformation(Token, TokenUser, FUser, sizeof FUser, &Length) &&
        Api.GetTokenInformation(Token, TokenOwner, FOwner, sizeof FOwner, &Length);
    const DWORD TokenError = HaveSids ? 0 : LastErrorOr(ERROR_ACCESS_DENIED);
    // Systems before Windows Vista know no elevation (the query is an invalid parameter to
    // them): such a token counts as not elevated. Any other failure leaves the token's
    // elevation unknown, and no directory is made on a guess.
    TTokenElevation Elevation{};
    const bool ElevationKnown =
        HaveSids && Api.GetTokenInformation(Token, TokenElevationClass, &Elevation, sizeof Elevation, &Length);
    const DWORD ElevationError = HaveSids && !ElevationKnown ? LastErrorOr(ERROR_ACCESS_DENIED) : 0;
    CloseHandle(Token);
    if (!HaveSids)
        return TokenError;
    if (ElevationError != 0 && ElevationError != ERROR_INVALID_PARAMETER)
        return ElevationError;
    FElevated = ElevationKnown && Elevation.TokenIsElevated != 0;
    PSID const User = reinterpret_cast<TOKEN_USER*>(FUser)->User.Sid;
    PSID const Owner = reinterpret_cast<TOKEN_OWNER*>(FOwner)->Owner;
    // Where policy makes the creator, not Administrators, the owner of what an elevated
    // process creates, the user would own the directory and could rewrite its DACL at any
    // time: Administrators own it instead, and the user may only read and execute.
    FAdministratorsOwn = FElevated && Api.EqualSid(Owner, User);

    PACL Acl = reinterpret_cast<PACL>(FAcl);
    if (!Api.InitializeAcl(Acl, sizeof FAcl, ACL_REVISION))
        return LastErrorOr(ERROR_INVALID_ACL);
    const struct {
        PSID Sid;
        DWORD Mask;
    } Entries[] = {
        {const_cast<uint8_t*>(SystemSid), FullControl},
        {const_cast<uint8_t*>(AdministratorsSid), FullControl},
        {FAdministratorsOwn ? nullptr : Owner, FullControl},
        {User, ReadAndExecute},
    };
    DWORD Count = 0;
    for (size_t I = 0; I < sizeof Entries / sizeof Entries[0]; ++I) {
        if (Entries[I].Sid == nullptr)
            continue;
        bool Named = false;
        for (size_t J = 0; J < I && !Named; ++J)
            Named = Entries[J].Sid != nullptr && Api.EqualSid(Entries[I].Sid, Entries[J].Sid) != FALSE;
        if (Named)
            continue;
        ACE_HEADER* Entry = nullptr;
        if (!Api.AddAccessAllowedAce(Acl, ACL_REVISION, Entries[I].Mask, Entries[I].Sid) ||
            !Api.GetAce(Acl, Count, reinterpret_cast<void**>(&Entry)))
            return LastErrorOr(ERROR_INVALID_ACL);
        Entry->AceFlags = EntryInheritance;
        ++Count;
    }

    if (!Api.InitializeSecurityDescriptor(&FDescriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !Api.SetSecurityDescriptorDacl(&FDescriptor, TRUE, Acl, FALSE) ||
        (FAdministratorsOwn &&
         !Api.SetSecurityDescriptorOwner(&FDescriptor, const_cast<uint8_t*>(AdministratorsSid), FALSE)))
        return LastErrorOr(ERROR_INVALID_SECURITY_DESCR);
    if (Api.SetSecurityDescriptorControl != nullptr &&
        !Api.SetSecurityDescriptorControl(&FDescriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return LastErrorOr(ERROR_INVALID_SECURITY_DESCR);

    return 0;
}
