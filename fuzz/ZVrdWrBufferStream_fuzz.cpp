// Drives a ZVrdWrBufferStream with a sequence of transfers, skips, rewinds,
// aligns and resets decoded from the input, over a primary buffer and an optional
// leading segment of any length (0 included), and checks every result, value,
// position and byte against a bit-by-bit model of the stream's rules.
#include <fuzzer/FuzzedDataProvider.h>
#include <zvstream.h>

#include "exact_copy.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One step per bit, exactly as the rules read; positions wrap modulo 2^64.
class BitModel {
public:
    BitModel(const std::vector<uint8_t>& primary, const std::vector<uint8_t>* leading)
        : m_primary(primary)
    {
        if (leading != nullptr) {
            m_leading = *leading;
            m_hasLeading = true;
            m_leadingBit = 7;
        }
    }

    bool leadingActive() const { return m_hasLeading && m_leadingByte < m_leading.size(); }

    uint8_t get(uint8_t n, int64_t* value, bool move) { return transfer(n, value, 0, move, false); }
    uint8_t set(uint8_t n, int64_t value) { return transfer(n, nullptr, value, true, true); }

    void skip(uint32_t n)
    {
        if (leadingActive()) {
            const uint64_t left = leadingBitsLeft();
            if (n <= left) {
                forward(&m_leadingByte, &m_leadingBit, n);
                return;
            }
            m_leadingByte = m_leading.size();
            m_leadingBit = 7;
            forward(&m_byte, &m_bit, n - static_cast<uint32_t>(left));
            return;
        }
        forward(&m_byte, &m_bit, n);
    }

    void rewind(uint32_t n)
    {
        if (leadingActive())
            backward(&m_leadingByte, &m_leadingBit, n);
        else
            backward(&m_byte, &m_bit, n);
    }

    void align()
    {
        uint64_t* byte = leadingActive() ? &m_leadingByte : &m_byte;
        int* bit = leadingActive() ? &m_leadingBit : &m_bit;
        if (*bit != 7) {
            ++*byte;
            *bit = 7;
        }
    }

    void reset()
    {
        m_byte = 0;
        m_bit = 7;
        if (m_hasLeading) {
            m_leadingByte = 0;
            m_leadingBit = 7;
        }
    }

    uint64_t byte() const { return m_byte; }
    int bit() const { return m_bit; }
    uint64_t leadingByte() const { return m_leadingByte; }
    int leadingBit() const { return m_leadingBit; }
    const std::vector<uint8_t>& primary() const { return m_primary; }
    const std::vector<uint8_t>& leading() const { return m_leading; }

private:
    uint64_t leadingBitsLeft() const
    {
        return (m_leading.size() - m_leadingByte) * 8 - static_cast<uint64_t>(7 - m_leadingBit);
    }

    static void forward(uint64_t* byte, int* bit, uint32_t n)
    {
        *byte += n / 8;
        *bit -= static_cast<int>(n % 8);
        if (*bit < 0) {
            *bit += 8;
            ++*byte;
        }
    }

    static void backward(uint64_t* byte, int* bit, uint32_t n)
    {
        *bit += static_cast<int>(n % 8);
        *byte -= n / 8;
        if (*bit >= 8) {
            *bit -= 8;
            --*byte;
        }
    }

    bool admitted(uint8_t n) const
    {
        const uint64_t size = m_primary.size();
        if (n > 64 || m_byte >= size || m_byte + n / 8 > size)
            return false;
        const int64_t leadingBits = leadingActive() ? static_cast<int64_t>(leadingBitsLeft()) : 0;
        const int64_t primaryBits = static_cast<int64_t>((size - m_byte) * 8) - (7 - m_bit);
        return static_cast<int64_t>(n) - leadingBits <= primaryBits;
    }

    uint8_t transfer(uint8_t n, int64_t* value, int64_t written, bool move, bool write)
    {
        if (!admitted(n))
            return 0;
        bool inLeading = leadingActive();
        uint64_t byte = inLeading ? m_leadingByte : m_byte;
        int bit = inLeading ? m_leadingBit : m_bit;
        bool usedUp = false;
        uint64_t field = 0;
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t>& bytes = inLeading ? m_leading : m_primary;
            const unsigned mask = 1u << bit;
            if (write) {
                const unsigned wanted = static_cast<unsigned>((static_cast<uint64_t>(written) >> (n - 1 - i)) & 1);
                bytes[byte] = static_cast<uint8_t>((bytes[byte] & ~mask) | (wanted << bit));
            } else {
                field = (field << 1) | ((bytes[byte] & mask) ? 1 : 0);
            }
            if (--bit < 0) {
                bit = 7;
                ++byte;
            }
            if (inLeading && byte == m_leading.size()) {
                inLeading = false;
                usedUp = true;
                byte = 0;
                bit = 7;
            }
        }
        if (!write) {
            if (n > 0 && n < 64 && (field >> (n - 1)) & 1)
                field |= ~uint64_t{0} << n;
            *value = static_cast<int64_t>(field);
        }
        if (move) {
            if (usedUp)
                m_leadingByte = m_leading.size();
            if (inLeading) {
                m_leadingByte = byte;
                m_leadingBit = bit;
            } else {
                m_byte = byte;
                m_bit = bit;
            }
        }
        return n;
    }

    std::vector<uint8_t> m_primary;
    std::vector<uint8_t> m_leading;
    bool m_hasLeading = false;
    uint64_t m_byte = 0;
    int m_bit = 7;
    uint64_t m_leadingByte = 0;
    int m_leadingBit = 0;
};

