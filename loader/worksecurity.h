// The security descriptor that the work directory and the setup program are created with.
// What it keeps out: README.md, "The elevated road".
#pragma once

#include <windows.h>
#include <cstdint>

// On the NT family: a protected DACL (nothing inherited from the temporary root) with
// full control for SYSTEM, the Administrators group and the default owner of the process's
// token, and read and execute for the token's user; every entry passes on to what is created
// inside the directory. A SID gets one entry only, the first that names it (an elevated
// token's default owner is usually the Administrators group itself). When the token is
// elevated but its default owner is its user, Administrators own the directory instead and
// the user gets read and execute only. On the other families: none.
class TWorkDirectorySecurity {
public:
    // Builds the descriptor; raises nothing (see ErrorCode).
    TWorkDirectorySecurity();
    TWorkDirectorySecurity(const TWorkDirectorySecurity&) = delete;
    TWorkDirectorySecurity& operator=(const TWorkDirectorySecurity&) = delete;

    // The descriptor that the directory and the program are created with; nullptr (the
    // default security) off the NT family.
    PSECURITY_DESCRIPTOR Descriptor() { return FUsed ? &FDescriptor : nullptr; }
    // Administrators were made the owner (an elevated token whose default owner is its user).
    bool AdministratorsOwn() const { return FAdministratorsOwn; }
    // The process's token is elevated (Windows Vista on; never where the system cannot say).
    bool Elevated() const { return FElevated; }
    // 0 once the descriptor stands or none is needed; else the error code of the step that
    // failed.
    uint32_t ErrorCode() const { return FErrorCode; }

    static constexpr DWORD FullControl = FILE_ALL_ACCESS;
    static constexpr DWORD ReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    static constexpr BYTE EntryInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

private:
    uint32_t Build();

    bool FUsed = false;
    bool FAdministratorsOwn = false;
    bool FElevated = false;
    uint32_t FErrorCode = 0;
    SECURITY_DESCRIPTOR FDescriptor{};
    alignas(8) uint8_t FUser[256] = {};     // TOKEN_USER
    alignas(8) uint8_t FOwner[256] = {};    // TOKEN_OWNER
    alignas(8) uint8_t FAcl[512] = {};
};
