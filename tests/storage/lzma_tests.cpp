#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "storage/lzma.h"
#include "storage_support.h"

namespace {

// "lzma: 压缩数据已损坏 " (compressed data is damaged), which the code follows in brackets.
const std::string CorruptPrefix = "lzma: \xD1\xB9\xCB\xF5\xCA\xFD\xBE\xDD\xD2\xD1\xCB\xF0\xBB\xB5 ";

std::string CorruptText(int Code)
{
    return CorruptPrefix + "(" + std::to_string(Code) + ")";
}

// Input from memory in deliveries of at most MaxPiece bytes (the 5 property bytes, which the
// decompressor asks for at once, come whole, as a block's reader delivers them). Segments
// end with one 0 result each, so that several streams can follow each other.
struct MemoryInput {
    std::vector<Bytes> Segments;
    size_t Segment = 0, Pos = 0;
    int32_t MaxPiece = 1 << 30;
    int Calls = 0;

    explicit MemoryInput(Bytes Data, int32_t Piece = 1 << 30) : MaxPiece(Piece) { Segments.push_back(std::move(Data)); }
    int32_t operator()(void* Buffer, int32_t Count)
    {
        Calls++;
        if (Segment >= Segments.size())
            return 0;
        const Bytes& s = Segments[Segment];
        size_t piece = Pos < 5 ? std::max<size_t>(MaxPiece, 5 - Pos) : size_t(MaxPiece);
        int32_t n = static_cast<int32_t>(std::min<size_t>({size_t(Count), piece, s.size() - Pos}));
        if (n == 0) {
            Segment++;
            Pos = 0;
            return 0;
        }
        std::memcpy(Buffer, s.data() + Pos, n);
        Pos += n;
        return n;
    }
    TDecompressorInputFunc Func()
    {
        return [this](void* b, int32_t c) { return (*this)(b, c); };
    }
};

// Shows the work area of the decompressor.
class LzmaProbe : public TLZMADecompressor {
public:
    using TLZMADecompressor::TLZMADecompressor;
    uint8_t* Area() const { return static_cast<uint8_t*>(FWorkArea); }
    uint32_t AreaSize() const { return FWorkAreaSize; }
    bool StreamReady() const { return FStreamReady; }
};

template <class F>
void ExpectCorrupt(TLzmaCorruption Code, F&& Action)
{
    try {
        Action();
        ADD_FAILURE() << "no exception, expected code " << Code;
    } catch (const ECompressDataError& e) {
        EXPECT_EQ(e.Message, CorruptText(Code));
    }
}

Bytes WithHeader(uint8_t Props, uint32_t Dict, const Bytes& Data)
{
    Bytes b(5 + Data.size());
    b[0] = Props;
    for (int i = 0; i < 4; i++)
        b[1 + i] = static_cast<uint8_t>(Dict >> (8 * i));
    std::copy(Data.begin(), Data.end(), b.begin() + 5);
    return b;
}

}  // namespace

