// Files that are not regular files: a pipe whose write end the test fills and
// closes, read by name through /proc/self/fd; a FIFO in a fresh folder; a
// pseudo-terminal.
#ifndef ZV_TEST_SPECIAL_FILES_H
#define ZV_TEST_SPECIAL_FILES_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <termios.h>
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

// A pseudo-terminal in raw mode, so that every byte arrives as written: the test
// types into its controller, a reader opens the terminal device by name (a
// character device that cannot seek). ready() is false where the system has
// none to give.
class TestTerminal {
public:
    TestTerminal()
    {
        m_controller = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_controller < 0 || grantpt(m_controller) != 0 || unlockpt(m_controller) != 0)
            return;
        const char* name = ptsname(m_controller);
        if (name == nullptr)
            return;
        m_path = name;
        m_device = open(name, O_RDWR | O_NOCTTY);  // holds the mode while the test runs
        struct termios mode;
        if (m_device < 0 || tcgetattr(m_device, &mode) != 0)
            return;
        cfmakeraw(&mode);
        m_ready = tcsetattr(m_device, TCSANOW, &mode) == 0;
    }
    ~TestTerminal()
    {
        if (m_device >= 0)
            ::close(m_device);
        if (m_controller >= 0)
            ::close(m_controller);
    }
    TestTerminal(const TestTerminal&) = delete;
    TestTerminal& operator=(const TestTerminal&) = delete;

    bool ready() const { return m_ready; }
    const uint8_t* name() const { return reinterpret_cast<const uint8_t*>(m_path.c_str()); }
    // Types `bytes` (a few hundred at the most: the terminal's input queue is small).
    void type(const std::vector<uint8_t>& bytes) const { writeAll(m_controller, bytes); }

private:
    int m_controller = -1;
    int m_device = -1;
    bool m_ready = false;
    std::string m_path;
};

#endif
