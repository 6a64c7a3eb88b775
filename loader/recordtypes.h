// The setup-data records as the loader keeps them: the setup header and the language entries.
// A record of S bytes with N text fields is stored as N (32-bit length, bytes) texts followed
// by its fixed part of S - 4N bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace detail {
inline uint32_t ReadU32At(const uint8_t* P)
{
    uint32_t V;
    std::memcpy(&V, P, sizeof V);
    return V;
}
} // namespace detail

struct TSetupHeaderRecord {
    static constexpr int32_t RecordSize = 286;
    static constexpr int32_t TextCount = 27;
    static constexpr int32_t FixedSize = RecordSize - 4 * TextCount; // 178

    std::string Texts[TextCount];
    uint8_t Fixed[FixedSize] = {};

    const std::string& ProductTitle() const { return Texts[0]; }
    uint32_t LanguageEntryCount() const { return detail::ReadU32At(Fixed + 32); }
    uint8_t LanguageDetection() const { return Fixed[168]; }
    // Bit 0 of the option bits: do not ask the start-up question.
    bool NoStartupQuestion() const { return (Fixed[172] & 1) != 0; }
};

struct TSetupLanguageEntry {
    static constexpr int32_t RecordSize = 64;
    static constexpr int32_t TextCount = 10;
    static constexpr int32_t FixedSize = RecordSize - 4 * TextCount; // 24

    std::string Texts[TextCount];
    uint8_t Fixed[FixedSize] = {};

    const std::string& LanguageKey() const { return Texts[0]; }
    const std::string& LanguageTitle() const { return Texts[1]; }
    const std::string& MessageTableData() const { return Texts[6]; }
    uint32_t LocaleLangId() const { return detail::ReadU32At(Fixed + 0); }
    uint32_t AnsiCodePage() const { return detail::ReadU32At(Fixed + 4); }
};

// Values of the header's LanguageDetection byte; any other value detects nothing.
enum TLanguageDetection : uint8_t {
    DetectByUiLanguage = 0,
    DetectByUserLangId = 1,
    DetectNothing = 2,
};