// Streams of several properties decode to liblzma's input, at once, byte by byte and in
// pieces that cut matches apart, with input arriving in any delivery sizes; the work area
// is the probability array plus the dictionary.
TEST(Lzma, DecodesInAnyPieces)
{
    struct Case {
        const char* name;
        uint32_t area;
    } cases[] = {
        {"mixed", 15980 + 0x200000},             // 0x5D, 2 MiB: 2,113,132 bytes
        {"ring4k", 15980 + 4096},                // the 4 KB dictionary ring wraps
        {"props_36", 28268 + 0x200000},          // lc 0 lp 4 pb 0
        {"props_184", 28268 + 0x200000},         // lc 4 lp 0 pb 4
        {"props_73", 28268 + 0x200000},          // lc 1 lp 3 pb 1
        {"props_0", 5228 + 0x200000},            // lc 0 lp 0 pb 0
        {"run_a_dict0", 15980 + 1},              // dictionary 0 taken as 1
        {"dict_max", 15980 + 0x2000000},         // the largest dictionary accepted
    };
    struct Way {
        int32_t readPiece;   // 0: everything in one read
        int32_t inputPiece;  // largest delivery of the input function
    } ways[] = {{0, 1 << 30}, {1, 1 << 30}, {0, 1}, {3, 7}, {4099, 3}, {65537, 65536}, {273, 1 << 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = ReadVector(std::string(c.name) + ".lzma");
        Bytes expected = ReadVector(std::string(c.name) + ".raw");
        for (const Way& w : ways) {
            if (w.readPiece == 1 && expected.size() > 40000)
                continue;  // byte by byte is shown on the smaller streams
            SCOPED_TRACE(std::to_string(w.readPiece) + "/" + std::to_string(w.inputPiece));
            MemoryInput in(stream, w.inputPiece);
            LzmaProbe d(in.Func());
            Bytes got(expected.size(), 0xCC);
            if (w.readPiece == 0) {
                d.ReadDecompressed(got.data(), static_cast<int32_t>(got.size()));
            } else {
                // Varying piece sizes around the base size.
                size_t done = 0;
                for (int k = 0; done < got.size(); k++) {
                    size_t n = std::min<size_t>(w.readPiece + (w.readPiece > 1 ? k % 5 : 0), got.size() - done);
                    d.ReadDecompressed(got.data() + done, static_cast<int32_t>(n));
                    done += n;
                }
            }
            ASSERT_TRUE(got == expected);
            EXPECT_EQ(d.AreaSize(), c.area);
            // A read of 0 bytes in a started stream consumes nothing.
            int calls = in.Calls;
            d.ReadDecompressed(got.data(), 0);
            EXPECT_EQ(in.Calls, calls);
        }
    }
    EXPECT_EQ(uint32_t(15980 + 0x200000), 2113132u);
}

// Each reason for refusing a stream shows its own number in the message.
TEST(Lzma, CorruptionCodesInTheMessage)
{
    struct {
        TLzmaCorruption code;
        const char* shown;
    } const cases[] = {
        {LzmaNoProperties, "(1)"},
        {LzmaBadProperties, "(3)"},
        {LzmaDamagedData, "(5)"},
        {LzmaEndBeforeCount, "(6)"},
        {LzmaDictionaryTooLarge, "(7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        try {
            RaiseLzmaCorrupt(c.code);
        } catch (const ECompressDataError& e) {
            EXPECT_EQ(e.Message, CorruptPrefix + c.shown);
        }
    }
}

TEST(Lzma, PropertyBytes)
{
    TLzmaStateRec st{};
    uint32_t p = 0, d = 0;
    const uint8_t p224[5] = {224, 0, 0x10, 0, 0};
    ASSERT_EQ(LzmaSetupProps(&st, LzmaStateSize, p224, 5, &p, &d), LzmaResultOk);
    EXPECT_EQ(p, 6295148u);  // lc 8, lp 4, pb 4
    EXPECT_EQ(d, 4096u);
    EXPECT_EQ(st.Dec.prop.lc, 8u);
    EXPECT_EQ(st.Dec.prop.lp, 4u);
    EXPECT_EQ(st.Dec.prop.pb, 4u);
    const uint8_t small[5] = {0x5D, 5, 0, 0, 0};  // small dictionaries stay as they are
    ASSERT_EQ(LzmaSetupProps(&st, LzmaStateSize, small, 5, &p, &d), LzmaResultOk);
    EXPECT_EQ(d, 5u);
    EXPECT_EQ(p, 15980u);
    const uint8_t p225[5] = {225, 0, 0x10, 0, 0};
    EXPECT_EQ(LzmaSetupProps(&st, LzmaStateSize, p225, 5, &p, &d), LzmaResultDataError);
    EXPECT_EQ(LzmaSetupProps(&st, LzmaStateSize, small, 4, &p, &d), LzmaResultDataError);
    EXPECT_EQ(LzmaSetupProps(&st, LzmaStateSize - 1, small, 5, &p, &d), LzmaResultDataError);
    EXPECT_EQ(LzmaSetupProps(&st, LzmaStateSize + 1, small, 5, &p, &d), LzmaResultDataError);

    // 224 works through the decompressor: the area is P + D and the stream starts.
    {
        MemoryInput in(WithHeader(224, 4096, Bytes(64, 0)));
        LzmaProbe dec(in.Func());
        uint8_t b;
        dec.ReadDecompressed(&b, 0);
        EXPECT_EQ(dec.AreaSize(), 6295148u + 4096u);
    }
    // Refusals, with no work area committed.
    struct Refusal {
        const char* what;
        Bytes input;
        TLzmaCorruption code;
    } refusals[] = {
        {"properties byte 225", WithHeader(225, 4096, Bytes(64, 0)), LzmaBadProperties},
        {"dictionary 0x2000001", ReadVector("dict_over.lzma"), LzmaDictionaryTooLarge},
        {"dictionary 0xFFFFFFFF", WithHeader(0x5D, 0xFFFFFFFFu, Bytes(64, 0)), LzmaDictionaryTooLarge},
        {"input of 4 bytes", Bytes{0x5D, 0, 0, 0x20}, LzmaNoProperties},
        {"no input", Bytes(), LzmaNoProperties},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        for (int32_t count : {0, 10}) {
            MemoryInput in(r.input);
            LzmaProbe dec(in.Func());
            Bytes out(16);
            ExpectCorrupt(r.code, [&] { dec.ReadDecompressed(out.data(), count); });
            EXPECT_EQ(dec.AreaSize(), 0u);
            EXPECT_EQ(dec.Area(), nullptr);
            EXPECT_FALSE(dec.StreamReady());
        }
    }
    // Input ending right after the property bytes: the range decoder gets nothing.
    for (int32_t count : {0, 1}) {
        MemoryInput in(WithHeader(0x5D, 4096, Bytes()));
        LzmaProbe dec(in.Func());
        uint8_t b;
        ExpectCorrupt(LzmaDamagedData, [&] { dec.ReadDecompressed(&b, count); });
    }
}

// Reading past the end marker writes what there is and then fails as an end before the
// count, for every later read with a count; a read of 0 still passes.
TEST(Lzma, EndMarkerBeforeCount)
{
    Bytes stream = ReadVector("ring4k.lzma");
    Bytes expected = ReadVector("ring4k.raw");
    MemoryInput in(stream);
    LzmaProbe d(in.Func());
    Bytes got(expected.size() + 100, 0xCC);
    d.ReadDecompressed(got.data(), 10);
    ExpectCorrupt(LzmaEndBeforeCount,
                  [&] { d.ReadDecompressed(got.data() + 10, static_cast<int32_t>(got.size() - 10)); });
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
    EXPECT_EQ(got[expected.size()], 0xCC);  // nothing beyond the content
    int calls = in.Calls;
    ExpectCorrupt(LzmaEndBeforeCount, [&] { d.ReadDecompressed(got.data(), 1); });
    d.ReadDecompressed(got.data(), 0);
    EXPECT_EQ(in.Calls, calls);
    // A negative count cannot be delivered: nothing is written.
    got[0] = 0x11;
    ExpectCorrupt(LzmaEndBeforeCount, [&] { d.ReadDecompressed(got.data(), -1); });
    EXPECT_EQ(got[0], 0x11);
}

// A stream cut anywhere, through the decompressor: input that runs out is damaged data,
// whatever the cut and the delivery sizes, and the input function is not asked again once it
// has said 0.
TEST(Lzma, TruncatedStreams)
{
    Bytes stream = ReadVector("ring4k.lzma");
    Bytes expected = ReadVector("ring4k.raw");
    std::vector<size_t> cuts = {0, 1, 4, 5, 6, 9, 10, 11, 100, 4096, 10000, 20000};
    for (size_t k = 1; k <= 24; k++)
        cuts.push_back(stream.size() - k);
    for (size_t cut : cuts) {
        for (int32_t piece : {1 << 30, 1, 5}) {
            SCOPED_TRACE(std::to_string(cut) + "/" + std::to_string(piece));
            MemoryInput in(Bytes(stream.begin(), stream.begin() + cut), piece);
            LzmaProbe d(in.Func());
            Bytes got(expected.size());
            try {
                d.ReadDecompressed(got.data(), static_cast<int32_t>(got.size()));
                // Only the end marker's last bytes may be missing for the content to come out.
                EXPECT_GE(cut, stream.size() - 12);
                EXPECT_TRUE(got == expected);
            } catch (const ECompressDataError& e) {
                EXPECT_EQ(e.Message, CorruptText(cut < LzmaPropsSize ? LzmaNoProperties : LzmaDamagedData));
                // A started stream that has failed stays failed, and the input function,
                // having said 0, is not asked again.
                if (cut >= 5) {
                    int calls = in.Calls;
                    uint8_t b;
                    ExpectCorrupt(LzmaDamagedData, [&] { d.ReadDecompressed(&b, 1); });
                    EXPECT_EQ(in.Calls, calls);
                }
            }
        }
    }
}

// Damaged data and damaged dictionary distances end in ECompressDataError or in output of
// the asked length; nothing else, no hang, no crash.
TEST(Lzma, DamagedStreams)
{
    // A match further back than a 1-byte dictionary reaches.
    {
        MemoryInput in(ReadVector("abab_dict0.lzma"));
        LzmaProbe d(in.Func());
        Bytes got(4000);
        ExpectCorrupt(LzmaDamagedData, [&] { d.ReadDecompressed(got.data(), 4000); });
    }
    // A match as the very first symbol reaches before the start of the stream.
    {
        Bytes rc = {0x00};
        rc.resize(64, 0xFF);
        MemoryInput in(WithHeader(0x5D, 4096, rc));
        LzmaProbe d(in.Func());
        Bytes got(100);
        ExpectCorrupt(LzmaDamagedData, [&] { d.ReadDecompressed(got.data(), 100); });
    }
    // The range decoder's first byte must be 0.
    {
        MemoryInput in(WithHeader(0x5D, 4096, Bytes(64, 1)));
        LzmaProbe d(in.Func());
        uint8_t b;
        ExpectCorrupt(LzmaDamagedData, [&] { d.ReadDecompressed(&b, 1); });
    }
    // Bit flips all over a real stream.
    Bytes stream = ReadVector("ring4k.lzma");
    Bytes expected = ReadVector("ring4k.raw");
    std::mt19937 rng(99);
    int errors = 0;
    for (int round = 0; round < 300; round++) {
        Bytes bad = stream;
        size_t at = 5 + rng() % (bad.size() - 5);
        bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        SCOPED_TRACE(at);
        MemoryInput in(bad, round % 2 ? 1 << 30 : 13);
        LzmaProbe d(in.Func());
        Bytes got(expected.size() + 1);
        got.back() = 0x77;
        try {
            d.ReadDecompressed(got.data(), static_cast<int32_t>(expected.size()));
        } catch (const ECompressDataError& e) {
            errors++;
            EXPECT_EQ(e.Message.substr(0, 6), "lzma: ");
        }
        EXPECT_EQ(got.back(), 0x77);
    }
    EXPECT_GT(errors, 0);
}

// A second stream after RestartStream: same properties in the same area used again without
// clearing; another size in a fresh area.
TEST(Lzma, RestartReusesOrReplacesTheWorkArea)
{
    MemoryInput in(ReadVector("mixed.lzma"));
    in.Segments.push_back(ReadVector("second_same.lzma"));
    in.Segments.push_back(ReadVector("second_other.lzma"));
    Bytes first = ReadVector("mixed.raw"), same = ReadVector("second_same.raw"), other = ReadVector("second_other.raw");
    LzmaProbe d(in.Func());

    Bytes got(first.size());
    d.ReadDecompressed(got.data(), 1000);  // the rest of the first stream stays unread
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + 1000, first.begin()));
    uint8_t* area = d.Area();
    uint32_t size = d.AreaSize();
    // Garbage everywhere in the old area: probabilities and dictionary.
    std::memset(area, 0xA5, size);

    in.Segment = 1;
    in.Pos = 0;
    d.RestartStream();
    got.assign(same.size(), 0);
    d.ReadDecompressed(got.data(), static_cast<int32_t>(got.size()));
    EXPECT_TRUE(got == same);
    EXPECT_EQ(d.Area(), area);
    EXPECT_EQ(d.AreaSize(), size);
    // The dictionary tail that this stream never wrote still holds the garbage: not a new area.
    EXPECT_EQ(area[size - 1], 0xA5);
    std::memset(area, 0xA5, size);

    in.Segment = 2;
    in.Pos = 0;
    d.RestartStream();
    got.assign(other.size(), 0);
    d.ReadDecompressed(got.data(), static_cast<int32_t>(got.size()));
    EXPECT_TRUE(got == other);
    EXPECT_EQ(d.AreaSize(), 15980u + 0x10000u);
    // A freshly committed area: the unwritten dictionary end is zero, not the old garbage.
    EXPECT_EQ(d.Area()[d.AreaSize() - 1], 0);
    MEMORY_BASIC_INFORMATION mbi;
    if (d.Area() != area) {
        ASSERT_NE(VirtualQuery(area, &mbi, sizeof(mbi)), 0u);
        EXPECT_EQ(mbi.State, (DWORD)MEM_FREE);
    }
}

