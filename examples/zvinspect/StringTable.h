// StringTable: zero-terminated names in one range of a file (an ELF string
// table), read in bounded time and memory however many names point into it.
//
// Many entries may name one long string (or points inside it): each name shows
// at most Value::kShownBytes bytes and tells its whole length. Finding that
// length by scanning from each name would cost the string's length per name, so
// the first long name indexes the table once, in one pass: the offsets of the
// zero bytes that end a run longer than the threshold. A name whose first
// kShownBytes + 1 bytes hold no zero ends at the first indexed zero after it.
// The index keeps at most kMaxIndexed offsets (the threshold grows with tables
// above kMaxIndexed * kShownBytes bytes, and a long name then scans up to the
// threshold before the index answers), so memory stays bounded.
#ifndef ZVINSPECT_STRINGTABLE_H
#define ZVINSPECT_STRINGTABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "FileReader.h"

class StringTable {
public:
    // The table of `size` bytes at `offset` of the file behind `reader`, which
    // the table uses (and moves) for its own reads.
    StringTable(FileReader& reader, uint64_t offset, uint64_t size) : m_reader(reader), m_offset(offset), m_size(size)
    {
    }

    uint64_t size() const { return m_size; }

    // The name at `name` bytes into the table (below its size); Malformed at
    // its file offset when no zero ends it before the end of the table.
    Value Name(uint64_t name, const std::string& what);

    static constexpr uint64_t kMaxIndexed = 1 << 21;

private:
    // Offset in the table of the first zero in [from, to), or `to` when none.
    uint64_t FindZero(uint64_t from, uint64_t to);
    void BuildIndex();

    FileReader& m_reader;
    uint64_t m_offset;
    uint64_t m_size;
    bool m_indexed = false;
    uint64_t m_threshold = 0;
    std::vector<uint64_t> m_longEnds;  // table offsets, rising
};

#endif
