#ifndef ZVBYTEREADER_H
#define ZVBYTEREADER_H

/**
 * @file
 * @brief ZVbyteReader: the integer reads of a ZVfileStream inlined into the
 * host's loop, over the stream's own window. Header-only (no exported symbol).
 */

/**
 * @class ZVbyteReader
 * @brief Borrows one ZVfileStream for a stretch of reads and serves its integer
 * reads inline from the stream's window: an addition that advances and tests,
 * a load and, for the other byte order, a swap a read, with no call.
 *
 * @par Borrowing
 * The constructor takes the stream's state; Finish() or the destructor hands it
 * back (a second Finish() does nothing). Between the two the host does not use
 * the stream itself, Clone() included: all reads go through the reader. After the hand-back the stream is exactly as the same
 * calls made on the stream would have left it: every member, the window's bytes,
 * the position and the end flag. Calls made on the reader after Finish() go to
 * the stream, one call each, with the same results.
 *
 * @par Results
 * Every call returns what the stream's call of the same name would return at
 * that point, past the end of the file too, and stores the same value or leaves
 * the output untouched as that call would (see ZVfileStream, "Integer reads").
 * A read that the window cannot serve (a refill, the end of the file, a failing
 * platform call, a byte order other than the two) is made by the stream itself,
 * through its own locked refill: a reader on each of several clones of one handle,
 * each in its own thread, is as safe as those clones' own calls.
 *
 * @par Derived classes
 * When the stream is an object of a class derived from ZVfileStream, which may
 * override any read, every call of the reader is that object's virtual call,
 * decided once by the constructor from the object's type. In a translation unit
 * built without run-time type information every stream is served that way.
 *
 * @par Checked builds
 * Built with ZV_ASSERTS defined to 1, the reader checks at every hand-back that
 * the stream was not used meanwhile, and aborts with a message if it was.
 *
 * @par Speed
 * The reader's state lives in registers when the reader is a local variable of
 * the loop and its address is not taken (pass the reader by reference only to
 * functions that are inlined). The byte order is set before the first read
 * and never changes, so an optimizing compiler can test it once ahead of a loop
 * of reads and compile the loop for that order; a read the window cannot serve
 * is one call that touches the stream alone and returns the reader's new
 * state. GetBytes(), GetString(), ReadUpTo(), Skip(),
 * SetPos() and EndOfFile() hand the state back, make the stream's call and take
 * it again: they cost a call, as on the stream.
 *
 * @par State
 * | member | holds |
 * |---|---|
 * | m_stream | the stream borrowed |
 * | m_end, m_offset | the window's end, and the next unread byte's offset from it (0 or below); the offset 0 when the reader serves no read itself (no read fits then) |
 * | m_swap | the stream's byte order differs from the host's |
 * | m_held | the reader holds the stream's position (an object of ZVfileStream itself with one of the two byte orders, not yet handed back) |
 * | m_taken... | the stream's members as taken, for the checked builds' test |
 */

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZVexactClass.h"
#include "ZVfileStream.h"

#if defined(ZV_ASSERTS) && ZV_ASSERTS
#include <cstdio>
#include <cstdlib>
#endif

/// @cond internal
#if defined(__GNUC__)
#define ZV_BYTEREADER_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#define ZV_BYTEREADER_SLOW __attribute__((noinline))
#define ZV_BYTEREADER_INLINE __attribute__((always_inline)) inline
#else
#define ZV_BYTEREADER_LIKELY(condition) (condition)
#define ZV_BYTEREADER_SLOW
#define ZV_BYTEREADER_INLINE inline
#endif
/// @endcond

