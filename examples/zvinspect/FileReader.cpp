#include "FileReader.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <utility>

#include "InspectError.h"

ObjectRef<ZVfileStream> FileReader::NewStream()
{
    ObjectRef<ZVfileStream> stream(new ZVfileStream());
    if (!stream)
        throw InspectError(InspectError::Kind::ReadFailed, "out of memory for a file stream", 0, false);
    return stream;
}

FileReader FileReader::Open(const std::string& path, ZVfileStreamEndianess order)
{
    ObjectRef<ZVfileStream> stream = NewStream();
    errno = 0;
    if (stream->OpenFile(reinterpret_cast<const uint8_t*>(path.c_str()), kCacheSize, order) != ZVresultOk) {
        const std::string reason = errno != 0 ? std::strerror(errno) : "the platform refused it";
        throw InspectError(InspectError::Kind::ReadFailed, "cannot open: " + reason, 0, false);
    }
    const ZVresult atEnd = stream->GotoEnd();
    if (atEnd != ZVresultOk)
        throw InspectError(InspectError::Kind::ReadFailed,
                           "cannot measure the file (status " + std::to_string(atEnd) + ")", 0, false);
    const uint64_t size = stream->GetPos();
    const ZVresult atStart = stream->SetPos(0);
    if (atStart != ZVresultOk)
        throw InspectError(InspectError::Kind::ReadFailed,
                           "cannot seek to the start (status " + std::to_string(atStart) + ")", 0);
    return FileReader(path, std::move(stream), size, order);
}

FileReader FileReader::View(ZVfileStreamEndianess order) const
{
    _ZVfile* handle = nullptr;
    m_stream->GetFileDescriptor(&handle);
    ObjectRef<ZVfileStream> stream = NewStream();
    if (handle == nullptr || stream->OpenExternalFile(handle, kCacheSize, order) != ZVresultOk)
        throw InspectError(InspectError::Kind::ReadFailed, "cannot open a second stream over the file", 0,
                           false);
    return FileReader(m_path, std::move(stream), m_size, order);
}

bool FileReader::Contains(uint64_t offset, uint64_t count) const
{
    return offset <= m_size && count <= m_size - offset;
}

void FileReader::Require(uint64_t offset, uint64_t count, const std::string& what) const
{
    if (Contains(offset, count))
        return;
    char message[160];
    if (offset > m_size)
        std::snprintf(message, sizeof message, " starts past the end of the file (%" PRIu64 " bytes)", m_size);
    else
        std::snprintf(message, sizeof message,
                      " (%" PRIu64 " bytes) runs past the end of the file (%" PRIu64 " bytes, %" PRIu64
                      " left)",
                      count, m_size, m_size - offset);
    throw InspectError::Malformed(offset, what + message);
}

void FileReader::ReadFailed(uint64_t offset, const std::string& what, int status) const
{
    throw InspectError(InspectError::Kind::ReadFailed,
                       "cannot read " + what + " (status " + std::to_string(status) + ")", offset);
}

void FileReader::Seek(uint64_t offset)
{
    Require(offset, 0, "position");
    const ZVresult moved = m_stream->SetPos(offset);
    if (moved != ZVresultOk)
        throw InspectError(InspectError::Kind::ReadFailed, "cannot seek (status " + std::to_string(moved) + ")",
                           offset);
}

uint64_t FileReader::Position() const
{
    return m_stream->GetPos();
}

void FileReader::RequireHere(uint64_t count, const char* what)
{
    Require(Position(), count, what);
}

uint8_t FileReader::U8(const char* what)
{
    RequireHere(1, what);
    uint8_t value = 0;
    if (m_stream->GetInt8(&value) != 1)
        ReadFailed(Position(), what, 0);
    return value;
}

uint16_t FileReader::U16(const char* what)
{
    RequireHere(2, what);
    uint16_t value = 0;
    if (m_stream->GetInt16(&value) != 2)
        ReadFailed(Position(), what, 0);
    return value;
}

uint32_t FileReader::U24(const char* what)
{
    RequireHere(3, what);
    uint32_t value = 0;
    if (m_stream->GetInt24(&value) != 3)
        ReadFailed(Position(), what, 0);
    return value;
}

uint32_t FileReader::U32(const char* what)
{
    RequireHere(4, what);
    uint32_t value = 0;
    if (m_stream->GetInt32(&value) != 4)
        ReadFailed(Position(), what, 0);
    return value;
}

uint64_t FileReader::U64(const char* what)
{
    RequireHere(8, what);
    uint64_t value = 0;
    if (m_stream->GetInt64(&value) != 8)
        ReadFailed(Position(), what, 0);
    return value;
}

uint64_t FileReader::Word(bool wide, const char* what)
{
    return wide ? U64(what) : U32(what);
}

std::vector<uint8_t> FileReader::Bytes(uint32_t count, const std::string& what)
{
    const uint64_t at = Position();
    Require(at, count, what);
    std::vector<uint8_t> bytes(count);
    if (count == 0)
        return bytes;
    const ZVresult read = m_stream->GetBytes(count, bytes.data());
    if (read != ZVresultOk)
        ReadFailed(at, what, read);
    return bytes;
}

void FileReader::BytesAt(uint32_t offset, uint32_t count, uint8_t* out, const std::string& what)
{
    Require(offset, count, what);
    if (count == 0)
        return;
    const ZVresult read = m_stream->ReadOffset(offset, count, out);
    if (read != ZVresultOk)
        ReadFailed(offset, what, read);
}

std::string FileReader::CString(uint64_t offset, uint64_t limit, const std::string& what)
{
    Require(offset, limit, what);
    Seek(offset);
    std::string text;
    char chunk[256];
    for (;;) {
        const uint64_t left = limit - text.size();
        if (left == 0)
            throw InspectError::Malformed(offset, what + " has no terminating zero before the end of its "
                                                         "string table (" + std::to_string(limit) +
                                                         " bytes from here)");
        const uint32_t capacity = left < sizeof chunk ? static_cast<uint32_t>(left) : sizeof chunk;
        uint32_t length = capacity;
        const ZVresult read = m_stream->GetString(chunk, &length);
        if (length > capacity)  // the stream stores at most the capacity given
            ReadFailed(offset, what, read);
        if (read == ZVresultOk && length >= 1) {
            text.append(chunk, length - 1);
            return text;
        }
        if (read != ZVresultNoTerminator || length != capacity)
            ReadFailed(offset + text.size() + length, what, read);
        text.append(chunk, length);
    }
}
