// Message-table blobs for the loader's unit tests, with a CRC-32 computed bit by bit here,
// independently of the loader's table-driven one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline uint32_t BitwiseCrc32(const std::string& Data)
{
    uint32_t Crc = 0xFFFFFFFFu;
    for (unsigned char Byte : Data) {
        Crc ^= Byte;
        for (int Bit = 0; Bit < 8; ++Bit)
            Crc = (Crc & 1) ? (Crc >> 1) ^ 0xEDB88320u : Crc >> 1;
    }
    return ~Crc;
}

inline void PutU32(std::string& Out, size_t At, uint32_t Value)
{
    for (int I = 0; I < 4; ++I)
        Out[At + static_cast<size_t>(I)] = static_cast<char>((Value >> (8 * I)) & 0xFF);
}

// A blob holding Texts (NUL-terminated each); the header fields can be overridden after.
inline std::string MakeMessageBlob(const std::vector<std::string>& Texts)
{
    std::string Area;
    for (const std::string& Text : Texts) {
        Area += Text;
        Area.push_back('\0');
    }
    std::string Blob(80, '\0');
    const char Signature[] = "Qivo Setup Messages (5.1.11)";
    std::memcpy(&Blob[0], Signature, sizeof Signature - 1);
    const uint32_t Size = static_cast<uint32_t>(80 + Area.size());
    PutU32(Blob, 64, 207);
    PutU32(Blob, 68, Size);
    PutU32(Blob, 72, ~Size);
    PutU32(Blob, 76, BitwiseCrc32(Area));
    return Blob + Area;
}

// 207 texts "<Prefix><index>".
inline std::vector<std::string> NumberedTexts(const std::string& Prefix, int Count = 207)
{
    std::vector<std::string> Texts;
    for (int I = 0; I < Count; ++I)
        Texts.push_back(Prefix + std::to_string(I));
    return Texts;
}
