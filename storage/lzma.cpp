#include "storage/lzma.h"

#include <windows.h>
#include <cstring>

#include "common/numtext.h"

// The decoder's probability array: 1846 fixed counters and 768 per literal context.
static uint32_t ProbsCount(uint32_t lc, uint32_t lp)
{
    return 1846 + (768u << (lc + lp));
}

int32_t LzmaSetupProps(TLzmaStateRec* State, uint32_t StateSize, const uint8_t* Props, uint32_t PropsSize,
                       uint32_t* ProbsBytes, uint32_t* DictSize)
{
    if (StateSize != LzmaStateSize)
        return LzmaResultDataError;
    if (PropsSize < LzmaPropsSize)
        return LzmaResultDataError;
    uint32_t d = Props[0];
    if (d >= 9 * 5 * 5)
        return LzmaResultDataError;
    State->Dec.prop.lc = d % 9;
    State->Dec.prop.lp = (d / 9) % 5;
    State->Dec.prop.pb = d / 45;
    uint32_t dictSize = static_cast<uint32_t>(Props[1]) | static_cast<uint32_t>(Props[2]) << 8 |
                        static_cast<uint32_t>(Props[3]) << 16 | static_cast<uint32_t>(Props[4]) << 24;
    if (dictSize == 0)
        dictSize = 1;
    State->Dec.prop.dicSize = dictSize;
    *ProbsBytes = ProbsCount(State->Dec.prop.lc, State->Dec.prop.lp) * 2;
    *DictSize = dictSize;
    return LzmaResultOk;
}

void LzmaAttachMemory(TLzmaStateRec* State, uint16_t* Probs, uint8_t* Dict)
{
    State->Dec.probs = Probs;
    State->Dec.numProbs = ProbsCount(State->Dec.prop.lc, State->Dec.prop.lp);
    State->Dec.dic = Dict;
    // The ring is exactly the dictionary size: no match may reach further back, so the
    // decoder never reads a byte this stream has not written.
    State->Dec.dicBufSize = State->Dec.prop.dicSize;
    State->RemainLen = -2;
}

static const uint8_t NoInput[1] = {0};

// Marks the stream as dead: every later call gives the same result.
static int32_t Fail(TLzmaStateRec* State, int32_t Result)
{
    State->Result = Result;
    return Result;
}

int32_t LzmaDecode(TLzmaStateRec* State, TLzmaInputRec* Input, uint8_t* Out, uint32_t OutSize, uint32_t* Done)
{
    *Done = 0;
    if (State->Result != LzmaResultOk)
        return State->Result;
    if (State->RemainLen == -1)
        return LzmaResultOk;
    CLzmaDec& dec = State->Dec;
    if (State->RemainLen == -2) {
        // The model is set up in the probability array and the range decoder takes its 5
        // bytes before the first symbol.
        LzmaDec_Init(&dec);
        State->InPos = NoInput;
        State->InLimit = NoInput;
        State->RemainLen = 0;
    }
    for (;;) {
        if (dec.dicPos == dec.dicBufSize)
            dec.dicPos = 0;
        SizeT start = dec.dicPos;
        SizeT want = OutSize - *Done;
        SizeT room = dec.dicBufSize - start;
        SizeT inLen = static_cast<SizeT>(State->InLimit - State->InPos);
        ELzmaStatus status;
        SRes res = LzmaDec_DecodeToDic(&dec, start + (want < room ? want : room), State->InPos, &inLen,
                                       LZMA_FINISH_ANY, &status);
        State->InPos += inLen;
        SizeT got = dec.dicPos - start;
        if (got != 0)  // Out may be null when nothing is asked for
            std::memcpy(Out + *Done, dec.dic + start, got);
        *Done += static_cast<uint32_t>(got);
        if (res != SZ_OK)
            return Fail(State, LzmaResultDataError);
        if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
            State->RemainLen = -1;
            return LzmaResultOk;
        }
        if (status == LZMA_STATUS_NEEDS_MORE_INPUT) {
            // The decoder keeps partial input in its own state and asks for more only once
            // it has taken every byte of the last delivery.
            if (State->InPos != State->InLimit)
                return Fail(State, LzmaResultStalled);
            const uint8_t* data = nullptr;
            uint32_t size = 0;
            int32_t fetched = Input->Fetch(Input, &data, &size);
            if (fetched != LzmaResultOk)
                return Fail(State, fetched);
            if (size == 0)
                return Fail(State, LzmaResultDataError);  // the stream ends before its data does
            State->InPos = data;
            State->InLimit = data + size;
            continue;
        }
        if (*Done == OutSize)
            return LzmaResultOk;
        // The output reached the end of the dictionary ring: wrap and go on.
        if (got == 0)
            return Fail(State, LzmaResultStalled);  // no progress: never loop without end
    }
}