class ZVbyteReader {
public:
    /**
     * @brief Borrows `stream` until Finish() or the destructor.
     * @param stream the stream; the host does not use it until the hand-back.
     */
    explicit ZVbyteReader(ZVfileStream& stream)
        : m_stream(&stream), m_end(nullptr), m_offset(0),
          m_swap((stream.m_endianess == ZVfileStreamBigEndian) == hostIsLittleEndian()), m_held(false),
          m_takenCache(nullptr), m_takenPosition(0), m_takenFill(0), m_takenIndex(0)
    {
        // With a byte order other than the two every read of the stream fails
        // with nothing done: the stream's own calls give exactly that. The swap
        // is set on every path, so that a loop of reads can be compiled once for
        // each order without testing it at every read.
        const ZVfileStreamEndianess order = stream.m_endianess;
        if (ZVisExactClass(stream) && (order == ZVfileStreamBigEndian || order == ZVfileStreamLittleEndian)) {
            m_held = true;
            take();
        }
    }
    /** @brief Hands the stream back, as Finish(). */
    ZV_BYTEREADER_INLINE ~ZVbyteReader() { Finish(); }
    ZVbyteReader(const ZVbyteReader&) = delete;
    ZVbyteReader& operator=(const ZVbyteReader&) = delete;

    /** @brief As ZVfileStream::GetInt64(). @param out receives the number. @return 8, or 0 when it cannot read. */
    ZV_BYTEREADER_INLINE uint32_t GetInt64(uint64_t* out) { return read<uint64_t, 8>(out); }
    /** @brief As ZVfileStream::GetInt32(). @param out receives the number. @return 4, or 0 when it cannot read. */
    ZV_BYTEREADER_INLINE uint32_t GetInt32(uint32_t* out) { return read<uint32_t, 4>(out); }
    /** @brief As ZVfileStream::GetInt24(). @param out receives the number, its high byte 0. @return 3, or 0. */
    ZV_BYTEREADER_INLINE uint32_t GetInt24(uint32_t* out) { return read<uint32_t, 3>(out); }
    /** @brief As ZVfileStream::GetInt16(). @param out receives the number. @return 2, or 0 when it cannot read. */
    ZV_BYTEREADER_INLINE uint32_t GetInt16(uint16_t* out) { return read<uint16_t, 2>(out); }
    /** @brief As ZVfileStream::GetInt8(). @param out receives the byte. @return 1, or 0 when it cannot read. */
    ZV_BYTEREADER_INLINE uint32_t GetInt8(uint8_t* out) { return read<uint8_t, 1>(out); }

    /** @brief As ZVfileStream::GetPos(); no call while the reader holds the stream. @return the position. */
    ZV_BYTEREADER_INLINE uint64_t GetPos()
    {
        if (m_held) {
            const ZVfileStream& s = *m_stream;
            return s.m_cachePosition + static_cast<uint64_t>(static_cast<std::ptrdiff_t>(s.m_cacheFill) + m_offset);
        }
        return m_stream->GetPos();
    }
    /** @brief As ZVfileStream::SetPos(). @param position the file offset. @return as SetPos(). */
    ZVresult SetPos(uint64_t position)
    {
        if (!m_held)
            return m_stream->SetPos(position);
        handBack();
        const ZVresult result = m_stream->ZVfileStream::SetPos(position);
        take();
        return result;
    }
    /** @brief As ZVfileStream::GetBytes(). @param count the bytes. @param buffer where they go. @return as GetBytes(). */
    ZVresult GetBytes(uint32_t count, uint8_t* buffer)
    {
        if (!m_held)
            return m_stream->GetBytes(count, buffer);
        handBack();
        const ZVresult result = m_stream->ZVfileStream::GetBytes(count, buffer);
        take();
        return result;
    }
    /**
     * @brief As ZVfileStream::GetString().
     * @param buffer where the string goes. @param length capacity in, bytes stored out.
     * @return as GetString().
     */
    ZVresult GetString(char* buffer, uint32_t* length)
    {
        if (!m_held)
            return m_stream->GetString(buffer, length);
        handBack();
        const ZVresult result = m_stream->ZVfileStream::GetString(buffer, length);
        take();
        return result;
    }
    /**
     * @brief As ZVfileStream::ReadUpTo().
     * @param count the bytes wanted. @param buffer where they go. @param got receives the bytes stored.
     * @return as ReadUpTo().
     */
    ZVresult ReadUpTo(uint32_t count, uint8_t* buffer, uint32_t* got)
    {
        handBack();
        const ZVresult result = m_stream->ReadUpTo(count, buffer, got);
        take();
        return result;
    }
    /** @brief As ZVfileStream::Skip(). @param count the bytes to pass over. @return as Skip(). */
    ZVresult Skip(uint64_t count)
    {
        handBack();
        const ZVresult result = m_stream->Skip(count);
        take();
        return result;
    }
    /** @brief As ZVfileStream::EndOfFile(). @return nonzero at or past the end. */
    uint8_t EndOfFile()
    {
        if (!m_held)
            return m_stream->EndOfFile();
        handBack();
        const uint8_t result = m_stream->ZVfileStream::EndOfFile();
        take();
        return result;
    }

