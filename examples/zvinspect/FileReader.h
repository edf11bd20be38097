// FileReader: checked reads of one file through a ZVfileStream.
//
// The parsers never trust a count or an offset from the file: every read goes
// through Require first, which compares the range with the file's length
// (measured once at opening with GotoEnd/GetPos), and throws
// InspectError::Malformed naming the offset when the range leaves the file. So
// no read is ever issued outside the file, and a stream read that still fails
// is an I/O problem, reported as ReadFailed with its offset and status.
//
// Integers are read with the stream's GetInt8..GetInt64 in the byte order the
// reader was opened with. View() gives a second reader in another byte order
// over the same platform handle (OpenExternalFile): it shares the handle, keeps
// its own position and cache, and must be dropped before the reader it came
// from, which owns the handle.
#ifndef ZVINSPECT_FILEREADER_H
#define ZVINSPECT_FILEREADER_H

#include <zvstream.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ObjectRef.h"

class FileReader {
public:
    // Opens `path` for reading with integers in `order`. Throws ReadFailed when
    // the file cannot be opened or measured.
    static FileReader Open(const std::string& path, ZVfileStreamEndianess order);
    // A reader over the same handle, at position 0, with integers in `order`.
    FileReader View(ZVfileStreamEndianess order) const;

    const std::string& path() const { return m_path; }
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
    uint8_t U8(const char* what);
    uint16_t U16(const char* what);
    uint32_t U24(const char* what);
    uint32_t U32(const char* what);
    uint64_t U64(const char* what);
    // A 64-bit field when `wide`, else a 32-bit one widened.
    uint64_t Word(bool wide, const char* what);

    // `count` bytes from the position, read past the cache with GetBytes.
    std::vector<uint8_t> Bytes(uint32_t count, const std::string& what);
    // `count` bytes at `offset`, read through the cache with ReadOffset (offsets
    // below 4 GiB).
    void BytesAt(uint32_t offset, uint32_t count, uint8_t* out, const std::string& what);
    // The zero-terminated string at `offset`, read with GetString; the string and
    // its terminator must lie within the `limit` bytes from `offset` (the rest of
    // its string table), else Malformed.
    std::string CString(uint64_t offset, uint64_t limit, const std::string& what);

private:
    FileReader(const std::string& path, ObjectRef<ZVfileStream> stream, uint64_t size,
               ZVfileStreamEndianess order)
        : m_path(path), m_stream(std::move(stream)), m_size(size), m_order(order)
    {
    }
    static ObjectRef<ZVfileStream> NewStream();
    [[noreturn]] void ReadFailed(uint64_t offset, const std::string& what, int status) const;
    void RequireHere(uint64_t count, const char* what);

    static constexpr uint32_t kCacheSize = 16384;

    std::string m_path;
    ObjectRef<ZVfileStream> m_stream;
    uint64_t m_size;
    ZVfileStreamEndianess m_order;
};

#endif
