/*
 * Opens one file, measures it once, and serves reads that are compared with that size before they
 * reach the stream. ReadBytes and ReadText hold the work that FileReader and FieldReader share, so
 * both report a bad range or a failed read in the same way. A range outside the file becomes a
 * Malformed error through Require; a stream call that fails becomes a ReadFailed error through
 * StatusCause. StatusCause reads errno, so errno is cleared before each stream call whose failure
 * it explains.
 */
#include "FileReader.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <utility>
#include <vector>

#include "InspectError.h"

namespace {

// Bytes() and Text() of a FileReader or a FieldReader (`source`), reading
// through `stream` (its stream, or the ZVbyteReader that borrows it).
template <class Source, class Stream>
void ReadBytes(Source& source, Stream& stream, uint32_t count, uint8_t* out, const std::string& what)
{
    // The position is taken before the read, so an error names the field's start and not where the
    // stream stopped.
    const uint64_t at = source.Position();
    source.Require(at, count, what);
    if (count == 0)
        return;
    errno = 0;
    // ReadUpTo serves small blocks (a MIDI event's data, a chunk type) from the
    // stream's window and reads large ones straight into `out`; GetBytes would
    // cost a platform read for each.
    uint32_t got = 0;
    const ZVresult read = stream.ReadUpTo(count, out, &got);
    if (read != ZVresultOk)
        FileReader::ReadFailed(at, what, FileReader::StatusCause(read));
}

template <class Source>
Value ReadText(Source& source, uint64_t count, const std::string& what)
{
    const uint64_t at = source.Position();
    source.Require(at, count, what);
    // Only the shown part is read, and Value::String still receives the full count. The seek past
    // the rest leaves the position after the field, whatever its length.
    const uint32_t shown = static_cast<uint32_t>(count < Value::kShownBytes ? count : Value::kShownBytes);
    std::string bytes(shown, '\0');
    source.Bytes(shown, reinterpret_cast<uint8_t*>(&bytes[0]), what);
    if (count > shown)
        source.Seek(at + count);
    return Value::String(bytes, count);
}

}  // namespace

ZVobjectRef<ZVfileStream> FileReader::NewStream()
{
    ZVobjectRef<ZVfileStream> stream(new ZVfileStream());
    if (!stream)
        throw InspectError(InspectError::Kind::ReadFailed, "out of memory for a file stream", 0, false);
    return stream;
}

std::string FileReader::StatusCause(int32_t status)
{
    // Saved first, because the string building below may change errno.
    const int error = errno;
    const ZVresult result = static_cast<ZVresult>(status);
    std::string cause;
    switch (result) {
    case ZVresultEndOfFile: cause = "the file ends before its measured size"; break;
    case ZVresultNotFound: cause = "no such file"; break;
    case ZVresultAccessDenied: cause = "permission denied"; break;
    case ZVresultIsDirectory: cause = "a directory"; break;
    case ZVresultIoError: cause = "the device failed"; break;
    case ZVresultNotSeekable: cause = "the file cannot seek there"; break;
    default: cause = "the stream failed"; break;
    }
    // The status by name (its number when the library has no name for it), and
    // the system's reason when there is one.
    cause += std::string(" (") + ZVresultName(result);
    if (std::string(ZVresultName(result)) == "ZVresult(unknown)")
        cause += " " + std::to_string(status);
    if (error != 0)
        cause += std::string(", ") + std::strerror(error);
    return cause + ")";
}

