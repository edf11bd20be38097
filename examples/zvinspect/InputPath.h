// InputPath: what the library opens for one name of the command line.
//
// "-" is standard input. A regular file (standard input redirected from one
// included) is opened by its name and read in place. Anything else that can be
// read, a pipe, a FIFO, a character device, a socket or a file of a file
// system whose sizes are 0 or wrong (procfs, sysfs, cgroup, binfmt_misc: every
// one for which the platform layer's ZVSizeOfFile reports no size, so that
// zvinspect and the library agree on them), has neither a true size nor
// backward seeks, which every format here needs (ELF's string table lies
// anywhere, and each range is checked against the file's size before it is
// read): its bytes are copied once, read forward through the platform layer
// (ZVOpenFile, or for standard input its descriptor 0 through
// ZVOpenFileCookie, since a socket cannot be opened again by a name; then
// ZVReadFile) in 64 KiB steps, into an unlinked temporary file in $TMPDIR (else
// /tmp), and that file is inspected. Memory stays bounded; the temporary file
// goes away with the object. A FIFO is opened without waiting for a writer, so
// one with no writer reads as empty. An input that goes on past kCopyLimit
// (/dev/zero, an endless pipe) is refused with ReadFailed once that much is
// copied; so is a TMPDIR where no file can be made.
#ifndef ZVINSPECT_INPUTPATH_H
#define ZVINSPECT_INPUTPATH_H

#include <cstdint>
#include <string>

class InputPath {
public:
    // Throws InspectError (ReadFailed) when the input cannot be opened or copied.
    explicit InputPath(const std::string& name);
    ~InputPath();
    InputPath(const InputPath&) = delete;
    InputPath& operator=(const InputPath&) = delete;

    static constexpr uint64_t kCopyLimit = uint64_t(4) << 30;

    // The path to open: the name itself, or the copy's /proc/self/fd path.
    const std::string& path() const { return m_path; }
    // True when the input was copied first.
    bool copied() const { return m_copy >= 0; }

private:
    std::string m_path;
    int m_copy = -1;
};

#endif
