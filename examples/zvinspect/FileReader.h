// FileReader: checked reads of one file through a ZVfileStream.
//
// The parsers never trust a count or an offset from the file: every read goes
// through Require first, which compares the range with the file's length
// (measured once at opening with GotoEnd/GetPos), and throws
// InspectError::Malformed naming the offset when the range leaves the file. So
// no read is ever issued outside the file, and a stream read that still fails
// is an I/O problem, reported as ReadFailed with its offset and its cause (the
// system's reason, or the file ending before its measured size).
//
// Integers are read with the stream's GetInt8..GetInt64 in the byte order the
// reader was opened with. View() gives a second reader in another byte order
// over the same platform handle (OpenExternalFile): it shares the handle, keeps
// its own position and cache, and must be dropped before the reader it came
// from, which owns the handle.
//
// Nothing here holds more than Value::kShownBytes of the file at once: text
// fields longer than that are read in part and skipped (Text).
#ifndef ZVINSPECT_FILEREADER_H
#define ZVINSPECT_FILEREADER_H

#include <zvstream.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "Report.h"

class FileReader {
public:
    // Opens `path` for reading with integers in `order`. Throws ReadFailed when
    // the file cannot be opened or measured.
    static FileReader Open(const std::string& path, ZVfileStreamEndianess order);
    // A reader over the same handle, at position 0, with integers in `order`.
    FileReader View(ZVfileStreamEndianess order) const;

    uint64_t size() const { return m_size; }
    ZVfileStreamEndianess order() const { return m_order; }

    // Throws Malformed at `offset` unless [offset, offset + count) lies inside the
    // file; `what` names the field or structure in the message.
    void Require(uint64_t offset, uint64_t count, const std::string& what) const;
    // True when [offset, offset + count) lies inside the file.
    bool Contains(uint64_t offset, uint64_t count) const;

    // Moves to `offset` (SetPos); the offset must lie inside the file or at its end.
    void Seek(uint64_t offset);
    uint64_t Position() const;

    // The next integer in the reader's byte order; `what` names it for errors.
    uint8_t U8(const char* what) { return Integer<uint8_t>(&ZVfileStream::GetInt8, 1, what); }
    uint16_t U16(const char* what) { return Integer<uint16_t>(&ZVfileStream::GetInt16, 2, what); }
    uint32_t U24(const char* what) { return Integer<uint32_t>(&ZVfileStream::GetInt24, 3, what); }
    uint32_t U32(const char* what) { return Integer<uint32_t>(&ZVfileStream::GetInt32, 4, what); }
    uint64_t U64(const char* what) { return Integer<uint64_t>(&ZVfileStream::GetInt64, 8, what); }
    // A 64-bit field when `wide`, else a 32-bit one widened.
    uint64_t Word(bool wide, const char* what) { return wide ? U64(what) : U32(what); }

    // `count` bytes from the position into `out`, read with ReadUpTo (through the
    // cache when smaller than it).
    void Bytes(uint32_t count, uint8_t* out, const std::string& what);
    // `count` bytes at `offset`, read through the cache with ReadOffset (offsets
    // below 4 GiB).
    void BytesAt(uint32_t offset, uint32_t count, uint8_t* out, const std::string& what);
    // A text field of `count` bytes from the position: at most Value::kShownBytes
    // of it are read, the rest skipped; the position ends after the field.
    Value Text(uint64_t count, const std::string& what);

    // Throws ReadFailed at `offset` naming `cause`.
    [[noreturn]] static void ReadFailed(uint64_t offset, const std::string& what, const std::string& cause);
    // Why a stream call returning `status` failed (its name and the system's reason).
    static std::string StatusCause(int32_t status);

private:
    friend class FieldReader;
    FileReader(ZVobjectRef<ZVfileStream> stream, uint64_t size, ZVfileStreamEndianess order)
        : m_stream(std::move(stream)), m_size(size), m_order(order)
    {
    }
    static ZVobjectRef<ZVfileStream> NewStream();
    // Why a read that delivered fewer bytes than asked stopped: errno when set,
    // else whether the stream (here `stream`, or a reader that borrows it) stands
    // at the end.
    template <class Stream>
    static std::string ShortReadCause(Stream& stream)
    {
        const int error = errno;
        if (error != 0)
            return std::strerror(error);
        if (stream.EndOfFile() != 0)
            return "the file ends before its measured size (it changed while being read)";
        return "the stream delivered fewer bytes than asked";
    }

    template <typename T>
    T Integer(uint32_t (ZVfileStream::*get)(T*), uint32_t size, const char* what)
    {
        const uint64_t at = Position();
        Require(at, size, what);
        T value = 0;
        errno = 0;
        if ((m_stream.Get()->*get)(&value) != size)
            ReadFailed(at, what, ShortReadCause(*m_stream.Get()));
        return value;
    }

    static constexpr uint32_t kCacheSize = 16384;

    ZVobjectRef<ZVfileStream> m_stream;
    uint64_t m_size;
    ZVfileStreamEndianess m_order;
};

// FieldReader: the same checked reads over a stretch of fields (a table's
// entries, a track's events), through a ZVbyteReader that borrows the
// FileReader's stream: the integers come inline from the stream's cache, with no
// call, and every read is checked against the file's length as FileReader does
// (the message built only when a check fails). While a FieldReader lives, read
// through it only; its FileReader stands where the fields left it afterwards.
class FieldReader {
public:
    explicit FieldReader(FileReader& file) : m_file(file), m_reader(*file.m_stream.Get()) {}
    FieldReader(const FieldReader&) = delete;
    FieldReader& operator=(const FieldReader&) = delete;

    uint64_t size() const { return m_file.size(); }
    void Require(uint64_t offset, uint64_t count, const std::string& what) const { m_file.Require(offset, count, what); }
    uint64_t Position() { return m_reader.GetPos(); }
    void Seek(uint64_t offset);

    uint8_t U8(const char* what) { return Integer<uint8_t>(1, what); }
    uint16_t U16(const char* what) { return Integer<uint16_t>(2, what); }
    uint32_t U32(const char* what) { return Integer<uint32_t>(4, what); }
    uint64_t U64(const char* what) { return Integer<uint64_t>(8, what); }
    uint64_t Word(bool wide, const char* what) { return wide ? U64(what) : U32(what); }

    void Bytes(uint32_t count, uint8_t* out, const std::string& what);
    Value Text(uint64_t count, const std::string& what);

private:
    uint32_t Read(uint8_t* v) { return m_reader.GetInt8(v); }
    uint32_t Read(uint16_t* v) { return m_reader.GetInt16(v); }
    uint32_t Read(uint32_t* v) { return m_reader.GetInt32(v); }
    uint32_t Read(uint64_t* v) { return m_reader.GetInt64(v); }

    template <typename T>
    T Integer(uint32_t size, const char* what)
    {
        const uint64_t at = Position();
        if (!m_file.Contains(at, size))
            m_file.Require(at, size, what);
        T value = 0;
        errno = 0;
        if (Read(&value) != size)
            FileReader::ReadFailed(at, what, FileReader::ShortReadCause(m_reader));
        return value;
    }

    FileReader& m_file;
    ZVbyteReader m_reader;
};

#endif
