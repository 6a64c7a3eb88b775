// Reading the setup-data records (loader/recordtypes.h) from the setup data's first block.
#pragma once

#include <cstdint>
#include <string>

#include "loader/recordtypes.h"

class TCompressedBlockReader;

// Reads one record's texts and fixed part from the reader.
void ReadPackedRecord(TCompressedBlockReader& Reader, std::string* Texts, int32_t TextCount,
                      uint8_t* Fixed, int32_t FixedSize);

// Reads the setup header and the language entries from the block at LoaderFile's position;
// damaged data becomes the corrupt-setup error.
void ReadSetupRecords();

// Releases the language entries (clean-up).
void ReleaseLanguageTable();
