#include "InputPath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "InspectError.h"

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    throw InspectError(InspectError::Kind::ReadFailed, what + ": " + std::strerror(errno), 0, false);
}

// Copies everything `from` delivers into `to`.
void Copy(int from, int to)
{
    std::vector<char> chunk(65536);
    for (;;) {
        const ssize_t got = read(from, chunk.data(), chunk.size());
        if (got == 0)
            return;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot read");
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, chunk.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                Fail("cannot copy the input to a temporary file");
            }
            done += put;
        }
    }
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
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
        m_path = standardInput ? "/dev/stdin" : name;
        return;
    }
    int source = 0;
    if (!standardInput) {
        source = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (source < 0)
            Fail("cannot open");
        // Reads wait for data again; a FIFO without a writer ends at once.
        fcntl(source, F_SETFL, fcntl(source, F_GETFL) & ~O_NONBLOCK);
    }
    std::FILE* copy = std::tmpfile();
    if (copy == nullptr) {
        if (source != 0)
            close(source);
        Fail("cannot make a temporary file for the input");
    }
    m_copy = dup(fileno(copy));
    std::fclose(copy);
    try {
        if (m_copy < 0)
            Fail("cannot make a temporary file for the input");
        Copy(source, m_copy);
    } catch (...) {
        if (source != 0)
            close(source);
        if (m_copy >= 0)
            close(m_copy);
        throw;
    }
    if (source != 0)
        close(source);
    m_path = "/proc/self/fd/" + std::to_string(m_copy);
}

InputPath::~InputPath()
{
    if (m_copy >= 0)
        close(m_copy);
}
