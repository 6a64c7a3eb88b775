// The LZMA decompressor: one LZMA stream (5 property bytes, then range-coded data ending
// with the end marker) pulled through the input function and delivered in exact pieces.
#pragma once

#include <cstdint>
#include <memory>

#include "LzmaDec.h"
#include "storage/blockreader.h"

constexpr uint32_t LzmaPropsSize = 5;
constexpr uint32_t LzmaMaxDictionary = 0x2000000;
constexpr uint32_t LzmaInputBufferSize = 65536;

class TLZMADecompressor;

// Handed to LzmaDecode on each call: Fetch is called with the record's own address and
// yields the next delivery of input (size 0 = the input has ended); a non-zero result is
// passed on as the decoding result.
struct TLzmaInputRec {
    int32_t (*Fetch)(TLzmaInputRec* Rec, const uint8_t** Data, uint32_t* Size);
    TLZMADecompressor* Owner;
};

// State of one stream for LzmaDecode.
struct TLzmaStateRec {
    CLzmaDec Dec;            // the decoder proper: lc/lp/pb and the dictionary size in
                             // Dec.prop, the probability array and the dictionary ring
    const uint8_t* InPos;    // next unconsumed byte of the last input delivery
    const uint8_t* InLimit;  // end of the last input delivery
    int32_t RemainLen;       // -2: not yet initialised; -1: end marker met; 0: decoding
    int32_t Result;          // the first non-zero result; the stream cannot go on after it
};

constexpr uint32_t LzmaStateSize = sizeof(TLzmaStateRec);

// Decodes the 5 property bytes into State. Result 0 with ProbsBytes (size of the
// probability array in bytes) and DictSize (0 taken as 1), or 1 when refused (a state
// size other than LzmaStateSize, fewer than 5 bytes, a properties byte of 225 or more).
int32_t LzmaSetupProps(TLzmaStateRec* State, uint32_t StateSize, const uint8_t* Props, uint32_t PropsSize,
                       uint32_t* ProbsBytes, uint32_t* DictSize);
// Places the probability array and the dictionary (DictSize bytes) and marks the stream as
// not initialised, so the next LzmaDecode starts it.
void LzmaAttachMemory(TLzmaStateRec* State, uint16_t* Probs, uint8_t* Dict);
// Decodes up to OutSize bytes into Out. 0 with *Done = OutSize when the request is
// complete, 0 with fewer when the end marker came first (then 0 with 0 bytes for ever);
// 1 for damaged or exhausted input; otherwise Fetch's non-zero result.
int32_t LzmaDecode(TLzmaStateRec* State, TLzmaInputRec* Input, uint8_t* Out, uint32_t OutSize, uint32_t* Done);

// Refills the owner's input buffer; always 0.
int32_t LzmaFetchInput(TLzmaInputRec* Rec, const uint8_t** Data, uint32_t* Size);

[[noreturn]] void RaiseLzmaInternal(const std::string& Text);
[[noreturn]] void RaiseLzmaCorrupt(int32_t Code);

class TLZMADecompressor : public TCustomDecompressor {
public:
    explicit TLZMADecompressor(TDecompressorInputFunc InputFunc) : TCustomDecompressor(std::move(InputFunc)) {}
    ~TLZMADecompressor() override;

    // Exactly Count bytes or raises: ECompressDataError "lzma: ... (code)", code 1 (no
    // property bytes), 3 (bad properties), 5 (damaged or exhausted data), 6 (fewer bytes than
    // Count, also for a negative Count), 7 (dictionary too large); ECompressInternalError;
    // EOutOfMemory when the work area cannot be committed.
    void ReadDecompressed(void* Buffer, int32_t Count) override;
    // The next read starts a new stream at the input function's next byte; the work area
    // stays for it.
    void RestartStream() override;

protected:
    void StartStream();
    void RefillInput(const uint8_t** Data, uint32_t* Size);
    void ReleaseWorkArea();

    bool FInputEnded = false;
    bool FStreamReady = false;
    TLzmaStateRec FLzmaState = {};
    void* FWorkArea = nullptr;  // probability array, then the dictionary
    uint32_t FWorkAreaSize = 0;
    uint8_t FInputBuffer[LzmaInputBufferSize] = {};

    friend int32_t LzmaFetchInput(TLzmaInputRec* Rec, const uint8_t** Data, uint32_t* Size);
};

// The TDecompressorClass of TLZMADecompressor.
std::unique_ptr<TCustomDecompressor> CreateLZMADecompressor(TDecompressorInputFunc InputFunc);
