// Fuzzes FrameReader, the add-on link's frame reassembly.
//
// One input drives two streams through two readers:
//  1. The input's bytes themselves, cut into reads at input-chosen points. Every delivered frame
//     must be what a small model of the documented behaviour expects (so nothing is delivered
//     twice, skipped or cut wrongly), its payload at most 32762 bytes and followed by a zero, and
//     the reader's heap use must stay bounded by one frame, however long the stream.
//  2. A stream made only of valid frames, whose payloads come from the input's bytes with the
//     zero bytes taken out, also cut at input-chosen points: every frame must arrive exactly
//     once, byte for byte, in order, and nothing may be left pending at the end.
// A violation aborts, which libFuzzer reports as a crash with the input saved.

#include "gamedata/FrameReader.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int MaxPayload = 32762;
// One frame buffer (32767 bytes plus a zero) and QByteArray's header, with room to spare; a
// reader that keeps more than this has started to hold on to the stream itself.
constexpr long MaxReaderHeap = 40 * 1024;

[[noreturn]] void fail(const char* what, long a = 0, long b = 0)
{
    fprintf(stderr, "fuzz_frames: invariant violated: %s (%ld, %ld)\n", what, a, b);
    abort();
}

struct Frame {
    size_t offset;
    size_t size;
};

// Frames as they arrive, copied into storage reserved up front so that the callback allocates
// nothing and the heap measured around feed() is the reader's own.
struct Delivered {
    std::string bytes;
    std::vector<Frame> frames;

    void reserve(size_t totalBytes)
    {
        bytes.reserve(totalBytes + 1);
        frames.reserve(totalBytes / FrameReader::HeaderSize + 1);
    }

    void add(const char* payload, int size)
    {
        if (size < 0 || size > MaxPayload)
            fail("payload size out of range", size, MaxPayload);
        if (payload[size] != 0)
            fail("payload not followed by a zero byte", size);
        if (frames.size() == frames.capacity() || bytes.size() + size > bytes.capacity())
            fail("more payload bytes delivered than the stream holds", long(bytes.size()) + size,
                 long(bytes.capacity()));
        frames.push_back({bytes.size(), size_t(size)});
        bytes.append(payload, size_t(size));
    }
};

// The reader's documented behaviour, written independently: a header is gathered across reads;
// a bad one (wrong magic, length below 4 or negative) drops the rest of the read that completed
// it, except that a bad header begun in an earlier read drops only those earlier bytes and the
// read is looked at again from its start; a frame delivers its payload (length - 5 bytes, none
// for lengths 4 and 5).
class ModelReader {
public:
    void feed(const unsigned char* data, size_t length)
    {
        size_t i = 0;
        bool headerBegunEarlier = !frame.empty() && frame.size() < 4;
        while (i < length) {
            if (frame.size() < 4) {
                frame.push_back(char(data[i++]));
                if (frame.size() < 4)
                    continue;
                const auto b = [this](int k) { return unsigned(static_cast<unsigned char>(frame[k])); };
                const int16_t announced = int16_t(uint16_t(b(2) | (b(3) << 8)));
                const bool earlier = headerBegunEarlier;
                headerBegunEarlier = false;
                if (b(0) != 0xAA || b(1) != 0xAA || announced < 4) {
                    frame.clear();
                    if (!earlier)
                        return;
                    i = 0;
                    continue;
                }
                total = announced;
            } else {
                frame.push_back(char(data[i++]));
            }
            if (frame.size() >= 4 && int(frame.size()) == total) {
                const int payloadSize = total > 5 ? total - 5 : 0;
                expected.push_back({expectedBytes.size(), size_t(payloadSize)});
                expectedBytes.append(frame, 4, size_t(payloadSize));
                frame.clear();
                total = 0;
            }
        }
    }

    std::vector<Frame> expected;
    std::string expectedBytes;

private:
    std::string frame;
    int total = 0;
};

// Cut lengths from a seed, so that the input decides where reads end without spending its bytes.
class Cutter {
public:
    explicit Cutter(uint64_t seed) : state(seed | 1) {}

    size_t next(size_t left)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        size_t cut;
        switch (state % 4) {
        case 0: cut = 1 + (state >> 8) % 4; break;      // inside a header
        case 1: cut = 1 + (state >> 8) % 64; break;
        case 2: cut = 1 + (state >> 8) % 4096; break;
        default: cut = 1 + (state >> 8) % 70000; break; // several frames at once
        }
        return cut < left ? cut : left;
    }

    uint64_t raw()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }

private:
    uint64_t state;
};

long heapNow()
{
    return long(__sanitizer_get_current_allocated_bytes());
}

template <typename Check>
void feedInCuts(FrameReader& reader, const std::string& stream, Cutter& cutter, Delivered& out, Check&& afterRead)
{
    long readerHeap = 0;
    size_t at = 0;
    while (at < stream.size()) {
        const size_t cut = cutter.next(stream.size() - at);
        const long before = heapNow();
        reader.feed(stream.data() + at, int(cut), [&out](const char* payload, int size) { out.add(payload, size); });
        readerHeap += heapNow() - before;
        if (readerHeap > MaxReaderHeap)
            fail("reader heap above one frame", readerHeap, MaxReaderHeap);
        afterRead(at, cut);
        at += cut;
    }
}

void arbitraryStream(const std::string& stream, uint64_t seed)
{
    FrameReader reader;
    ModelReader model;
    Delivered out;
    out.reserve(stream.size());
    Cutter cutter(seed);
    feedInCuts(reader, stream, cutter, out, [&](size_t at, size_t cut) {
        model.feed(reinterpret_cast<const unsigned char*>(stream.data()) + at, cut);
        if (out.frames.size() != model.expected.size())
            fail("frame count differs from the documented behaviour", long(out.frames.size()),
                 long(model.expected.size()));
    });
    if (out.bytes != model.expectedBytes)
        fail("payload bytes differ from the documented behaviour");
    for (size_t k = 0; k < out.frames.size(); ++k) {
        if (out.frames[k].size != model.expected[k].size)
            fail("payload size differs from the documented behaviour", long(out.frames[k].size),
                 long(model.expected[k].size));
    }
}

void validStream(const std::string& source, uint64_t seed)
{
    std::string pool;
    for (char c : source) {
        if (c != 0)
            pool.push_back(c);
    }
    if (pool.empty())
        pool = "{}";

    // Payload sizes from the seed: mostly small, sometimes the largest frame, sometimes none.
    Cutter sizes(seed * 0x9E3779B97F4A7C15ull + 1);
    std::vector<std::string> payloads;
    size_t total = 0, cursor = 0;
    const size_t count = 1 + sizes.raw() % 24;
    for (size_t k = 0; k < count && total < (1u << 20); ++k) {
        const uint64_t r = sizes.raw();
        size_t size;
        switch (r % 8) {
        case 0: size = 0; break;
        case 1: size = MaxPayload; break;
        case 2: size = MaxPayload - (r >> 8) % 8; break;
        case 3: size = (r >> 8) % (MaxPayload + 1); break;
        default: size = (r >> 8) % 300; break;
        }
        std::string payload;
        payload.reserve(size);
        for (size_t b = 0; b < size; ++b)
            payload.push_back(pool[cursor++ % pool.size()]);
        total += size;
        payloads.push_back(std::move(payload));
    }

    std::string stream;
    for (const std::string& payload : payloads) {
        const size_t frameLength = payload.size() + 5;
        stream.push_back(char(0xAA));
        stream.push_back(char(0xAA));
        stream.push_back(char(frameLength & 0xFF));
        stream.push_back(char(frameLength >> 8));
        stream += payload;
        stream.push_back(0);
    }

    FrameReader reader;
    Delivered out;
    out.reserve(stream.size());
    Cutter cutter(seed);
    feedInCuts(reader, stream, cutter, out, [](size_t, size_t) {});

    if (out.frames.size() != payloads.size())
        fail("valid frames lost or duplicated", long(out.frames.size()), long(payloads.size()));
    for (size_t k = 0; k < payloads.size(); ++k) {
        const Frame& frame = out.frames[k];
        if (frame.size != payloads[k].size() || out.bytes.compare(frame.offset, frame.size, payloads[k]) != 0)
            fail("valid frame delivered with other bytes or out of order", long(k), long(frame.size));
    }
    if (reader.pending())
        fail("reader still pending after the last complete frame");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const uint64_t seed = provider.ConsumeIntegral<uint64_t>();
    const std::string rest = provider.ConsumeRemainingBytesAsString();
    arbitraryStream(rest, seed);
    validStream(rest, seed);
    return 0;
}
