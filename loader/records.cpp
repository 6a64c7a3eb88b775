#include "loader/records.h"

#include <algorithm>
#include <memory>

#include "loader/offsettable.h"
#include "loader/state.h"
#include "storage/blockreader.h"
#include "storage/lzma.h"

namespace {

// Lengths of 2^31 and more, and language tables whose 64-byte entries would not fit in
// 32 bits, lie outside what the format can hold: such data is damaged.
constexpr uint32_t MaxLanguageEntryCount = 0x4000000;

// A text is filled piece by piece as its bytes arrive, so that a damaged length cannot make
// the loader reserve memory for bytes the block does not hold.
constexpr uint32_t TextPieceSize = 0x100000;

void ReadText(TCompressedBlockReader& Reader, std::string& Text)
{
    uint32_t Length = 0;
    Reader.ReadExact(&Length, sizeof Length);
    if (Length >= 0x80000000u)
        RaiseCorruptSetup();
    std::string Value;
    while (Value.size() < Length) {
        const size_t Done = Value.size();
        const size_t Piece = std::min<size_t>(Length - Done, TextPieceSize);
        Value.resize(Done + Piece);
        Reader.ReadExact(&Value[Done], static_cast<int32_t>(Piece));
    }
    Text.swap(Value);
}

} // namespace

void ReadPackedRecord(TCompressedBlockReader& Reader, std::string* Texts, int32_t TextCount,
                      uint8_t* Fixed, int32_t FixedSize)
{
    for (int32_t K = 0; K < TextCount; ++K)
        ReadText(Reader, Texts[K]);
    Reader.ReadExact(Fixed, FixedSize);
}

void ReadSetupRecords()
{
    try {
        TCompressedBlockReader BlockReader(*LoaderFile, CreateLZMADecompressor);
        ReadPackedRecord(BlockReader, SetupHeaderRecord.Texts, TSetupHeaderRecord::TextCount,
                         SetupHeaderRecord.Fixed, TSetupHeaderRecord::FixedSize);
        const uint32_t Count = SetupHeaderRecord.LanguageEntryCount();
        LanguageCount = static_cast<int32_t>(Count);
        if (Count >= MaxLanguageEntryCount)
            RaiseCorruptSetup();
        if (Count != 0) {
            LanguageTable.reset(new std::vector<TSetupLanguageEntry>());
            LanguageTable->reserve(std::min<uint32_t>(Count, 64));
            for (uint32_t I = 0; I < Count; ++I) {
                LanguageTable->emplace_back();
                TSetupLanguageEntry& Entry = LanguageTable->back();
                ReadPackedRecord(BlockReader, Entry.Texts, TSetupLanguageEntry::TextCount,
                                 Entry.Fixed, TSetupLanguageEntry::FixedSize);
            }
        }
    } catch (const ECompressDataError&) {
        RaiseCorruptSetup();
    }
}

void ReleaseLanguageTable()
{
    LanguageTable.reset();
}
