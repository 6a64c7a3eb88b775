/*
 * Holds the active language's texts in LoaderMessages and expands their %1..%9 placeholders for
 * the message boxes. LoadMessageTable fills the slots from a blob, after checks of its header,
 * length, count and CRC. Any failed check raises an Exception carrying the built-in text, because
 * the table that would supply a message is the thing that failed. InitializeMessageUnit registers
 * FinalizeMessageUnit, which empties every slot when the process ends.
 */
#include "loader/messages.h"

#include <cstring>

#include "common/exceptions.h"
#include "loader/ending.h"
#include "storage/crc32.h"

std::string LoaderMessages[LoaderMessageCount];

// "安装文件已损坏！请获取程序的新版本。"
const char* const BuiltinCorruptText =
    "\xb0\xb2\xd7\xb0\xce\xc4\xbc\xfe\xd2\xd1\xcb\xf0\xbb\xb5\xa3\xa1\xc7\xeb"
    "\xbb\xf1\xc8\xa1\xb3\xcc\xd0\xf2\xb5\xc4\xd0\xc2\xb0\xe6\xb1\xbe\xa1\xa3";

namespace {

// The header is a 64-byte signature followed by four little-endian 32-bit fields at offsets 64,
// 68, 72 and 76.
constexpr int32_t MessageTableHeaderSize = 80;
constexpr uint32_t MessageTableEntryCount = 207;

// "Qivo Setup Messages (5.1.11)" padded with NUL bytes to 64.
const char MessageTableSignature[64] = "Qivo Setup Messages (5.1.11)";

uint32_t ReadU32(const uint8_t* P)
{
    return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 |
           static_cast<uint32_t>(P[2]) << 16 | static_cast<uint32_t>(P[3]) << 24;
}

} // namespace

[[noreturn]] void RaiseBuiltinCorruptError()
{
    throw Exception(BuiltinCorruptText);
}

void LoadMessageTable(const void* Data, int32_t Size)
{
    // This rejects any blob too short to hold the header and at least one text byte.
    if (Size <= MessageTableHeaderSize)
        RaiseBuiltinCorruptError();
    const uint8_t* Blob = static_cast<const uint8_t*>(Data);
    if (std::memcmp(Blob, MessageTableSignature, sizeof MessageTableSignature) != 0)
        RaiseBuiltinCorruptError();
    const uint32_t MessageCount = ReadU32(Blob + 64);
    const uint32_t TableSize = ReadU32(Blob + 68);
    const uint32_t TableSizeComplement = ReadU32(Blob + 72);
    const uint32_t TextCrc = ReadU32(Blob + 76);
    // The size is stored with its bitwise complement: a size of 0x00000100 needs 0xFFFFFEFF beside
    // it.
    if (TableSize != ~TableSizeComplement)
        RaiseBuiltinCorruptError();
    // A negative Size becomes a huge unsigned value here and fails this test.
    if (static_cast<uint32_t>(Size) != TableSize)
        RaiseBuiltinCorruptError();
    if (MessageCount != MessageTableEntryCount)
        RaiseBuiltinCorruptError();
    // The CRC covers only the texts behind the header.
    if (Crc32Of(Blob + MessageTableHeaderSize, TableSize - MessageTableHeaderSize) != TextCrc)
        RaiseBuiltinCorruptError();
    if (Blob[TableSize - 1] != 0)
        RaiseBuiltinCorruptError();

    uint32_t Position = MessageTableHeaderSize;
    // A table whose texts run out before slot 206 raises only after the slots before that point
    // have already been replaced.
    for (int Slot = 0; Slot < LoaderMessageCount; ++Slot) {
        if (Position >= TableSize)
            RaiseBuiltinCorruptError();
        // The last byte is NUL, so every text found here ends inside the blob.
        const char* Text = reinterpret_cast<const char*>(Blob + Position);
        const size_t Length = std::strlen(Text);
        LoaderMessages[Slot].assign(Text, Length);
        // The +1 steps over the NUL; an empty text is a lone NUL and leaves its slot empty.
        Position += static_cast<uint32_t>(Length) + 1;
    }
}

std::string ExpandPlaceholders(const char* Source, const std::vector<std::string>& Args)
{
    std::string Result;
    if (Source == nullptr)
        return Result;
    const char* P = Source;
    for (;;) {
        const char* Percent = std::strchr(P, '%');
        if (Percent == nullptr) {
            Result.append(P);
            return Result;
        }
        Result.append(P, Percent);
        const char C = Percent[1];
        // For "%3" with two Args, the '%' is kept and the scan resumes at "3". "%%" gives a single
        // '%'. A trailing '%' sees the NUL, is kept, and the next search ends the scan.
        if (C >= '1' && C <= '9' && static_cast<size_t>(C - '1') < Args.size()) {
            Result.append(Args[static_cast<size_t>(C - '1')]);
            P = Percent + 2;
        } else {
            Result.push_back('%');
            P = (C == '%') ? Percent + 2 : Percent + 1;
        }
    }
}

std::string FormatTableMessage(TMessageId Id, const std::vector<std::string>& Args)
{
    // Clamping the index keeps an out-of-range Id from reading past the array before the test
    // below returns the empty text.
    const std::string& Text = LoaderMessages[Id < LoaderMessageCount ? Id : 0];
    if (Id >= LoaderMessageCount || Text.empty())
        return std::string();
    return ExpandPlaceholders(Text.c_str(), Args);
}

std::string FormatTableMessage1(TMessageId Id, const std::string& Arg)
{
    return FormatTableMessage(Id, std::vector<std::string>{Arg});
}

void ClearMessageTable()
{
    for (std::string& Slot : LoaderMessages)
        Slot.clear();
}

void InitializeMessageUnit()
{
    RegisterExitProcedure(FinalizeMessageUnit);
}

void FinalizeMessageUnit()
{
    ClearMessageTable();
}