namespace {

// Input for LzmaDecode called directly: every delivery ends right before a no-access page,
// so reading one byte past it faults.
struct GuardedInput {
    TLzmaInputRec Rec;  // first: the routine hands its own address back to Fetch
    std::vector<Bytes> Deliveries;
    size_t Next = 0;
    int Calls = 0;
    int32_t Result = 0;        // once non-zero, what Fetch returns instead of a delivery
    size_t ResultAfter = 0;    // ... after this many deliveries
    uint8_t* Guard = nullptr;
    uint8_t* Region = nullptr;

    GuardedInput()
    {
        Rec.Fetch = &GuardedInput::Fetch;
        Rec.Owner = nullptr;
        Region = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x11000, MEM_COMMIT, PAGE_READWRITE));
        Guard = Region + 0x10000;
        DWORD old;
        VirtualProtect(Guard, 0x1000, PAGE_NOACCESS, &old);
    }
    ~GuardedInput() { VirtualFree(Region, 0, MEM_RELEASE); }

    static int32_t Fetch(TLzmaInputRec* Rec, const uint8_t** Data, uint32_t* Size)
    {
        GuardedInput* g = reinterpret_cast<GuardedInput*>(Rec);
        g->Calls++;
        *Data = g->Guard;
        *Size = 0;
        if (g->Result != 0 && g->Next >= g->ResultAfter)
            return g->Result;
        if (g->Next < g->Deliveries.size()) {
            const Bytes& b = g->Deliveries[g->Next++];
            // Stale bytes of the previous delivery are overwritten with garbage first.
            std::memset(g->Region, 0xFF, 0x10000);
            std::memcpy(g->Guard - b.size(), b.data(), b.size());
            *Data = g->Guard - b.size();
            *Size = static_cast<uint32_t>(b.size());
        }
        return 0;
    }

    // Data in deliveries whose sizes Piece gives by their number (the last one may be shorter).
    template <class F>
    void Deliver(const Bytes& Data, F Piece)
    {
        for (size_t i = 0, k = 0; i < Data.size(); k++) {
            size_t n = std::min(Data.size() - i, Piece(k));
            Deliveries.emplace_back(Data.begin() + i, Data.begin() + i + n);
            i += n;
        }
    }
};

