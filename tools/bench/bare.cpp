// The benchmark's limit: the bare LZMA decoder (the LZMA SDK's one-call decoder, compiled
// for speed) decoding a whole stream from memory straight into one fresh output buffer, with
// no block reading, checks or transform. Not part of the product and not a test.
//
//   bench_bare STREAMFILE SIZE REPEATS
//       STREAMFILE holds 5 property bytes and the range-coded data; SIZE is the decoded
//       length. Prints "bare <ms>" per run (the output buffer's allocation included).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "LzmaDec.h"

namespace {

void* Alloc(void*, size_t Size) { return std::malloc(Size); }
void Free(void*, void* Address) { std::free(Address); }
ISzAlloc Allocator = {Alloc, Free};

double Now()
{
    LARGE_INTEGER Frequency, Counter;
    QueryPerformanceFrequency(&Frequency);
    QueryPerformanceCounter(&Counter);
    return static_cast<double>(Counter.QuadPart) * 1000.0 / static_cast<double>(Frequency.QuadPart);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_bare STREAMFILE SIZE REPEATS\n");
        return 2;
    }
    const SizeT Size = std::strtoul(argv[2], nullptr, 10);
    const int Repeats = std::atoi(argv[3]);
    std::vector<Byte> Stream;
    if (FILE* File = std::fopen(argv[1], "rb")) {
        Byte Buffer[65536];
        size_t N;
        while ((N = std::fread(Buffer, 1, sizeof Buffer, File)) > 0)
            Stream.insert(Stream.end(), Buffer, Buffer + N);
        std::fclose(File);
    }
    if (Stream.size() < LZMA_PROPS_SIZE) {
        std::fprintf(stderr, "bench_bare: cannot read %s\n", argv[1]);
        return 1;
    }
    for (int Run = 0; Run < Repeats; Run++) {
        const double Start = Now();
        Byte* Out = static_cast<Byte*>(VirtualAlloc(nullptr, Size, MEM_COMMIT, PAGE_READWRITE));
        SizeT OutLen = Size;
        SizeT InLen = Stream.size() - LZMA_PROPS_SIZE;
        ELzmaStatus Status;
        SRes Result = LzmaDecode(Out, &OutLen, Stream.data() + LZMA_PROPS_SIZE, &InLen, Stream.data(),
                                 LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &Status, &Allocator);
        const double Elapsed = Now() - Start;
        VirtualFree(Out, 0, MEM_RELEASE);
        if (Out == nullptr || Result != SZ_OK || OutLen != Size) {
            std::fprintf(stderr, "bench_bare: decoding failed (%d)\n", static_cast<int>(Result));
            return 1;
        }
        std::printf("bare %.3f\n", Elapsed);
        std::fflush(stdout);
    }
    return 0;
}