// The size measured here is the bound for every later check. Measuring leaves the stream at the
// end, so it is moved back to 0 before the reader is handed out.
FileReader FileReader::Open(const std::string& path, ZVfileStreamEndianess order)
{
    ZVobjectRef<ZVfileStream> stream = NewStream();
    errno = 0;
    if (stream->OpenFile(path.c_str(), kCacheSize, order) != ZVresultOk) {
        const std::string reason = errno != 0 ? std::strerror(errno) : "the platform refused it";
        throw InspectError(InspectError::Kind::ReadFailed, "cannot open: " + reason, 0, false);
    }
    errno = 0;
    const ZVresult atEnd = stream->GotoEnd();
    if (atEnd != ZVresultOk)
        throw InspectError(InspectError::Kind::ReadFailed, "cannot measure the file: " + StatusCause(atEnd), 0,
                           false);
    const uint64_t size = stream->GetPos();
    errno = 0;
    const ZVresult atStart = stream->SetPos(0);
    if (atStart != ZVresultOk)
        throw InspectError(InspectError::Kind::ReadFailed, "cannot seek to the start: " + StatusCause(atStart), 0);
    return FileReader(std::move(stream), size, order);
}

FileReader FileReader::View(ZVfileStreamEndianess order) const
{
    // Starts as null so that a stream that yields no handle is caught by the test below.
    _ZVfile* handle = nullptr;
    m_stream->GetFileDescriptor(&handle);
    ZVobjectRef<ZVfileStream> stream = NewStream();
    if (handle == nullptr || stream->OpenExternalFile(handle, kCacheSize, order) != ZVresultOk)
        throw InspectError(InspectError::Kind::ReadFailed, "cannot open a second stream over the file", 0,
                           false);
    // The measured size is passed on, so both readers check against the same bound.
    return FileReader(std::move(stream), m_size, order);
}

bool FileReader::Contains(uint64_t offset, uint64_t count) const
{
    // The first test keeps m_size - offset from wrapping, and offset + count is never formed, so
    // huge values cannot overflow. In a file of 100 bytes, offset 96 with count 4 passes, count 5
    // fails, and offset 100 passes only with count 0.
    return offset <= m_size && count <= m_size - offset;
}

void FileReader::Require(uint64_t offset, uint64_t count, const std::string& what) const
{
    if (Contains(offset, count))
        return;
    // Holds just the numbers and fixed words, at most about 115 characters with three 20-digit
    // values; `what` is added outside it and may have any length.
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

void FileReader::ReadFailed(uint64_t offset, const std::string& what, const std::string& cause)
{
    throw InspectError(InspectError::Kind::ReadFailed, "cannot read " + what + ": " + cause, offset);
}

void FileReader::Seek(uint64_t offset)
{
    // A count of 0 accepts the position right at the end of the file, which a field that closes
    // the file needs.
    Require(offset, 0, "position");
    errno = 0;
    const ZVresult moved = m_stream->SetPos(offset);
    if (moved != ZVresultOk)
        ReadFailed(offset, "the file there (cannot seek)", StatusCause(moved));
}

uint64_t FileReader::Position() const
{
    return m_stream->GetPos();
}

void FileReader::Bytes(uint32_t count, uint8_t* out, const std::string& what)
{
    ReadBytes(*this, *m_stream.Get(), count, out, what);
}

void FileReader::BytesAt(uint32_t offset, uint32_t count, uint8_t* out, const std::string& what)
{
    Require(offset, count, what);
    if (count == 0)
        return;
    errno = 0;
    const ZVresult read = m_stream->ReadOffset(offset, count, out);
    if (read != ZVresultOk)
        ReadFailed(offset, what, StatusCause(read));
}

Value FileReader::Text(uint64_t count, const std::string& what)
{
    return ReadText(*this, count, what);
}

void FieldReader::Seek(uint64_t offset)
{
    Require(offset, 0, "position");
    errno = 0;
    // Moves the borrowing reader and not the stream under it, since this object's reads and
    // positions go through m_reader.
    const ZVresult moved = m_reader.SetPos(offset);
    if (moved != ZVresultOk)
        FileReader::ReadFailed(offset, "the file there (cannot seek)", FileReader::StatusCause(moved));
}

void FieldReader::Bytes(uint32_t count, uint8_t* out, const std::string& what)
{
    ReadBytes(*this, m_reader, count, out, what);
}

Value FieldReader::Text(uint64_t count, const std::string& what)
{
    return ReadText(*this, count, what);
}
