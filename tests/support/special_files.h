// Files that are not regular files: a pipe whose write end the test fills and
// closes, read by name through /proc/self/fd; a FIFO in a fresh folder.
#ifndef ZV_TEST_SPECIAL_FILES_H
#define ZV_TEST_SPECIAL_FILES_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_file.h"

// Writes all of `bytes` to fd (which must have room: a pipe holds 64 KiB).
inline void writeAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
}

class TestPipe {
public:
    // A pipe holding `bytes`, its write end closed: its reader sees them, then the end.
    explicit TestPipe(const std::vector<uint8_t>& bytes)
    {
        int fds[2];
        if (pipe(fds) != 0)
            std::abort();
        m_reader = fds[0];
        writeAll(fds[1], bytes);
        ::close(fds[1]);
        m_path = "/proc/self/fd/" + std::to_string(m_reader);
    }
    ~TestPipe() { ::close(m_reader); }
    TestPipe(const TestPipe&) = delete;
    TestPipe& operator=(const TestPipe&) = delete;

    const uint8_t* name() const { return reinterpret_cast<const uint8_t*>(m_path.c_str()); }

private:
    int m_reader = -1;
    std::string m_path;
};

class TestFifo {
public:
    TestFifo() : m_path(m_folder.scratch("fifo"))
    {
        if (mkfifo(m_path.c_str(), 0600) != 0)
            std::abort();
    }

    const uint8_t* name() const { return reinterpret_cast<const uint8_t*>(m_path.c_str()); }

    // Once a reader has it open: a writer sends `bytes` and closes, so the reader
    // gets them and then the end.
    void send(const std::vector<uint8_t>& bytes) const
    {
        const int writer = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);  // fails without a reader
        if (writer < 0)
            std::abort();
        const int flags = fcntl(writer, F_GETFL);
        fcntl(writer, F_SETFL, flags & ~O_NONBLOCK);
        writeAll(writer, bytes);
        ::close(writer);
    }

private:
    TempFolder m_folder;
    std::string m_path;
};

#endif
