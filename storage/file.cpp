/*
 * Maps Win32 file calls onto EFileError: each failed call ends in RaiseFileError, which uses the
 * system's message text for the code or, failing that, a fallback built from the number. TFile
 * opens through the overridable OpenHandle, turning its one-byte mode enums into Win32 values
 * through the three tables, and owns the handle only once Open has checked it. Positions and sizes
 * travel as two 32-bit halves, and LowHalfFailed tells a real 0xFFFFFFFF low half from a failure.
 * ReadExact and SeekAbsolute32 use only the virtual operations, so they work on any subclass.
 */
#include "storage/file.h"

#include "common/errortext.h"
#include "common/numtext.h"

// Each table is indexed directly by its enum's value, so an entry's order must match the order of
// that enum's members.
const uint32_t OpenModeTable[5] = {CREATE_ALWAYS, CREATE_NEW, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING};
const uint32_t AccessModeTable[3] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
const uint32_t ShareModeTable[4] = {0, FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE};

void TCustomFile::RaiseFileError(uint32_t Code)
{
    std::string text = SystemErrorText(Code);
    if (text.empty()) {
        // "文件 I/O 错误 %d" (file I/O error %d), the code read as a signed number
        text = "\xCE\xC4\xBC\xFE I/O \xB4\xED\xCE\xF3 " + DecimalText(static_cast<int32_t>(Code));
    }
    throw EFileError(text, Code);
}

void TCustomFile::RaiseLastFileError()
{
    RaiseFileError(GetLastError());
}

void TCustomFile::ReadExact(void* Buffer, uint32_t Count)
{
    if (ReadUpTo(Buffer, Count) != Count)
        RaiseFileError(ERROR_HANDLE_EOF);
}

void TCustomFile::SeekAbsolute32(uint32_t Position)
{
    TQWordRec pos;
    pos.Low32 = Position;
    pos.High32 = 0;
    SeekAbsolute(pos);
}

TFile::TFile(const std::string& FileName, TFileOpenMode OpenMode, TFileAccessMode AccessMode,
             TFileShareMode ShareMode)
{
    // Called from TFile's own constructor, so this uses TFile::OpenHandle even when a subclass
    // overrides it.
    Open(FileName, OpenMode, AccessMode, ShareMode);
}

void TFile::Open(const std::string& FileName, TFileOpenMode OpenMode, TFileAccessMode AccessMode,
                 TFileShareMode ShareMode)
{
    FFileHandle = OpenHandle(FileName, OpenMode, AccessMode, ShareMode);
    if (FFileHandle == nullptr || FFileHandle == INVALID_HANDLE_VALUE)
        RaiseLastFileError();  // FOwnsHandle is still false: the destructor closes nothing
    FOwnsHandle = true;
}

HANDLE TFile::OpenHandle(const std::string& FileName, TFileOpenMode OpenMode, TFileAccessMode AccessMode,
                         TFileShareMode ShareMode)
{
    return CreateFileA(FileName.c_str(), AccessModeTable[AccessMode], ShareModeTable[ShareMode], nullptr,
                       OpenModeTable[OpenMode], FILE_ATTRIBUTE_NORMAL, nullptr);
}

TFile::~TFile()
{
    if (FOwnsHandle)
        CloseHandle(FFileHandle);
}

// SetFilePointer and GetFileSize report failure as a low half of 0xFFFFFFFF with a non-zero
// last error; with last error 0 that low half is a real position or size.
static bool LowHalfFailed(DWORD Low)
{
    return Low == 0xFFFFFFFFu && GetLastError() != 0;
}

TQWordRec TFile::QueryPosition()
{
    TQWordRec pos;
    // Passing &high makes SetFilePointer return the whole 64-bit position; a distance of 0 from
    // FILE_CURRENT moves nothing.
    LONG high = 0;
    pos.Low32 = SetFilePointer(FFileHandle, 0, &high, FILE_CURRENT);
    if (LowHalfFailed(pos.Low32))
        RaiseLastFileError();
    pos.High32 = static_cast<uint32_t>(high);
    return pos;
}

TQWordRec TFile::QuerySize()
{
    TQWordRec size;
    DWORD high = 0;
    size.Low32 = GetFileSize(FFileHandle, &high);
    if (LowHalfFailed(size.Low32))
        RaiseLastFileError();
    size.High32 = high;
    return size;
}

void TFile::SeekAbsolute(const TQWordRec& Position)
{
    // The high half goes in by pointer so the full position is used: for example, 0x100000000 is
    // passed as Low32 0 and high 1.
    LONG high = static_cast<LONG>(Position.High32);
    if (LowHalfFailed(SetFilePointer(FFileHandle, static_cast<LONG>(Position.Low32), &high, FILE_BEGIN)))
        RaiseLastFileError();
}

uint32_t TFile::ReadUpTo(void* Buffer, uint32_t Count)
{
    DWORD n = 0;
    if (!ReadFile(FFileHandle, Buffer, Count, &n, nullptr))
        RaiseLastFileError();
    return n;
}

void TFile::WriteAll(const void* Buffer, uint32_t Count)
{
    DWORD n = 0;
    if (!WriteFile(FFileHandle, Buffer, Count, &n, nullptr))
        RaiseLastFileError();
    // WriteFile can succeed yet write fewer bytes; that case also raises, with ERROR_WRITE_FAULT.
    if (n != Count)
        RaiseFileError(ERROR_WRITE_FAULT);
}

void TFile::TruncateAtPosition()
{
    if (!SetEndOfFile(FFileHandle))
        RaiseLastFileError();
}