    /** @brief Hands the stream back; after that every call goes to the stream. Harmless twice. */
    ZV_BYTEREADER_INLINE void Finish()
    {
        if (!m_held)
            return;
        handBack();
        m_held = false;
        m_end = nullptr;
        m_offset = 0;
    }

private:
    static bool hostIsLittleEndian()
    {
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return false;
#else
        return true;
#endif
    }

    static uint8_t swap(uint8_t v) { return v; }
    static uint16_t swap(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
    static uint32_t swap(uint32_t v)
    {
#if defined(__GNUC__)
        return __builtin_bswap32(v);
#else
        return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
#endif
    }
    static uint64_t swap(uint64_t v)
    {
#if defined(__GNUC__)
        return __builtin_bswap64(v);
#else
        return (static_cast<uint64_t>(swap(static_cast<uint32_t>(v))) << 32) | swap(static_cast<uint32_t>(v >> 32));
#endif
    }

    // The `width` bytes at p as a number in the stream's order.
    template <typename T, uint32_t width>
    ZV_BYTEREADER_INLINE T load(const uint8_t* p) const
    {
        if (width == 3) {
            const uint32_t b0 = p[0], b1 = p[1], b2 = p[2];
            const bool big = m_swap == hostIsLittleEndian();
            return static_cast<T>(big ? (b0 << 16) | (b1 << 8) | b2 : (b2 << 16) | (b1 << 8) | b0);
        }
        T value;
        std::memcpy(&value, p, sizeof value);
        return m_swap ? swap(value) : value;
    }

    // The stream's own call for the width, or the object's virtual call.
    static uint32_t call(ZVfileStream& s, bool own, uint64_t* out, char (*)[8])
    {
        return own ? s.ZVfileStream::GetInt64(out) : s.GetInt64(out);
    }
    static uint32_t call(ZVfileStream& s, bool own, uint32_t* out, char (*)[4])
    {
        return own ? s.ZVfileStream::GetInt32(out) : s.GetInt32(out);
    }
    static uint32_t call(ZVfileStream& s, bool own, uint32_t* out, char (*)[3])
    {
        return own ? s.ZVfileStream::GetInt24(out) : s.GetInt24(out);
    }
    static uint32_t call(ZVfileStream& s, bool own, uint16_t* out, char (*)[2])
    {
        return own ? s.ZVfileStream::GetInt16(out) : s.GetInt16(out);
    }
    static uint32_t call(ZVfileStream& s, bool own, uint8_t* out, char (*)[1])
    {
        return own ? s.ZVfileStream::GetInt8(out) : s.GetInt8(out);
    }

    // What a read that the window could not serve leaves: the reader's offset
    // afterwards and the call's result.
    struct Served {
        std::ptrdiff_t offset;
        uint32_t got;
    };

    // A read the window cannot serve. Out of line and given the stream alone,
    // never the reader, so that the reader's state can stay in registers: with
    // `held`, the position is handed back (the index `offset` from the window's
    // end), the stream's own call reads and the stream's index comes back as an
    // offset from its window's end; without, the object's call reads and the
    // offset is 0, where no read fits.
    template <typename T, uint32_t width>
    static ZV_BYTEREADER_SLOW Served slowRead(ZVfileStream& s, bool held, std::ptrdiff_t offset, T* out)
    {
        if (!held)
            return Served{0, call(s, false, out, static_cast<char (*)[width]>(nullptr))};
        s.m_cacheIndex = static_cast<uint32_t>(static_cast<std::ptrdiff_t>(s.m_cacheFill) + offset);
        const uint32_t got = call(s, true, out, static_cast<char (*)[width]>(nullptr));
        return Served{static_cast<std::ptrdiff_t>(s.m_cacheIndex) - static_cast<std::ptrdiff_t>(s.m_cacheFill), got};
    }

    template <typename T, uint32_t width>
    ZV_BYTEREADER_INLINE uint32_t read(T* out)
    {
        // One addition both advances and tests: the read fits while the offset
        // after it is 0 or below. A null out goes to the stream's own call, which
        // refuses it (0, nothing read); the test folds away where the compiler
        // sees the address of a variable.
        const std::ptrdiff_t after = m_offset + static_cast<std::ptrdiff_t>(width);
        if (ZV_BYTEREADER_LIKELY(after <= 0 && out != nullptr)) {
            const T value = load<T, width>(m_end + (after - static_cast<std::ptrdiff_t>(width)));
            m_offset = after;
            *out = value;
            return width;
        }
        checkUnused();
        const Served served = slowRead<T, width>(*m_stream, m_held, m_offset, out);
        m_offset = served.offset;
        m_end = m_stream->m_cache + m_stream->m_cacheFill;
        noteTaken();
        return served.got;
    }

    // Takes the stream's window (the byte order, which no call of the reader
    // changes, was taken once).
    ZV_BYTEREADER_INLINE void take()
    {
        if (!m_held)
            return;
        const ZVfileStream& s = *m_stream;
        m_end = s.m_cache + s.m_cacheFill;
        m_offset = static_cast<std::ptrdiff_t>(s.m_cacheIndex) - static_cast<std::ptrdiff_t>(s.m_cacheFill);
        noteTaken();
    }

    // The stream's members as the reader took them, for the checked builds'
    // test (elsewhere nothing reads them, and the compiler drops them).
    ZV_BYTEREADER_INLINE void noteTaken()
    {
        if (!m_held)
            return;
        const ZVfileStream& s = *m_stream;
        m_takenCache = s.m_cache;
        m_takenPosition = s.m_cachePosition;
        m_takenFill = s.m_cacheFill;
        m_takenIndex = s.m_cacheIndex;
    }

    // Gives the stream the position the reads reached; nothing else changed.
    ZV_BYTEREADER_INLINE void handBack()
    {
        if (!m_held)
            return;
        checkUnused();
        ZVfileStream& s = *m_stream;
        s.m_cacheIndex = static_cast<uint32_t>(static_cast<std::ptrdiff_t>(s.m_cacheFill) + m_offset);
    }

    // In checked builds: the stream is as the reader took it.
    ZV_BYTEREADER_INLINE void checkUnused() const
    {
#if defined(ZV_ASSERTS) && ZV_ASSERTS
        const ZVfileStream& s = *m_stream;
        if (m_held && (s.m_cache != m_takenCache || s.m_cachePosition != m_takenPosition ||
                       s.m_cacheFill != m_takenFill || s.m_cacheIndex != m_takenIndex)) {
            std::fprintf(stderr, "ZVbyteReader: the stream was used while a reader borrowed it\n");
            std::abort();
        }
#endif
    }

    ZVfileStream* m_stream;
    const uint8_t* m_end;
    std::ptrdiff_t m_offset;
    bool m_swap;
    bool m_held;
    const uint8_t* m_takenCache;
    uint64_t m_takenPosition;
    uint32_t m_takenFill;
    uint32_t m_takenIndex;
};

#undef ZV_BYTEREADER_LIKELY
#undef ZV_BYTEREADER_SLOW
#undef ZV_BYTEREADER_INLINE

#endif
