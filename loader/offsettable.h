// The offset table that the setup builder writes into the executable, and the check of the
// loader's own file against it.
#pragma once

#include <cstdint>

constexpr int OffsetTableResourceId = 11111;
constexpr uint32_t OffsetTableSize = 44;

#pragma pack(push, 1)
struct TPayloadOffsetTable {
    uint8_t Identifier[12];
    uint32_t FormatVersion;
    uint32_t PayloadSize;
    uint32_t ProgramOffset;
    uint32_t ProgramSize;
    uint32_t ProgramCrc;
    uint32_t SetupDataOffset;
    uint32_t FilesOffset;
    uint32_t TableCrc;
};
#pragma pack(pop)
static_assert(sizeof(TPayloadOffsetTable) == OffsetTableSize, "offset table layout");

// "Qivo Setup Setup Data (5.1.10)" padded with NUL bytes to 64.
extern const char SetupDataSignature[64];

// The table inside the executable's resources; the corrupt-setup error when it is missing,
// not exactly 44 bytes long, or cannot be loaded.
const TPayloadOffsetTable* LocateOffsetTable();

// Raises the corrupt-setup error: message 149 as stored, else the built-in text.
[[noreturn]] void RaiseCorruptSetup();

// Opens the loader's own file (LoaderPath, LoaderFile) and makes sure that it is the file the
// image was mapped from (OwnImageError): else the file is closed again and the open has
// failed with that code (EFileError). Runs before the clean-up guard.
void OpenOwnFile();

// Checks the offset table, the file's size and the setup-data signature; leaves LoaderFile
// positioned just behind the signature.
void VerifyOwnFile();
