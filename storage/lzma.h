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

// Results of LzmaSetupProps and LzmaDecode (LzmaDecode also passes on Fetch's non-zero
// results).
enum : int32_t {
    LzmaResultOk = 0,
    LzmaResultDataError = 1,  // damaged or exhausted input; properties refused
    LzmaResultStalled = 2,    // the decoder left input untaken or made no progress: a fault
                              // of this code, never of the data
};

// Decodes the 5 property bytes into State. LzmaResultOk with ProbsBytes (size of the
// probability array in bytes) and DictSize (0 taken as 1), or LzmaResultDataError when
// refused (a state size other than LzmaStateSize, fewer than 5 bytes, a properties byte of
// 225 or more).
int32_t LzmaSetupProps(TLzmaStateRec* State, uint32_t StateSize, const uint8_t* Props, uint32_t PropsSize,
                       uint32_t* ProbsBytes, uint32_t* DictSize);
// Places the probability array and the dictionary (DictSize bytes) and marks the stream as
// not initialised, so the next LzmaDecode starts it.
void LzmaAttachMemory(TLzmaStateRec* State, uint16_t* Probs, uint8_t* Dict);
// Decodes up to OutSize bytes into Out. LzmaResultOk with *Done = OutSize when the request
// is complete, LzmaResultOk with fewer when the end marker came first (then LzmaResultOk
// with 0 bytes for ever); LzmaResultDataError for damaged or exhausted input;
// LzmaResultStalled; otherwise Fetch's non-zero result. Any result other than LzmaResultOk
// comes back from every later call of the stream, with 0 bytes.
int32_t LzmaDecode(TLzmaStateRec* State, TLzmaInputRec* Input, uint8_t* Out, uint32_t OutSize, uint32_t* Done);

// Refills the owner's input buffer; always 0.
int32_t LzmaFetchInput(TLzmaInputRec* Rec, const uint8_t** Data, uint32_t* Size);

// The codes that the decompressor's ECompressDataError shows in its message.
enum TLzmaCorruption : int32_t {
    LzmaNoProperties = 1,        // the input ends before the 5 property bytes
    LzmaBadProperties = 3,       // a properties byte of 225 or more
    LzmaDamagedData = 5,         // damaged data, or input that ends before the stream does
    LzmaEndBeforeCount = 6,      // the end marker came before the bytes asked for (or a
                                 // negative count was asked for)
    LzmaDictionaryTooLarge = 7,  // a dictionary larger than LzmaMaxDictionary
};

[[noreturn]] void RaiseLzmaInternal(const std::string& Text);
// ECompressDataError "lzma: ... (code)".
[[noreturn]] void RaiseLzmaCorrupt(TLzmaCorruption Code);

class TLZMADecompressor : public TCustomDecompressor {
public:
    explicit TLZMADecompressor(TDecompressorInputFunc InputFunc) : TCustomDecompressor(std::move(InputFunc)) {}
    ~TLZMADecompressor() override;

    // Exactly Count bytes or raises: ECompressDataError with a TLzmaCorruption code;
    // ECompressInternalError; EOutOfMemory when the work area cannot be committed.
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