// A state with its work area, its guarded input, and an output buffer that ends at a
// no-access page.
struct DirectDecoder {
    TLzmaStateRec State;
    Bytes Area;
    GuardedInput In;
    uint8_t* OutRegion;

    explicit DirectDecoder(const Bytes& Props, uint8_t Fill = 0x5A)
    {
        std::memset(&State, 0, sizeof(State));
        uint32_t p = 0, d = 0;
        EXPECT_EQ(LzmaSetupProps(&State, LzmaStateSize, Props.data(), 5, &p, &d), LzmaResultOk);
        Area.assign(p + d, Fill);  // never cleared: the routine initialises what it needs
        LzmaAttachMemory(&State, reinterpret_cast<uint16_t*>(Area.data()), Area.data() + p);
        OutRegion = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x41000, MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(OutRegion + 0x40000, 0x1000, PAGE_NOACCESS, &old);
    }
    ~DirectDecoder() { VirtualFree(OutRegion, 0, MEM_RELEASE); }
    // Decodes N bytes into the end of the output region.
    int32_t Decode(uint32_t N, uint32_t* Done, Bytes* Out = nullptr)
    {
        uint8_t* out = OutRegion + 0x40000 - N;
        int32_t r = LzmaDecode(&State, &In.Rec, out, N, Done);
        if (Out)
            Out->insert(Out->end(), out, out + *Done);
        return r;
    }
};

