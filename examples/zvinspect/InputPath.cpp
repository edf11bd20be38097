#include "InputPath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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

// True for a regular file whose size the platform layer trusts; false for one
// on a file system that reports no true size (procfs gives 0 for files with
// content, sysfs 4096 for 5 bytes; cgroup, binfmt_misc and the others the
// platform knows), which is read to its real end through a copy instead.
bool SizeIsTrue(const std::string& name)
{
    uint64_t size = 0;
    return ZVSizeOfFile(reinterpret_cast<const uint8_t*>(name.c_str()), &size) == ZVresultOk;
}

// Standard input read through its descriptor: a socket cannot be opened again
// by a name (open(2) refuses /dev/stdin for one), and a pipe read this way is
// the same pipe.
int64_t ReadStandardInput(void*, void* buffer, uint32_t count)
{
    for (;;) {
        const ssize_t got = read(0, buffer, count);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

_ZVfile* OpenStandardInput()
{
    static const ZVFileOps kOps = {ReadStandardInput, nullptr, nullptr};
    return ZVOpenFileCookie(nullptr, 0, &kOps);
}

// True when `status` is that of this process's standard input (the name was
// /dev/stdin, /dev/fd/0 or another name of the same pipe or socket).
bool IsStandardInput(const struct stat& status)
{
    struct stat input;
    return fstat(0, &input) == 0 && input.st_dev == status.st_dev && input.st_ino == status.st_ino;
}

// An unlinked file for the copy, in $TMPDIR (else /tmp); only its descriptor
// remains. A TMPDIR where no file can be made is an error, never /tmp instead:
// the copy may be as large as the input, and TMPDIR says where such files go.
int TemporaryFile()
{
    const char* variable = std::getenv("TMPDIR");
    const std::string folder = variable != nullptr && variable[0] != '\0' ? variable : "/tmp";
    std::string name = folder + "/zvinspect-XXXXXX";
    const int copy = mkostemp(&name[0], O_CLOEXEC);
    if (copy < 0)
        Fail("cannot make a temporary file for the input in " + folder);
    unlink(name.c_str());
    return copy;
}

}  // namespace

InputPath::InputPath(const std::string& name)
{
    const bool standardInput = name == "-";
    const std::string path = standardInput ? "/dev/stdin" : name;
    struct stat status;
    if ((standardInput ? fstat(0, &status) : stat(name.c_str(), &status)) != 0) {
        if (standardInput)
            Fail("cannot open standard input");
        m_path = name;  // the library's open tells why
        return;
    }
    if ((S_ISREG(status.st_mode) && SizeIsTrue(path)) || S_ISDIR(status.st_mode)) {
        m_path = path;
        return;
    }
    // The platform layer reads such a handle forward (a FIFO opened without
    // waiting for a writer); the copy is made through it. Standard input that
    // is not a regular file is read from its descriptor.
    errno = 0;
    const bool fromDescriptor = standardInput || (!S_ISREG(status.st_mode) && IsStandardInput(status));
    _ZVfile* source =
        fromDescriptor ? OpenStandardInput() : ZVOpenFile(reinterpret_cast<const uint8_t*>(name.c_str()), 0);
    if (source == nullptr)
        Fail("cannot open");
    try {
        m_copy = TemporaryFile();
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
