#include "InputPath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <zvstream.h>

#include "InspectError.h"

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    throw InspectError(InspectError::Kind::ReadFailed, what + ": " + std::strerror(errno), 0, false);
}

// Copies everything the platform handle delivers into `to`, up to the limit.
void Copy(_ZVfile* from, int to)
{
    std::vector<uint8_t> chunk(65536);
    for (uint64_t copied = 0;;) {
        uint32_t got = 0;
        errno = 0;
        const ZVresult read = ZVReadFile(from, chunk.data(), static_cast<uint32_t>(chunk.size()), &got);
        if (read == ZVresultEndOfFile)
            return;
        if (read != ZVresultOk)
            Fail("cannot read");
        copied += got;
        if (copied > InputPath::kCopyLimit)
            throw InspectError(InspectError::Kind::ReadFailed,
                               "the input goes on past " + std::to_string(InputPath::kCopyLimit >> 30) +
                                   " GiB, the most zvinspect copies from a pipe or a device; give a file's name",
                               0, false);
        for (uint32_t done = 0; done < got;) {
            const ssize_t put = write(to, chunk.data() + done, got - done);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                Fail("cannot copy the input to a temporary file");
            }
            done += static_cast<uint32_t>(put);
        }
    }
}

// True for a regular file of a file system that reports no true size
// (procfs gives 0 for files with content, sysfs 4096 for 5 bytes).
bool SizeUnknown(bool standardInput, const std::string& name)
{
    constexpr long kProcfs = 0x9fa0;
    constexpr long kSysfs = 0x62656572;
    struct statfs system;
    if ((standardInput ? fstatfs(0, &system) : statfs(name.c_str(), &system)) != 0)
        return false;
    return static_cast<long>(system.f_type) == kProcfs || static_cast<long>(system.f_type) == kSysfs;
}

}  // namespace

InputPath::InputPath(const std::string& name)
{
    const bool standardInput = name == "-";
    struct stat status;
    if ((standardInput ? fstat(0, &status) : stat(name.c_str(), &status)) != 0) {
        if (standardInput)
            Fail("cannot open standard input");
        m_path = name;  // the library's open tells why
        return;
    }
    if ((S_ISREG(status.st_mode) && !SizeUnknown(standardInput, name)) || S_ISDIR(status.st_mode)) {
        m_path = standardInput ? "/dev/stdin" : name;
        return;
    }
    // The platform layer reads such a handle forward (a FIFO opened without
    // waiting for a writer); the copy is made through it.
    errno = 0;
    _ZVfile* source = ZVOpenFile(reinterpret_cast<const uint8_t*>(standardInput ? "/dev/stdin" : name.c_str()), 0);
    if (source == nullptr)
        Fail("cannot open");
    std::FILE* copy = std::tmpfile();
    m_copy = copy != nullptr ? dup(fileno(copy)) : -1;
    if (copy != nullptr)
        std::fclose(copy);
    try {
        if (m_copy < 0)
            Fail("cannot make a temporary file for the input");
        Copy(source, m_copy);
    } catch (...) {
        ZVCloseFile(source);
        if (m_copy >= 0)
            close(m_copy);
        m_copy = -1;
        throw;
    }
    ZVCloseFile(source);
    m_path = "/proc/self/fd/" + std::to_string(m_copy);
}

InputPath::~InputPath()
{
    if (m_copy >= 0)
        close(m_copy);
}