// Deliveries of 1 to 9 bytes in turn.
size_t SmallPieces(size_t k)
{
    return k % 9 + 1;
}

}  // namespace

// What the decompressor relies on, shown on LzmaDecode itself with one stream: its property
// bytes, its range-coded data and its content.
class LzmaDecodeRoutine : public testing::Test {
protected:
    const Bytes Stream = ReadVector("ring4k.lzma");
    const Bytes Expected = ReadVector("ring4k.raw");
    const Bytes Props{Stream.begin(), Stream.begin() + LzmaPropsSize};
    const Bytes Data{Stream.begin() + LzmaPropsSize, Stream.end()};
    const uint32_t Size = static_cast<uint32_t>(Expected.size());

    // "" when Got is the content, else where it first differs.
    std::string ContentDifference(const Bytes& Got) const
    {
        auto at = std::mismatch(Got.begin(), Got.end(), Expected.begin(), Expected.end());
        if (at.first == Got.end() && at.second == Expected.end())
            return "";
        return std::to_string(Got.size()) + " bytes of " + std::to_string(Size) + ", the first difference at byte " +
               std::to_string(at.first - Got.begin());
    }
    // Decodes the whole content in one request, which must be complete and right.
    void ExpectWholeContent(DirectDecoder& Decoder) const
    {
        Bytes got;
        uint32_t done = 0;
        ASSERT_EQ(Decoder.Decode(Size, &done, &got), LzmaResultOk);
        EXPECT_EQ(done, Size);
        EXPECT_EQ(ContentDifference(got), "");
    }
};

