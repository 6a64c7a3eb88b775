// File objects on Windows handles: 64-bit positions, exact-length reads, and the file error
// that reports every failure with the system's error code.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>

#include "common/exceptions.h"
#include "common/qword.h"

// Every failure of a file operation. OSErrorCode is the Win32 error code of the failed
// call, 38 (ERROR_HANDLE_EOF) for a short exact read, 29 (ERROR_WRITE_FAULT) for a short
// write.
class EFileError : public Exception {
public:
    EFileError(std::string message, uint32_t code) : Exception(std::move(message)), OSErrorCode(code) {}
    uint32_t OSErrorCode;
};

// How TFile opens a file; each value is passed as one byte and turned into the Win32 value
// through the tables below.
enum TFileOpenMode : uint8_t { omCreateAlways, omCreateNew, omOpenExisting, omOpenAlways, omTruncateExisting };
enum TFileAccessMode : uint8_t { amRead, amWrite, amReadWrite };
enum TFileShareMode : uint8_t { smNone, smRead, smWrite, smReadWrite };

// dwCreationDisposition, dwDesiredAccess and dwShareMode, indexed by the members above.
extern const uint32_t OpenModeTable[5];
extern const uint32_t AccessModeTable[3];
extern const uint32_t ShareModeTable[4];

// An abstract file with 64-bit positions. Only the five virtual operations touch the file;
// ReadExact and SeekAbsolute32 are built on them.
class TCustomFile {
public:
    virtual ~TCustomFile() = default;

    virtual TQWordRec QueryPosition() = 0;
    virtual TQWordRec QuerySize() = 0;
    // Reads at most Count bytes at the current position; fewer (down to 0 at the end of the
    // file) is no error.
    virtual uint32_t ReadUpTo(void* Buffer, uint32_t Count) = 0;
    virtual void SeekAbsolute(const TQWordRec& Position) = 0;
    virtual void WriteAll(const void* Buffer, uint32_t Count) = 0;

    // Exactly Count bytes with one ReadUpTo, else EFileError 38 (the bytes that were there
    // are consumed).
    void ReadExact(void* Buffer, uint32_t Count);
    // SeekAbsolute with High32 = 0, so 0x80000000..0xFFFFFFFF are positions, not distances.
    void SeekAbsolute32(uint32_t Position);

    // Raises EFileError with the system's text for Code, else "文件 I/O 错误 %d".
    [[noreturn]] static void RaiseFileError(uint32_t Code);
    // RaiseFileError(GetLastError()).
    [[noreturn]] static void RaiseLastFileError();
};

// A file on a Windows handle. The object exists only while its handle is open: the
// constructor opens it or raises EFileError; the destructor closes it.
class TFile : public TCustomFile {
public:
    TFile(const std::string& FileName, TFileOpenMode OpenMode, TFileAccessMode AccessMode,
          TFileShareMode ShareMode);
    ~TFile() override;
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    TQWordRec QueryPosition() override;
    TQWordRec QuerySize() override;
    uint32_t ReadUpTo(void* Buffer, uint32_t Count) override;
    void SeekAbsolute(const TQWordRec& Position) override;
    void WriteAll(const void* Buffer, uint32_t Count) override;

    // The current position becomes the end of the file (shorter or longer than before).
    void TruncateAtPosition();

    // The open handle (owned by the object).
    HANDLE Handle() const { return FFileHandle; }

protected:
    // For a subclass that opens through its own OpenHandle: construct with this, then call
    // Open from the subclass's constructor, where the override is in effect.
    TFile() = default;
    // Opens the handle through OpenHandle and takes ownership of it, or raises EFileError
    // leaving nothing to close.
    void Open(const std::string& FileName, TFileOpenMode OpenMode, TFileAccessMode AccessMode,
              TFileShareMode ShareMode);
    // One CreateFileA call; the result is returned unchecked (Open checks it).
    virtual HANDLE OpenHandle(const std::string& FileName, TFileOpenMode OpenMode,
                              TFileAccessMode AccessMode, TFileShareMode ShareMode);

    HANDLE FFileHandle = nullptr;
    bool FOwnsHandle = false;
};