int32_t LzmaFetchInput(TLzmaInputRec* Rec, const uint8_t** Data, uint32_t* Size)
{
    Rec->Owner->RefillInput(Data, Size);
    return LzmaResultOk;
}

void RaiseLzmaInternal(const std::string& Text)
{
    throw ECompressInternalError("lzma: " + Text);
}

void RaiseLzmaCorrupt(TLzmaCorruption Code)
{
    // "lzma: 压缩数据已损坏 (%d)" (compressed data is damaged)
    throw ECompressDataError("lzma: \xD1\xB9\xCB\xF5\xCA\xFD\xBE\xDD\xD2\xD1\xCB\xF0\xBB\xB5 (" +
                             DecimalText(Code) + ")");
}

TLZMADecompressor::~TLZMADecompressor()
{
    ReleaseWorkArea();
}

void TLZMADecompressor::StartStream()
{
    uint8_t props[LzmaPropsSize];
    if (FInputFunc(props, LzmaPropsSize) != static_cast<int32_t>(LzmaPropsSize))
        RaiseLzmaCorrupt(LzmaNoProperties);
    std::memset(&FLzmaState, 0, sizeof(FLzmaState));
    uint32_t probsBytes, dictSize;
    if (LzmaSetupProps(&FLzmaState, sizeof(FLzmaState), props, LzmaPropsSize, &probsBytes, &dictSize) != LzmaResultOk)
        RaiseLzmaCorrupt(LzmaBadProperties);
    if (dictSize > LzmaMaxDictionary)
        RaiseLzmaCorrupt(LzmaDictionaryTooLarge);
    uint32_t needed = probsBytes + dictSize;
    if (needed != FWorkAreaSize) {
        ReleaseWorkArea();
        FWorkArea = VirtualAlloc(nullptr, needed, MEM_COMMIT, PAGE_READWRITE);
        if (FWorkArea == nullptr)
            throw EOutOfMemory();
        FWorkAreaSize = needed;
    }
    // The area is used again as it is: the decoder initialises the probabilities and reads
    // only dictionary bytes of the current stream.
    LzmaAttachMemory(&FLzmaState, static_cast<uint16_t*>(FWorkArea), static_cast<uint8_t*>(FWorkArea) + probsBytes);
    FStreamReady = true;
}

void TLZMADecompressor::RefillInput(const uint8_t** Data, uint32_t* Size)
{
    *Data = FInputBuffer;
    *Size = 0;
    if (FInputEnded)
        return;
    int32_t n = FInputFunc(FInputBuffer, LzmaInputBufferSize);
    // An input function can only deliver into the buffer it was given.
    *Size = n > 0 ? (static_cast<uint32_t>(n) < LzmaInputBufferSize ? static_cast<uint32_t>(n) : LzmaInputBufferSize) : 0;
    if (*Size == 0)
        FInputEnded = true;
}

void TLZMADecompressor::ReadDecompressed(void* Buffer, int32_t Count)
{
    if (Count < 0)
        RaiseLzmaCorrupt(LzmaEndBeforeCount);
    if (!FStreamReady)
        StartStream();
    TLzmaInputRec rec{LzmaFetchInput, this};
    uint32_t done = 0;
    int32_t r = LzmaDecode(&FLzmaState, &rec, static_cast<uint8_t*>(Buffer), static_cast<uint32_t>(Count), &done);
    if (r == LzmaResultDataError)
        RaiseLzmaCorrupt(LzmaDamagedData);
    if (r != LzmaResultOk) {
        // "LzmaDecode 失败 (%d)" (LzmaDecode failed)
        RaiseLzmaInternal("LzmaDecode \xCA\xA7\xB0\xDC (" + DecimalText(r) + ")");
    }
    if (done != static_cast<uint32_t>(Count))
        RaiseLzmaCorrupt(LzmaEndBeforeCount);
}

void TLZMADecompressor::RestartStream()
{
    FStreamReady = false;
    FInputEnded = false;
}

void TLZMADecompressor::ReleaseWorkArea()
{
    FWorkAreaSize = 0;
    if (FWorkArea != nullptr) {
        VirtualFree(FWorkArea, 0, MEM_RELEASE);
        FWorkArea = nullptr;
    }
}

std::unique_ptr<TCustomDecompressor> CreateLZMADecompressor(TDecompressorInputFunc InputFunc)
{
    return std::unique_ptr<TCustomDecompressor>(new TLZMADecompressor(std::move(InputFunc)));
}