// The routine sets up its model itself: a work area holding anything decodes the same.
TEST_F(LzmaDecodeRoutine, SetsUpItsModelOverAnyWorkArea)
{
    for (uint8_t fill : {0x00, 0x5A, 0xFF}) {
        SCOPED_TRACE(testing::Message() << "work area filled with " << int(fill));
        DirectDecoder dd(Props, fill);
        EXPECT_EQ(dd.State.RemainLen, -2);
        dd.In.Deliveries.push_back(Data);
        ExpectWholeContent(dd);
    }
}

// Input comes only through the fetch function: the routine reads nothing past a delivery
// (each ends at a no-access page) and nothing of an earlier one (overwritten with garbage),
// whatever the delivery sizes.
TEST_F(LzmaDecodeRoutine, TakesInputOnlyThroughTheFetchFunction)
{
    struct {
        const char* name;
        size_t (*piece)(size_t);
    } const cases[] = {
        {"one byte each", [](size_t) -> size_t { return 1; }},
        {"1 to 9 bytes in turn", SmallPieces},
        {"all in one", [](size_t) -> size_t { return 0x10000; }},
    };
    ASSERT_LE(Data.size(), 0x10000u) << "the data does not fit one guarded delivery";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirectDecoder dd(Props);
        dd.In.Deliver(Data, c.piece);
        ExpectWholeContent(dd);
    }
}

