/*
 * Finds the offset table in the executable's resources and checks the loader's own file against
 * it. OpenOwnFile runs first: it opens LoaderFile by argument 0 and accepts it only when
 * OwnImageError confirms it is the image's file. VerifyOwnFile then reads through that handle.
 * Every failed check goes through RaiseCorruptSetup.
 */
#include "loader/offsettable.h"

#include <windows.h>
#include <cstddef>
#include <cstring>

#include "common/cmdline.h"
#include "common/exceptions.h"
#include "loader/heldfiles.h"
#include "loader/messages.h"
#include "loader/state.h"
#include "storage/crc32.h"

const char SetupDataSignature[64] = "Qivo Setup Setup Data (5.1.10)";

[[noreturn]] void RaiseCorruptSetup()
{
    // Until a language table is loaded this slot is empty, so the built-in text is used.
    if (!LoaderMessages[MsgSetupCorrupt].empty())
        throw Exception(LoaderMessages[MsgSetupCorrupt]);
    throw Exception(BuiltinCorruptText);
}

const TPayloadOffsetTable* LocateOffsetTable()
{
    HRSRC Resource = FindResourceA(nullptr, MAKEINTRESOURCEA(OffsetTableResourceId),
                                   MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (Resource == nullptr)
        RaiseCorruptSetup();
    if (SizeofResource(nullptr, Resource) != OffsetTableSize)
        RaiseCorruptSetup();
    HGLOBAL Loaded = LoadResource(nullptr, Resource);
    if (Loaded == nullptr)
        RaiseCorruptSetup();
    const void* Data = LockResource(Loaded);
    if (Data == nullptr)
        RaiseCorruptSetup();
    return static_cast<const TPayloadOffsetTable*>(Data);
}

void OpenOwnFile()
{
    LoaderPath = ArgumentAt(0);
    LoaderFile.reset(new TFile(LoaderPath, omOpenExisting, amRead, smRead));
    // The path names the file the process was started from as it was named then; what is at
    // that name now counts as the own file only when the system finds it to be the image's.
    if (const DWORD Code = OwnImageError(LoaderFile->Handle())) {
        // The handle is closed before raising, so no open file remains that was not confirmed to
        // be the image's.
        LoaderFile.reset();
        TCustomFile::RaiseFileError(Code);
    }
}

void VerifyOwnFile()
{
    OffsetTable = LocateOffsetTable();
    if (OffsetTable->FormatVersion != 1)
        RaiseCorruptSetup();
    // The CRC spans the 40 bytes in front of TableCrc.
    if (Crc32Of(OffsetTable, offsetof(TPayloadOffsetTable, TableCrc)) != OffsetTable->TableCrc)
        RaiseCorruptSetup();
    const TQWordRec Size = LoaderFile->QuerySize();
    // Only a file under 4 GiB can be found too short; any nonzero High32 passes.
    if (Size.High32 == 0 && Size.Low32 < OffsetTable->PayloadSize)
        RaiseCorruptSetup();
    LoaderFile->SeekAbsolute32(OffsetTable->SetupDataOffset);
    LoaderFile->ReadExact(SignatureBuffer, sizeof SignatureBuffer);
    if (std::memcmp(SignatureBuffer, SetupDataSignature, sizeof SetupDataSignature) != 0)
        RaiseCorruptSetup();
}
