/*
 * Reads zero-terminated names from one range of the file. Name settles a short name with one read
 * of at most 1025 bytes; for a longer one it builds the index on first need, scans up to the
 * threshold with FindZero, then asks the index. All of them move the shared reader, so each seeks
 * before it reads.
 */
#include "StringTable.h"

#include <algorithm>
#include <cstring>

#include "InspectError.h"

namespace {
constexpr uint32_t kChunk = 65536;
}

uint64_t StringTable::FindZero(uint64_t from, uint64_t to)
{
    // `from` stays the table offset of chunk[0], so the result is a table offset too.
    uint8_t chunk[4096];
    m_reader.Seek(m_offset + from);
    while (from < to) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(to - from, sizeof chunk));
        m_reader.Bytes(count, chunk, "string table");
        const void* zero = std::memchr(chunk, 0, count);
        if (zero != nullptr)
            return from + static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - chunk);
        from += count;
    }
    return to;
}

void StringTable::BuildIndex()
{
    m_indexed = true;
    // Each indexed run is longer than this, which keeps the index below kMaxIndexed entries: a 4
    // GiB table gives 2^32 / 2^21 = 2048, a 1 MiB one stays at 1024.
    m_threshold = std::max<uint64_t>(Value::kShownBytes, m_size / kMaxIndexed);
    std::vector<uint8_t> chunk(kChunk);
    uint64_t runStart = 0;  // just after the last zero
    m_reader.Seek(m_offset);
    for (uint64_t at = 0; at < m_size;) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(m_size - at, kChunk));
        m_reader.Bytes(count, chunk.data(), "string table");
        for (const uint8_t* p = chunk.data(); p < chunk.data() + count;) {
            const void* zero = std::memchr(p, 0, static_cast<size_t>(chunk.data() + count - p));
            if (zero == nullptr)
                break;
            const uint64_t end = at + static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - chunk.data());
            if (end - runStart > m_threshold)
                m_longEnds.push_back(end);
            // Kept across chunks, so a run that crosses a chunk border is measured whole.
            runStart = end + 1;
            p = static_cast<const uint8_t*>(zero) + 1;
        }
        at += count;
    }
}

Value StringTable::Name(uint64_t name, const std::string& what)
{
    const uint64_t left = m_size - name;
    const uint64_t first = std::min<uint64_t>(left, Value::kShownBytes + 1);
    std::string bytes(static_cast<size_t>(first), '\0');
    m_reader.Seek(m_offset + name);
    m_reader.Bytes(static_cast<uint32_t>(first), reinterpret_cast<uint8_t*>(&bytes[0]), what);
    const size_t zero = bytes.find('\0');
    if (zero != std::string::npos)
        return Value::String(bytes.substr(0, zero));

    uint64_t end = m_size;
    if (first < left) {
        if (!m_indexed)
            BuildIndex();
        end = FindZero(name + first, std::min<uint64_t>(m_size, name + m_threshold + 1));
        // Without a zero in that range, a terminated name is longer than the threshold, so its end
        // is indexed and is the first entry not below `name`.
        if (end == std::min<uint64_t>(m_size, name + m_threshold + 1)) {
            const auto next = std::lower_bound(m_longEnds.begin(), m_longEnds.end(), name);
            end = next != m_longEnds.end() ? *next : m_size;
        }
    }
    if (end >= m_size)
        throw InspectError::Malformed(m_offset + name, what + " has no terminating zero before the end of its "
                                                            "string table (" + std::to_string(left) +
                                                            " bytes from here)");
    return Value::String(bytes, end - name);
}