// Every request is complete: LzmaResultOk with all the bytes asked for, whatever the request
// sizes (each request's output ends at a no-access page); a request of nothing starts the
// stream without giving a byte.
TEST_F(LzmaDecodeRoutine, CompletesEveryRequest)
{
    struct {
        const char* name;
        uint32_t (*request)(uint32_t k, uint32_t size);
    } const cases[] = {
        {"the whole content", [](uint32_t, uint32_t size) { return size; }},
        {"nothing first, then 1 to 5000 bytes", [](uint32_t k, uint32_t) { return k == 0 ? 0 : k * 37 % 5000 + 1; }},
        {"one byte each", [](uint32_t, uint32_t) -> uint32_t { return 1; }},
        {"nothing between pieces of 1 to 9 bytes", [](uint32_t k, uint32_t) { return k % 2 ? 0 : k % 9 + 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirectDecoder dd(Props);
        dd.In.Deliver(Data, SmallPieces);
        Bytes got;
        for (uint32_t k = 0; got.size() < Size; k++) {
            uint32_t n = std::min(c.request(k, Size), Size - static_cast<uint32_t>(got.size()));
            uint32_t done = 12345;
            ASSERT_EQ(dd.Decode(n, &done, &got), LzmaResultOk) << "request " << k << " of " << n << " bytes";
            ASSERT_EQ(done, n) << "request " << k;
            ASSERT_EQ(dd.State.RemainLen, 0) << "request " << k << ": the stream is not under way";
        }
        EXPECT_EQ(ContentDifference(got), "");
    }
}

// The end marker: the request that meets it gets LzmaResultOk with fewer bytes, and every
// later one LzmaResultOk with none, without a fetch.
TEST_F(LzmaDecodeRoutine, StopsAtTheEndMarkerForGood)
{
    struct {
        const char* name;
        uint32_t first;  // the first request; the second asks for 100 bytes
        uint32_t lastDone;
    } const cases[] = {
        {"one request past the content", Size + 100, Size},
        {"the content, then a request past it", Size, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirectDecoder dd(Props);
        dd.In.Deliver(Data, SmallPieces);
        Bytes got;
        uint32_t done = 99;
        ASSERT_EQ(dd.Decode(c.first, &done, &got), LzmaResultOk);
        if (c.first <= Size) {
            done = 99;
            EXPECT_EQ(dd.Decode(100, &done, &got), LzmaResultOk);
        }
        EXPECT_EQ(done, c.lastDone) << "bytes of the request that met the end marker";
        EXPECT_EQ(ContentDifference(got), "");
        EXPECT_EQ(dd.State.RemainLen, -1) << "the end marker is not known";
        int calls = dd.In.Calls;
        for (uint32_t n : {1u, 0u, 5000u}) {
            SCOPED_TRACE(n);
            done = 99;
            EXPECT_EQ(dd.Decode(n, &done), LzmaResultOk);
            EXPECT_EQ(done, 0u);
        }
        EXPECT_EQ(dd.In.Calls, calls) << "fetched after the end marker";
    }
}

// A stream cut anywhere is LzmaResultDataError, without reading past the last delivery; the
// stream stays failed, and the fetch function is not asked again.
TEST_F(LzmaDecodeRoutine, FailsForGoodOnAStreamCutAnywhere)
{
    for (size_t cut : {size_t(0), size_t(3), size_t(5), size_t(6), size_t(50), Data.size() / 2, Data.size() - 20}) {
        SCOPED_TRACE(testing::Message() << "cut after " << cut << " bytes");
        DirectDecoder dd(Props);
        dd.In.Deliveries.emplace_back(Data.begin(), Data.begin() + cut);
        uint32_t done = 0;
        EXPECT_EQ(dd.Decode(Size, &done), LzmaResultDataError);
        EXPECT_LT(done, Size);
        int calls = dd.In.Calls;
        EXPECT_EQ(dd.Decode(10, &done), LzmaResultDataError);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(dd.In.Calls, calls) << "fetched again after the input ended";
    }
}

// A failure of the fetch function is the routine's result at once, wherever it comes, and
// the result of every later call, without a fetch.
TEST_F(LzmaDecodeRoutine, ReturnsAFailureOfTheFetchFunctionAtOnce)
{
    for (size_t after : {size_t(0), size_t(1), size_t(100)}) {
        SCOPED_TRACE(testing::Message() << "failure after " << after << " deliveries");
        DirectDecoder dd(Props);
        dd.In.Deliver(Data, SmallPieces);
        dd.In.Result = 9;
        dd.In.ResultAfter = after;
        uint32_t done = 0;
        EXPECT_EQ(dd.Decode(Size, &done), 9);
        EXPECT_EQ(dd.In.Calls, static_cast<int>(after) + 1) << "fetches up to the failure";
        EXPECT_LT(done, Size);
        EXPECT_EQ(dd.Decode(10, &done), 9);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(dd.In.Calls, static_cast<int>(after) + 1) << "fetched again after the failure";
    }
}