[[noreturn]] void fail(const char* what, int step)
{
    std::fprintf(stderr, "mismatch at step %d: %s\n", step, what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::vector<uint8_t> primaryBytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 24));
    const int leadingKind = input.ConsumeIntegralInRange<int>(0, 3);  // 0: none, 1: null + length, 2-3: real
    const std::vector<uint8_t> leadingBytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 12));
    const bool hasLeading = leadingKind >= 2;

    uint8_t* primary = exactCopy(primaryBytes, input.ConsumeBool());
    uint8_t* leading = hasLeading ? exactCopy(leadingBytes, false) : nullptr;
    ZVobject::CreateLock();
    ZVrdWrBufferStream* stream;
    if (leadingKind == 0)
        stream = new ZVrdWrBufferStream(primary, primaryBytes.size());
    else
        stream = new ZVrdWrBufferStream(primary, primaryBytes.size(), leading,
                                        leadingKind == 1 ? 5 : leadingBytes.size());
    BitModel model(primaryBytes, hasLeading ? &leadingBytes : nullptr);

    for (int step = 0; input.remaining_bytes() > 0 && step < 256; ++step) {
        const int op = input.ConsumeIntegralInRange<int>(0, 7);
        // Counts cluster in 0..64 with some beyond it, the admission limit.
        const uint8_t n = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint8_t>(0, 64)
                                              : input.ConsumeIntegral<uint8_t>();
        switch (op) {
        case 0:
        case 1: {  // GetBits, ShowBits
            const bool move = op == 0;
            int64_t got = 0x5A5A5A5A5A5A5A5A;
            int64_t expected = 0x5A5A5A5A5A5A5A5A;
            const uint8_t result = move ? stream->GetBits(n, &got) : stream->ShowBits(n, &got);
            if (result != model.get(n, &expected, move))
                fail("transfer count", step);
            if (got != expected)
                fail("value read", step);
            break;
        }
        case 2: {  // SetBits
            const int64_t value = input.ConsumeIntegral<int64_t>();
            if (stream->SetBits(n, value) != model.set(n, value))
                fail("write count", step);
            break;
        }
        case 3: {
            const uint32_t bits = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint32_t>(0, 300)
                                                      : input.ConsumeIntegral<uint32_t>();
            stream->SkipBits(bits);
            model.skip(bits);
            break;
        }
        case 4: {
            const uint32_t bits = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint32_t>(0, 300)
                                                      : input.ConsumeIntegral<uint32_t>();
            stream->Rewind(bits);
            model.rewind(bits);
            break;
        }
        case 5:
            stream->AlignBytes();
            model.align();
            break;
        case 6:
            stream->Reset();
            model.reset();
            break;
        default:
            if (stream->GetTotalSize() != primaryBytes.size())
                fail("total size", step);
            break;
        }
        uint64_t byte = 0, leadingByte = 0;
        uint8_t bit = 0, leadingBit = 0;
        stream->GetCurrentPosition(&byte, &bit, &leadingByte, &leadingBit);
        if (byte != model.byte() || bit != model.bit())
            fail("primary position", step);
        if (leadingByte != model.leadingByte())
            fail("leading byte position", step);
        // Once the segment is used up its bit index no longer matters.
        if (model.leadingActive() && leadingBit != model.leadingBit())
            fail("leading bit index", step);
        if (!primaryBytes.empty() && std::memcmp(primary, model.primary().data(), primaryBytes.size()) != 0)
            fail("primary bytes", step);
        if (hasLeading && !leadingBytes.empty() &&
            std::memcmp(leading, model.leading().data(), leadingBytes.size()) != 0)
            fail("leading bytes", step);
    }

    stream->Release();
    ZVobject::DeleteLock();
    std::free(primary);
    std::free(leading);
    return 0;
}
