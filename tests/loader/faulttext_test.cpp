// The text shown for a processor fault, byte for byte: addresses as the C library's "%p"
// prints them (lower-case, zero-filled to the width of a pointer), the exception code as
// "%08lX".
#include <gtest/gtest.h>

#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <string>

#include "loader/failure.h"

namespace {

EXCEPTION_RECORD Record(DWORD Code, uintptr_t Address, DWORD Parameters = 0, ULONG_PTR Kind = 0,
                        ULONG_PTR Target = 0)
{
    EXCEPTION_RECORD R = {};
    R.ExceptionCode = Code;
    R.ExceptionAddress = reinterpret_cast<void*>(Address);
    R.NumberParameters = Parameters;
    R.ExceptionInformation[0] = Kind;
    R.ExceptionInformation[1] = Target;
    return R;
}

// The texts as the formatting engine of the C library gives them.
std::string PrintfAccessViolation(const EXCEPTION_RECORD& R)
{
    char Text[160];
    std::snprintf(Text, sizeof Text,
                  "\xb5\xd8\xd6\xb7 %p \xb4\xa6\xb7\xa2\xc9\xfa\xb7\xc3\xce\xca\xb3\xe5\xcd\xbb"
                  "\xa3\xa8%s\xb5\xd8\xd6\xb7 %p\xa3\xa9\xa1\xa3",
                  R.ExceptionAddress,
                  R.ExceptionInformation[0] == 0 ? "\xb6\xc1\xc8\xa1" : "\xd0\xb4\xc8\xeb",
                  reinterpret_cast<void*>(R.ExceptionInformation[1]));
    return Text;
}

std::string PrintfOtherFault(const EXCEPTION_RECORD& R)
{
    char Text[160];
    std::snprintf(Text, sizeof Text,
                  "\xb4\xa6\xc0\xed\xc6\xf7\xd2\xec\xb3\xa3 %08lX\xa3\xac\xb5\xd8\xd6\xb7 %p\xa1\xa3",
                  static_cast<unsigned long>(R.ExceptionCode), R.ExceptionAddress);
    return Text;
}

TEST(FaultText, SameBytesAsTheCLibraryFormats)
{
    const uintptr_t Addresses[] = {0, 0x401ABC, 0x7FFFFFFF, UINTPTR_MAX};
    for (const uintptr_t At : Addresses) {
        for (const uintptr_t Target : Addresses) {
            SCOPED_TRACE(testing::Message() << std::hex << At << " " << Target);
            for (const ULONG_PTR Kind : {0, 1, 8}) {
                const EXCEPTION_RECORD R = Record(EXCEPTION_ACCESS_VIOLATION, At, 2, Kind, Target);
                EXPECT_EQ(FaultText(R), PrintfAccessViolation(R));
            }
        }
        for (const DWORD Code : {EXCEPTION_INT_DIVIDE_BY_ZERO, EXCEPTION_PRIV_INSTRUCTION,
                                 static_cast<DWORD>(EXCEPTION_BREAKPOINT), DWORD(1), DWORD(0)}) {
            const EXCEPTION_RECORD R = Record(Code, At);
            EXPECT_EQ(FaultText(R), PrintfOtherFault(R));
        }
        // An access violation without its two parameters is reported as any other fault.
        const EXCEPTION_RECORD Short = Record(EXCEPTION_ACCESS_VIOLATION, At, 1);
        EXPECT_EQ(FaultText(Short), PrintfOtherFault(Short));
    }
}

TEST(FaultText, AddressesHaveThePointerWidthOfTheProgram)
{
    const std::string At = sizeof(void*) == 4 ? "00401abc" : "0000000000401abc";
    const std::string Null = sizeof(void*) == 4 ? "00000000" : "0000000000000000";
    // "地址 <at> 处发生访问冲突（写入地址 <null>）。"
    EXPECT_EQ(FaultText(Record(EXCEPTION_ACCESS_VIOLATION, 0x401ABC, 2, 1, 0)),
              "\xb5\xd8\xd6\xb7 " + At +
                  " \xb4\xa6\xb7\xa2\xc9\xfa\xb7\xc3\xce\xca\xb3\xe5\xcd\xbb\xa3\xa8\xd0\xb4\xc8\xeb"
                  "\xb5\xd8\xd6\xb7 " + Null + "\xa3\xa9\xa1\xa3");
    // "处理器异常 C0000094，地址 <at>。"
    EXPECT_EQ(FaultText(Record(EXCEPTION_INT_DIVIDE_BY_ZERO, 0x401ABC)),
              "\xb4\xa6\xc0\xed\xc6\xf7\xd2\xec\xb3\xa3 C0000094\xa3\xac\xb5\xd8\xd6\xb7 " + At +
                  "\xa1\xa3");
}

} // namespace
