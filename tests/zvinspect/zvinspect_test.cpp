// zvinspect run as a program on files built here: well-formed ELF (32/64-bit,
// both byte orders), FLAC and WebAssembly files give the right facts, and
// truncated or malformed ones give one clear error line naming the file and the
// offset, a non-zero status, and never a crash or a hang (every run has a time
// limit, and the sanitizer builds catch any read outside a buffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Md5.h"
#include "temp_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Running the program -------------------------------------------------------

struct Outcome {
    // It stays -1 as well when the run never got going: RunInspect returns an untouched Outcome if
    // the pipe, the socket pair, the fork or the wait fails, so a test expecting 0, 1 or 2 fails
    // there too. A status of 127 comes from the child itself, when it could not redirect its
    // output or input or could not exec the program.
    int status = -1;  // exit status, or -1 when a signal ended the program
    // Zero after a normal exit. A run that outlives its time limit shows up here as SIGALRM, which
    // is how a hang is told from a wrong answer.
    int signal = 0;
    std::string out;
    std::string err;
    long peakKiB = 0;  // the program's peak resident size (the test's own at the fork included)
    // Taken from the size of the output file, so it is the full count even when `out` holds just
    // the head and the tail.
    size_t outSize = 0;
};

// What the program reads on its standard input: nothing (/dev/null), a file
// redirected to it, or bytes written into a pipe or a socket; and the variables
// set in its environment ("NAME=value").
struct Input {
    // The kind decides how `fileOrBytes` is read: a path for File, the bytes themselves for Pipe
    // and Socket, and nothing for None.
    enum class Kind { None, File, Pipe, Socket } kind = Kind::None;
    std::string fileOrBytes;
    std::vector<std::string> environment;
    // Called with the program's process id once the bytes are written into the
    // pipe or socket, before it is closed.
    std::function<void(pid_t)> whileOpen;
    // The three makers leave `environment` and `whileOpen` empty; a test that needs them sets them
    // on the returned value before the run.
    static Input File(const std::string& path) { return Input{Kind::File, path, {}, {}}; }
    static Input Pipe(const std::string& bytes) { return Input{Kind::Pipe, bytes, {}, {}}; }
    static Input Socket(const std::string& bytes) { return Input{Kind::Socket, bytes, {}, {}}; }
};

// The build folder comes from ZV_TEST_BINARY_DIR; without it the path is relative to the working
// directory, so the test then has to be started from the build folder. The fixture checks this
// same path before each test and skips when nothing executable is there.
std::string ProgramPath()
{
    const char* root = std::getenv("ZV_TEST_BINARY_DIR");
    return std::string(root != nullptr ? root : ".") + "/examples/zvinspect/zvinspect";
}

// A file that cannot be opened reads as an empty string, not as an error, so a caller that must
// tell the two apart has to check for itself.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first `head` bytes of the file and its last `tail` bytes (all of it when
// it is no longer than both).
std::string HeadAndTail(const std::string& path, size_t head, size_t tail)
{
    // Opened at its end, so that the position gives the size without reading the file.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const size_t size = static_cast<size_t>(in.tellg());
    // With the sizes RunInspect passes, 1,048,576 and 4,096, an output of up to 1,052,672 bytes is
    // returned whole. A longer one gives the two pieces joined with no mark between them, so a
    // search could in principle match across the seam.
    if (size <= head + tail)
        return ReadAll(path);
    std::string text(head + tail, '\0');
    in.seekg(0);
    in.read(&text[0], static_cast<std::streamsize>(head));
    in.seekg(static_cast<std::streamoff>(size - tail));
    in.read(&text[head], static_cast<std::streamsize>(tail));
    return text;
}

// Runs zvinspect with `arguments`, stopped by SIGALRM after 60 seconds. With
// `wholeOutput` false, `out` keeps only the first MiB and the last 4 KiB.
Outcome RunInspect(const std::vector<std::string>& arguments, const Input& input = Input(), bool wholeOutput = true)
{
    // Both output streams go to files and not to pipes. The parent is busy writing the input and
    // then waits for the child; if the child's output went through a pipe that nobody was
    // draining, a large report would fill it and both processes would stand still.
    TempFolder folder;
    const std::string outPath = folder.scratch("stdout");
    const std::string errPath = folder.scratch("stderr");
    const std::string program = ProgramPath();
    // execv wants an array of plain pointers. These point into `program` and `arguments`, which
    // outlive the call, and the array is built before the fork so that the child has nothing left
    // to allocate for it.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the arguments by this null pointer; it has no count.
    argv.push_back(nullptr);

    const bool stream = input.kind == Input::Kind::Pipe || input.kind == Input::Kind::Socket;
    // A pipe has a fixed direction, [0] for reading and [1] for writing, and a socket pair has two
    // equal ends, so the same indexes serve both kinds. With any other input they stay -1 and are
    // not touched.
    int pipeEnds[2] = {-1, -1};  // [0] the program's standard input, [1] the test's end
    if (input.kind == Input::Kind::Pipe && pipe(pipeEnds) != 0)
        return Outcome();
    if (input.kind == Input::Kind::Socket && socketpair(AF_UNIX, SOCK_STREAM, 0, pipeEnds) != 0)
        return Outcome();
    const pid_t child = fork();
    if (child == 0) {
        // From here to execv the code runs in the child. The files are opened before standard
        // error is replaced, and an open or dup2 that fails ends the child at once with status
        // 127.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit and not exit: the child is a copy of the test process, and exit would run that
        // process's exit handlers and write out its buffered output a second time.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        // putenv keeps the pointer it is given instead of copying the text. The strings belong to
        // `input`, which is alive until execv copies the environment into the new program image.
        for (const std::string& variable : input.environment)
            putenv(const_cast<char*>(variable.c_str()));  // this process execs at once
        int in = -1;
        if (stream) {
            in = pipeEnds[0];
            // The child must give up the writing end. If it kept it, its own standard input would
            // still have a writer after the test closed its end, and the program would wait for an
            // end of input that could not come.
            close(pipeEnds[1]);
        } else {
            in = open(input.kind == Input::Kind::File ? input.fileOrBytes.c_str() : "/dev/null", O_RDONLY);
        }
        if (in < 0 || dup2(in, 0) < 0)
            _exit(127);
        // Set here and not before the fork, because a new process starts with no pending alarm of
        // its own. The default action of SIGALRM ends the program, and the parent then sees a
        // signal and no exit status.
        alarm(60);  // a pending alarm survives exec: a hang ends in SIGALRM
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (stream) {
        // With the signal ignored, a write to a program that has stopped reading returns -1 and
        // the loop below ends; by default it would kill the test process. The setting is made
        // after the fork, and it lasts for the rest of the test process.
        std::signal(SIGPIPE, SIG_IGN);  // the program may stop reading early
        // Without this the test would itself count as a reader, and a write after the program had
        // exited would block on a full pipe and not fail.
        close(pipeEnds[0]);
        const std::string& bytes = input.fileOrBytes;
        // One write may take just a part of the bytes, since a pipe holds a limited amount, so the
        // loop goes on from where the last one stopped. A failed write is no error here: a program
        // that rejects its input early need not read the rest, and its status is judged later.
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t put = write(pipeEnds[1], bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                break;
            done += static_cast<size_t>(put);
        }
        // After a failed fork there is no process to hand to the callback, and -1 must not be used
        // as a process id. The callback sees the program after it was sent all its bytes but
        // before the end of input, so the program is still waiting for more.
        if (input.whileOpen && child > 0)
            input.whileOpen(child);
        // Closing this end is what the program sees as the end of its input. It has to happen
        // before wait4, or the program would wait for the test and the test for the program.
        close(pipeEnds[1]);
    }
    Outcome outcome;
    int raw = 0;
    struct rusage usage {};
    // wait4 gives the resource use of this one child. The totals for all children that getrusage
    // offers would keep the largest peak of the earlier runs and spoil the memory checks.
    if (child < 0 || wait4(child, &raw, 0, &usage) != child)
        return outcome;
    // Linux counts this field in KiB, the unit of kMemoryBoundKiB.
    outcome.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(raw))
        outcome.status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        outcome.signal = WTERMSIG(raw);
    // Whole output is the default because the tests search it for pieces anywhere. The runs on 1
    // MiB inputs keep 1 MiB from the start and 4 KiB from the end, enough to look at how a
    // document begins and ends.
    outcome.out = wholeOutput ? ReadAll(outPath) : HeadAndTail(outPath, 1 << 20, 4096);
    struct stat written {};
    // Measured apart from `out`, which may have been shortened. A stat that fails gives 0.
    outcome.outSize = stat(outPath.c_str(), &written) == 0 ? static_cast<size_t>(written.st_size) : 0;
    outcome.err = ReadAll(errPath);
    return outcome;
}

bool Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

// A final newline does not add an empty line: "a\n" gives one line and "a\nb" two, and empty text
// gives none. The tests count error lines with it, so a forged or an extra line in a message
// changes the count.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Writes the offset the way the program's messages do, in both bases: 140 becomes "offset 0x8c
// (140)". Tests build the expected text with it, so they check both numbers at once.
std::string HexOffset(uint64_t offset)
{
    char text[48];
    std::snprintf(text, sizeof text, "offset 0x%llx (%llu)", static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(offset));
    return text;
}

// ---- Building files ------------------------------------------------------------

// Writes integers of a chosen byte order at given offsets, growing the bytes.
class Writer {
public:
    explicit Writer(bool bigEndian) : m_big(bigEndian) {}
    // An offset equal to the current size appends, and this is how most builders below use it; a
    // larger one leaves zero bytes in the gap. The value is cut to `size` bytes without a check,
    // and `size` may be at most 8, the width of the value.
    void Put(Bytes& bytes, size_t offset, uint64_t value, size_t size) const
    {
        if (bytes.size() < offset + size)
            bytes.resize(offset + size);
        for (size_t i = 0; i < size; ++i) {
            // In big-endian order the first byte is the highest one. For 34 in three bytes the
            // shifts are 16, 8 and 0, giving 00 00 22; in little-endian order they are 0, 8 and
            // 16, giving 22 00 00.
            const size_t shift = 8 * (m_big ? size - 1 - i : i);
            bytes[offset + i] = static_cast<uint8_t>(value >> shift);
        }
    }

private:
    bool m_big;
};

// The characters go in alone, with neither a length nor a terminating zero; a format that needs
// one gets it from the caller.
void Append(Bytes& bytes, const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// A small ELF file: sections null, .text, .bss (NOBITS, not in the file) and
// .shstrtab, the section table last. Offsets of the fields the tests change are
// kept.
struct ElfFile {
    // These two choices fix every offset given by the methods below, so they have to be set before
    // any of those is used. MakeElf sets them first.
    bool wide = false;
    bool big = false;
    Bytes bytes;
    size_t textOffset = 0;
    size_t stringsOffset = 0;
    size_t stringsSize = 0;
    size_t tableOffset = 0;
    size_t entrySize = 0;

    // Three word-sized fields start at offset 24 and the section table's offset is the third: 24 +
    // 2 x 8 = 40 in the 64-bit form and 24 + 2 x 4 = 32 in the 32-bit one. The later fields move
    // along for the same reason.
    size_t ShoffField() const { return wide ? 40 : 32; }
    size_t ShentsizeField() const { return wide ? 58 : 46; }
    size_t ShnumField() const { return wide ? 60 : 48; }
    size_t ShstrndxField() const { return wide ? 62 : 50; }
    // No range check: an index past the table simply gives the place where such an entry would be.
    size_t Header(size_t index) const { return tableOffset + index * entrySize; }
    // Offsets inside a section header.
    size_t OffsetField(size_t index) const { return Header(index) + (wide ? 24 : 16); }
    // One word after the offset field: 24 + 8 = 32, or 16 + 4 = 20. The link field follows one
    // word later, at 40 or 24, and is 4 bytes in both classes.
    size_t SizeField(size_t index) const { return Header(index) + (wide ? 32 : 20); }
    size_t LinkField(size_t index) const { return Header(index) + (wide ? 40 : 24); }
    size_t Word() const { return wide ? 8 : 4; }
    // Writes in the file's own byte order, so one change in a test case holds for both orders. An
    // offset past the end grows the file.
    void Put(size_t offset, uint64_t value, size_t size) { Writer(big).Put(bytes, offset, value, size); }
};

// The layout is header, 16 bytes of code, the section names, padding to a multiple of 8, then four
// section headers. The .bss section claims 1 MiB that the file does not hold, so a reader that
// bounds-checks NOBITS contents like others would refuse this well-formed file.
ElfFile MakeElf(bool wide, bool big)
{
    ElfFile elf;
    elf.wide = wide;
    elf.big = big;
    const size_t headerSize = wide ? 64 : 52;
    elf.entrySize = wide ? 64 : 40;
    // The length is given because the text begins with a zero byte, which would otherwise end it
    // at once. The names start at 1 (.text), 7 (.bss) and 12 (.shstrtab), the values used in the
    // section list below; offset 0 is the empty name.
    const std::string strings = std::string("\0.text\0.bss\0.shstrtab\0", 22);
    elf.textOffset = headerSize;
    elf.stringsOffset = headerSize + 16;
    elf.stringsSize = strings.size();
    // Rounded up to a multiple of 8. In the 64-bit form the names end at 64 + 16 + 22 = 102 and
    // the table starts at 104; in the 32-bit form they end at 90 and it starts at 96.
    elf.tableOffset = (elf.stringsOffset + elf.stringsSize + 7) / 8 * 8;

    Bytes& b = elf.bytes;
    // The full size is reserved as zeros at once: 104 + 4 x 64 = 360 bytes, or 96 + 4 x 40 = 256.
    // Fields that are not written below, such as the program header table's, therefore read as 0.
    b.assign(elf.tableOffset + 4 * elf.entrySize, 0);
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', static_cast<uint8_t>(wide ? 2 : 1), static_cast<uint8_t>(big ? 2 : 1), 1};
    std::copy(std::begin(ident), std::end(ident), b.begin());
    const size_t w = elf.Word();
    elf.Put(16, 3, 2);                       // e_type: DYN
    elf.Put(18, big ? 22 : 62, 2);           // e_machine
    elf.Put(20, 1, 4);                       // e_version
    elf.Put(24, 0x1000, w);                  // e_entry
    elf.Put(24 + 2 * w, elf.tableOffset, w); // e_shoff
    // The size of the header itself lies three 2-byte fields before the section entry size. The
    // two between them describe program headers and stay 0, as the file has none.
    elf.Put(elf.ShentsizeField() - 6, headerSize, 2);  // e_ehsize
    elf.Put(elf.ShentsizeField(), elf.entrySize, 2);
    elf.Put(elf.ShnumField(), 4, 2);
    elf.Put(elf.ShstrndxField(), 3, 2);
    for (size_t i = 0; i < 16; ++i)
        b[elf.textOffset + i] = static_cast<uint8_t>(0x90 + i);
    std::copy(strings.begin(), strings.end(), b.begin() + static_cast<std::ptrdiff_t>(elf.stringsOffset));

    struct Section {
        uint32_t name, type;
        uint64_t flags, address, offset, size;
    };
    // Name offset, type, flags, address, file offset and size. Flags 6 for .text are allocate and
    // execute, which the report shows as "AX"; type 8 is NOBITS and type 3 a string table. Both
    // .bss and .shstrtab give the same file offset, which is allowed because .bss takes no room in
    // the file.
    const Section sections[] = {{0, 0, 0, 0, 0, 0},
                                {1, 1, 6, 0x1000, elf.textOffset, 16},
                                {7, 8, 3, 0x2000, elf.stringsOffset, 0x100000},
                                {12, 3, 0, 0, elf.stringsOffset, elf.stringsSize}};
    for (size_t i = 0; i < 4; ++i) {
        // A section header starts with two 4-byte fields, followed by four word-sized ones.
        // Writing them by the word size puts the file offset at 8 + 2w, which is 24 or 16, the
        // same place as OffsetField gives.
        const size_t at = elf.Header(i);
        elf.Put(at, sections[i].name, 4);
        elf.Put(at + 4, sections[i].type, 4);
        elf.Put(at + 8, sections[i].flags, w);
        elf.Put(at + 8 + w, sections[i].address, w);
        elf.Put(at + 8 + 2 * w, sections[i].offset, w);
        elf.Put(at + 8 + 3 * w, sections[i].size, w);
        elf.Put(at + 8 + 6 * w, 1, w);  // sh_addralign
    }
    return elf;
}

// A FLAC stream: STREAMINFO, VORBIS_COMMENT, PADDING (last), then frame bytes.
struct FlacFile {
    Bytes bytes;
    size_t commentBlock = 0;  // offset of the VORBIS_COMMENT block header
    size_t commentCount = 0;  // offset of the comment count field
    size_t paddingBlock = 0;
};

// The blocks are laid out so that the offsets can be followed by hand: STREAMINFO's header at 4,
// the comment block's at 42, the padding block's at 99, and the frame bytes at 111. The sample
// count is above 32 bits on purpose, to catch a reader that keeps it in a 32-bit number.
FlacFile MakeFlac()
{
    FlacFile flac;
    Bytes& b = flac.bytes;
    Append(b, "fLaC");
    // A block header is one byte, whose top bit marks the last block and whose other seven are the
    // type, followed by a 3-byte big-endian length that does not count the header.
    b.push_back(0x00);  // STREAMINFO, not last
    Writer(true).Put(b, b.size(), 34, 3);
    // min block 4096, max block 4608, min frame 14, max frame 2540, rate 96000,
    // 6 channels, 24 bits, 0x912345678 samples (above 32 bits), MD5 00 11 .. ff.
    const uint8_t info[18] = {0x10, 0x00, 0x12, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x09, 0xEC,
                              0x17, 0x70, 0x0B, 0x79, 0x12, 0x34, 0x56, 0x78};
    b.insert(b.end(), std::begin(info), std::end(info));
    // Multiples of 0x11 give the bytes 00, 11, 22 up to ff, so a digest printed in the wrong order
    // is seen at once. It belongs to no audio; the frame is cut before the program could compare
    // it.
    for (int i = 0; i < 16; ++i)
        b.push_back(static_cast<uint8_t>(i * 0x11));

    flac.commentBlock = b.size();
    Bytes body;
    // The numbers inside the comment block are little-endian, unlike all others in the file, so
    // this block needs a writer of its own.
    const Writer little(false);
    const std::string vendor = "zvinspect test";
    little.Put(body, 0, vendor.size(), 4);
    Append(body, vendor);
    // Computed before the count is added, while the size of the body is still the count's offset
    // in it: 42 + 4 + (4 + 14) = 64. A test overwrites the field here, and the first comment's
    // length 4 bytes further on.
    flac.commentCount = flac.commentBlock + 4 + body.size();
    little.Put(body, body.size(), 2, 4);
    for (const std::string comment : {"TITLE=Tone", "ARTIST=Nobody"}) {
        little.Put(body, body.size(), comment.size(), 4);
        Append(body, comment);
    }
    // Type 4 without the last-block bit. The body was built first because its size has to be
    // written in front of it.
    b.push_back(0x04);
    Writer(true).Put(b, b.size(), body.size(), 3);
    b.insert(b.end(), body.begin(), body.end());

    flac.paddingBlock = b.size();
    b.push_back(0x81);  // PADDING, last
    Writer(true).Put(b, b.size(), 8, 3);
    b.insert(b.end(), 8, 0);
    // The start of a plausible frame and then nothing more, so the metadata are complete and the
    // decoder stops inside frame 0. The tests expect the error at the frame's first byte, 12 bytes
    // after the padding block's header.
    const uint8_t frame[] = {0xFF, 0xF8, 0x69, 0x08, 0x00, 0x00};
    b.insert(b.end(), std::begin(frame), std::end(frame));
    return flac;
}

// ---- FLAC audio frames, encoded here ---------------------------------------------

// Bits appended most significant first.
class BitSink {
public:
    // Takes the low `bits` bits of the value, highest first, and ignores those above. A byte
    // reaches `bytes` when its eighth bit has come in, so whoever reads `bytes` has to be at a
    // byte boundary or call Align before. Zero bits write nothing.
    void Put(uint64_t value, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;) {
            // The byte is not cleared after it was stored: eight further shifts push its old bits
            // out of the top.
            m_byte = static_cast<uint8_t>(m_byte << 1 | ((value >> i) & 1));
            if (++m_count == 8) {
                bytes.push_back(m_byte);
                m_count = 0;
            }
        }
    }
    // The conversion to unsigned keeps the two's complement pattern, of which Put takes the low
    // bits: -2 in 5 bits is written as 11110. A value too wide for the width loses its top bits
    // silently.
    void PutSigned(int64_t value, unsigned bits) { Put(static_cast<uint64_t>(value), bits); }
    // Pads with `fill` bits (its top ones first) to a byte.
    unsigned Align(uint64_t fill = 0)
    {
        // Zero when the sink is already at a boundary; the outer remainder turns 8 into 0. With 5
        // bits waiting it is 3, and a fill of 0x20 is moved down by 5 and written as 001.
        const unsigned pad = (8 - m_count) % 8;
        Put(fill >> (8 - pad), pad);
        // The count is recorded for each frame, so that a test can find the frames that have
        // padding bits to spoil.
        return pad;
    }
    Bytes bytes;

private:
    uint8_t m_byte = 0;
    unsigned m_count = 0;
};

// The check of a frame header: polynomial 0x07, a start value of 0, top bit first and no final
// inversion. It is worked out bit by bit and not with a table, so that it shares nothing with the
// decoder it is used to test.
uint8_t FlacCrc8(const uint8_t* bytes, size_t count)
{
    unsigned crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
    }
    return static_cast<uint8_t>(crc);
}

// The same scheme with 16 bits and the polynomial 0x8005, taken over the whole frame from its sync
// code to its padding, the CRC-8 included.
uint16_t FlacCrc16(const uint8_t* bytes, size_t count)
{
    unsigned crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= unsigned{bytes[i]} << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x8005) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return static_cast<uint16_t>(crc);
}

// How one subframe is coded. The fields a broken case sets take any value.
struct SubframeCode {
    enum class Kind { Constant, Verbatim, Fixed, Lpc } kind = Kind::Fixed;
    // The number of warm-up samples written as they are before the residual. For LPC it has to
    // equal the number of coefficients, which the Lpc helper sees to.
    unsigned order = 2;
    std::vector<int64_t> coefficients;  // LPC
    unsigned precision = 12;            // LPC: bits of each coefficient (16 writes the reserved code 15)
    int shift = 0;                      // LPC
    // How many low bits of each sample are dropped before coding. The audio must have zeros there,
    // or the decoded samples will not match those the MD5 was taken of.
    unsigned wasted = 0;
    unsigned method = 0;  // 0: 4-bit Rice parameters, 1: 5-bit, 2 and 3 reserved
    unsigned partitionOrder = 0;
    // One for each of the 2^partitionOrder partitions; PutResidual reads them with a range check
    // and throws when one is missing. The escape is 15 with 4-bit parameters and 31 with 5-bit
    // ones.
    std::vector<int> parameters;  // per partition; the escape code writes raw numbers
    // It replaces the written code alone. The data that follow are still coded by `kind`, so a
    // test can produce a type that does not fit its contents; -1 leaves the type to the kind.
    int type = -1;                // a type code written instead of the kind's
    bool leadingBit = false;      // the bit before the type
};

// One frame: its audio per channel (decoded, before any decorrelation) and codes.
struct FrameCode {
    // The codes from 8 up describe pairs, so they need exactly two channels of audio. The audio is
    // left and right in those cases too; the encoder makes the side and mid signals itself.
    unsigned channelCode = 1;  // 0-7 independent channels, 8 left/side, 9 side/right, 10 mid/side
    std::vector<std::vector<int64_t>> audio;
    std::vector<SubframeCode> subframes;
    unsigned bitsCode = 4;   // 16 bits
    unsigned rateCode = 4;   // 8000 Hz
    // Code 6 carries the size in 8 bits and 7 in 16 bits. Any other code writes no size, so it
    // must name the block size the audio really has, for example 1 for 192, 8 for 256 or 12 for
    // 4096.
    unsigned sizeCode = 6;   // the block size - 1 in 8 bits after the number
    bool variable = false;   // numbers samples, not frames
    // Written as given, with no check against the frame's place in the stream. A caller that wants
    // a valid stream advances it by 1 per frame, or by the block size when `variable` is set.
    uint64_t number = 0;
    uint64_t padding = 0;    // the bits that pad the frame to a byte
};

struct FlacStream {
    Bytes bytes;
    // It has one entry more than there are frames, so frames[k + 1] is where frame k ends even for
    // the last one. That extra entry also serves the test of bytes after the last frame.
    std::vector<size_t> frames;   // each frame's offset, and the end last
    std::vector<size_t> headers;  // each frame's header length, its CRC-8 left out
    std::vector<unsigned> pads;   // each frame's padding bits
    // The other half of that byte belongs to the sample width, so a test that clears the count
    // must keep the top four bits.
    size_t totalField = 0;        // STREAMINFO's byte holding the sample count's top bits
    size_t md5Field = 0;
    uint64_t samples = 0;
};

// The two's complement range: 4 bits hold -8 to 7. A width of 0 holds the number 0 alone, which
// lets a partition of zeros be escaped with no bits per sample.
bool FitsBits(int64_t value, unsigned bits)
{
    return bits == 0 ? value == 0 : value >= -(int64_t{1} << (bits - 1)) && value < (int64_t{1} << (bits - 1));
}

// Folds signed numbers into unsigned ones with the small ones first: 0, -1, 1, -2 become 0, 1, 2,
// 3. Rice codes are short for small numbers of either sign only after this step.
int64_t Zigzag(int64_t value) { return value >= 0 ? 2 * value : -2 * value - 1; }

// Writes the method, the partition order and then each partition with its own parameter. A
// partition spans an equal share of the block, but the warm-up samples count as part of the first
// one: 64 samples of order 2 in two partitions give 30 and 32 residuals.
void PutResidual(BitSink& sink, const std::vector<int64_t>& residual, size_t order, const SubframeCode& code)
{
    sink.Put(code.method, 2);
    sink.Put(code.partitionOrder, 4);
    // Escape codes are the parameter with all its bits set. The reserved methods 2 and 3 are
    // written with 4-bit parameters; the decoder is expected to stop at the method before it reads
    // one.
    const unsigned parameterBits = code.method == 1 ? 5 : 4;
    const unsigned escape = code.method == 1 ? 31 : 15;
    const size_t partitions = size_t{1} << code.partitionOrder;
    const size_t per = (residual.size() + order) / partitions;
    // Either the block does not divide evenly, such as 64 samples in 128 partitions, or the
    // warm-up is longer than a partition, such as order 4 with partitions of 2. The method and
    // partition order are already written, which is all the decoder needs to see the fault.
    if (per * partitions != residual.size() + order || per < order)
        return;  // partitions that do not fit the block: the decoder stops here
    size_t at = 0;
    for (size_t p = 0; p < partitions; ++p) {
        const unsigned k = static_cast<unsigned>(code.parameters.at(p));
        sink.Put(k, parameterBits);
        const size_t count = per - (p == 0 ? order : 0);
        if (k == escape) {
            // The narrowest width that holds the partition (0 when it is all zero).
            unsigned raw = 0;
            // The width grows while any number does not fit and does not shrink again, so after
            // the loop it suits the widest one. It stops at 31, the most its 5-bit field can say.
            for (size_t i = 0; i < count; ++i)
                while (raw < 31 && !FitsBits(residual[at + i], raw))
                    ++raw;
            sink.Put(raw, 5);
            for (size_t i = 0; i < count && raw > 0; ++i)
                sink.PutSigned(residual[at + i], raw);
        } else {
            for (size_t i = 0; i < count; ++i) {
                // A Rice code is the quotient in unary, a 1 to end it, then the low k bits. With k
                // = 2 the residual -3 folds to 5: quotient 1 and remainder 1, so the bits are 0,
                // 1, 01.
                const uint64_t folded = static_cast<uint64_t>(Zigzag(residual[at + i]));
                for (uint64_t zeros = folded >> k; zeros > 0; --zeros)
                    sink.Put(0, 1);
                sink.Put(1, 1);
                // Put takes just the low k bits, so the quotient need not be masked off.
                sink.Put(folded, k);
            }
        }
        // Moves to the next partition's residuals. The vector starts after the warm-up samples, so
        // no order is added here.
        at += count;
    }
}

// The parts come in a fixed order: a reserved bit, the type, the wasted-bits flag and count, the
// warm-up samples, for LPC the precision, shift and coefficients, and last the residual. The
// prediction is made from the samples as they are after the wasted bits are dropped, since those
// are what the decoder has at that point.
void PutSubframe(BitSink& sink, const std::vector<int64_t>& signal, unsigned bits, const SubframeCode& code)
{
    unsigned type = 0;
    switch (code.kind) {
    case SubframeCode::Kind::Constant: type = 0; break;
    case SubframeCode::Kind::Verbatim: type = 1; break;
    // The order is part of the type code: fixed predictors of order 0 to 4 take 8 to 12, and LPC
    // of order 1 to 32 takes 32 to 63.
    case SubframeCode::Kind::Fixed: type = 8 + code.order; break;
    case SubframeCode::Kind::Lpc: type = 31 + code.order; break;
    }
    if (code.type >= 0)
        type = static_cast<unsigned>(code.type);
    sink.Put(code.leadingBit ? 1 : 0, 1);
    sink.Put(type, 6);
    sink.Put(code.wasted > 0 ? 1 : 0, 1);
    if (code.wasted > 0) {
        // The count is in unary, one less than its value in zeros and then a 1: three wasted bits
        // are written as 0, 0, 1 after the flag.
        sink.Put(0, code.wasted - 1);
        sink.Put(1, 1);
    }
    // Later samples are written this much narrower. With 16 wasted bits of 16 the width is 0 and
    // no sample bits are written at all, which is the broken case one test asks for.
    const unsigned width = bits - code.wasted;
    std::vector<int64_t> x(signal.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = signal[i] >> code.wasted;
    // The first sample stands for the whole block. Nothing checks that the others are equal, so
    // the audio given with this kind has to be constant.
    if (code.kind == SubframeCode::Kind::Constant) {
        sink.PutSigned(x[0], width);
        return;
    }
    if (code.kind == SubframeCode::Kind::Verbatim) {
        for (const int64_t v : x)
            sink.PutSigned(v, width);
        return;
    }
    const size_t order = code.order;
    for (size_t i = 0; i < order; ++i)
        sink.PutSigned(x[i], width);
    std::vector<int64_t> residual;
    if (code.kind == SubframeCode::Kind::Fixed) {
        // Weights of the previous samples, the nearest first, by order. Order 2 predicts 2a - b,
        // so the samples 10, 20, 30 give a prediction of 30 for the third and a residual of 0; a
        // straight ramp has no residual.
        static const int64_t weights[5][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}};
        for (size_t i = order; i < x.size(); ++i) {
            int64_t prediction = 0;
            for (size_t j = 0; j < order; ++j)
                prediction += weights[order][j] * x[i - 1 - j];
            residual.push_back(x[i] - prediction);
        }
    } else {
        // The field holds the precision less one, so 12 is written as 11. A precision of 16 gives
        // 15, the reserved code.
        sink.Put(code.precision - 1, 4);
        // The shift is a signed field, so a negative one can be written; the decoder is to refuse
        // it.
        sink.PutSigned(code.shift, 5);
        for (const int64_t c : code.coefficients)
            sink.PutSigned(c, code.precision);
        for (size_t i = order; i < x.size(); ++i) {
            int64_t sum = 0;
            // The first coefficient belongs to the nearest earlier sample. Sums are kept in 64
            // bits: 24-bit samples with 15-bit coefficients already pass 32 bits.
            for (size_t j = 0; j < order; ++j)
                sum += code.coefficients[j] * x[i - 1 - j];
            // The sum is shifted down before it is subtracted, rounding towards minus infinity as
            // the decoder's shift does; any other rounding would put the samples off by one. A
            // coefficient of 4096 with shift 12 is thus a weight of 1. A negative shift is not
            // applied, as that frame is not meant to decode.
            residual.push_back(x[i] - (code.shift >= 0 ? sum >> code.shift : sum));
        }
    }
    PutResidual(sink, residual, order, code);
}

// A FLAC stream of `channels` channels of `bits` bits at 8000 Hz: STREAMINFO
// (last, with the sample count and the MD5 of the audio), then the frames.
FlacStream MakeFlacFrames(unsigned channels, unsigned bits, const std::vector<FrameCode>& frames)
{
    // Two passes over the frames: the first computes the MD5 and the sample count, because
    // STREAMINFO with both comes first in the file, and the second codes the frames. Each frame is
    // built in a sink of its own, so that its CRCs start at its first byte.
    FlacStream flac;
    Md5 md5;
    for (const FrameCode& frame : frames) {
        const size_t n = frame.audio[0].size();
        // The digest is over the plain samples as interleaved little-endian numbers: sample 0 of
        // each channel, then sample 1. A sample takes the whole bytes that hold it, 2 for 16 bits
        // and 3 for 24, with its sign bits carried up.
        for (size_t i = 0; i < n; ++i)
            for (const auto& channel : frame.audio)
                for (unsigned b = 0; b < (bits + 7) / 8; ++b) {
                    const uint8_t byte = static_cast<uint8_t>(static_cast<uint64_t>(channel[i]) >> (8 * b));
                    md5.Update(&byte, 1);
                }
        // Samples are counted per channel, so a stereo block of 64 adds 64 and not 128.
        flac.samples += n;
    }
    uint8_t digest[16];
    md5.Final(digest);
    BitSink head;
    head.Put(0x664C6143, 32);  // "fLaC"
    head.Put(0x80, 8);         // STREAMINFO, last
    head.Put(34, 24);
    // The block size bounds are 16 and 65535 whatever the frames hold, and the frame size bounds
    // are 0, which means unknown. One header then suits all the tests.
    head.Put(16, 16);
    head.Put(65535, 16);
    head.Put(0, 24);
    head.Put(0, 24);
    head.Put(8000, 20);
    head.Put(channels - 1, 3);
    head.Put(bits - 1, 5);
    // Rate, channels, width and count take 20 + 3 + 5 + 36 = 64 bits, so the digest after them
    // starts on a byte boundary and the sink holds no half byte when it is copied.
    head.Put(flac.samples, 36);
    for (const uint8_t byte : digest)
        head.Put(byte, 8);
    flac.bytes = head.bytes;
    // STREAMINFO's contents start at 8, after the stream marker and the block header. The count's
    // top four bits share its byte 13 with the sample width, and the digest starts at byte 18.
    flac.totalField = 8 + 13;
    flac.md5Field = 8 + 18;
    for (const FrameCode& frame : frames) {
        const size_t n = frame.audio[0].size();
        BitSink sink;
        // With the zero bit and the blocking bit after it, the sync code makes the bytes FF F8, or
        // FF F9 for frames numbered by samples. The fields up to the number fill exactly 4 bytes,
        // which is why the tests expect a bad size or rate code at offset 2, a bad channel or
        // sample size code at 3 and a bad number at 4.
        sink.Put(0x3FFE, 14);
        sink.Put(0, 1);
        sink.Put(frame.variable ? 1 : 0, 1);
        sink.Put(frame.sizeCode, 4);
        sink.Put(frame.rateCode, 4);
        sink.Put(frame.channelCode, 4);
        sink.Put(frame.bitsCode, 3);
        sink.Put(0, 1);
        // The number, coded as UTF-8 is, extended to 36 bits.
        const uint64_t number = frame.number;
        if (number < 0x80) {
            sink.Put(number, 8);
        } else {
            unsigned extra = 1;  // continuation bytes: 6 bits each, 6 - extra in the first byte
            // With `extra` continuation bytes the first byte has 6 - extra bits free and the
            // others 6 each: 11 bits for one, 16 for two, up to 36 for six. The loop takes the
            // shortest form that holds the number.
            while (extra < 6 && number >> (6 - extra + 6 * extra) != 0)
                ++extra;
            // The first byte starts with one more set bit than there are continuation bytes. For
            // 256: one continuation byte, a first byte of 0xC0 | 4 = 0xC4, then 0x80 | 0 = 0x80.
            sink.Put(((0xFFu << (7 - extra)) & 0xFF) | (number >> (6 * extra)), 8);
            for (unsigned i = extra; i-- > 0;)
                sink.Put(0x80 | ((number >> (6 * i)) & 0x3F), 8);
        }
        if (frame.sizeCode == 6)
            sink.Put(n - 1, 8);
        else if (frame.sizeCode == 7)
            sink.Put(n - 1, 16);
        // Recorded before the CRC-8 is added, so the start of the frame plus this length is the
        // place of the CRC-8 byte itself.
        flac.headers.push_back(sink.bytes.size());
        sink.Put(FlacCrc8(sink.bytes.data(), sink.bytes.size()), 8);
        const std::vector<std::vector<int64_t>>& a = frame.audio;
        for (size_t c = 0; c < frame.subframes.size(); ++c) {
            std::vector<int64_t> signal = a[c];
            bool side = false;
            // A reserved code such as 11 comes through here too and is coded like left/side. The
            // frame is then whole apart from its code, and the decoder has just that one thing to
            // object to.
            if (frame.channelCode >= 8) {
                std::vector<int64_t> difference(n), mid(n);
                for (size_t i = 0; i < n; ++i) {
                    // The mid signal loses the lowest bit of the sum, but a sum and a difference
                    // of the same two numbers are both odd or both even, so the decoder gets the
                    // bit back from the side signal.
                    difference[i] = a[0][i] - a[1][i];
                    mid[i] = (a[0][i] + a[1][i]) >> 1;
                }
                // The side signal is the second subframe for codes 8 and 10 and the first for 9.
                // In the other place code 10 has the mid signal, and codes 8 and 9 keep the plain
                // left or right channel.
                side = (c == 1) != (frame.channelCode == 9);
                if (side)
                    signal = difference;
                else if (frame.channelCode == 10)
                    signal = mid;
            }
            // A difference of two 16-bit samples reaches 65535 in size and needs 17 bits, so the
            // side signal is coded one bit wider.
            PutSubframe(sink, signal, bits + (side ? 1 : 0), frame.subframes[c]);
        }
        // The padding has to come before the CRC-16, which covers it; only whole bytes can be
        // summed.
        flac.pads.push_back(sink.Align(frame.padding));
        const uint16_t crc = FlacCrc16(sink.bytes.data(), sink.bytes.size());
        sink.Put(crc, 16);
        flac.frames.push_back(flac.bytes.size());
        flac.bytes.insert(flac.bytes.end(), sink.bytes.begin(), sink.bytes.end());
    }
    // The end of the last frame, which closes the list of offsets.
    flac.frames.push_back(flac.bytes.size());
    return flac;
}

// sin(x) for 0 <= x < 16 from its series, with no call into the maths library:
// the emulated 32-bit PowerPC stops on an instruction the cross libm uses there.
double Sine(double x)
{
    const double pi = 3.14159265358979323846;
    // Whole turns are taken off until x is at most pi, where the series converges fast.
    while (x > pi)
        x -= 2 * pi;
    double term = x, sum = x;
    for (int k = 1; k < 12; ++k) {
        // Each term is made from the one before it, by -x^2 over the next two factors of the
        // factorial: the first step divides by 2 x 3, the second by 4 x 5. Eleven steps reach
        // x^23, and what is left out is then below 1e-12 even at pi.
        term *= -x * x / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

// A tone of `n` samples in `bits` bits, a little noise on it.
std::vector<int64_t> Tone(size_t n, unsigned bits, unsigned seed)
{
    // The sequence of this generator is laid down by the C++ standard, so a seed gives the same
    // samples on all platforms, and with them the same coded bytes.
    std::mt19937 random(seed);
    // The largest positive sample, 32767 for 16 bits. The wave reaches 0.7 of it, about 22,937, so
    // the noise of -3 to 3 on top cannot leave the range, even with 8 bits (about 89 of 127).
    const double peak = static_cast<double>((int64_t{1} << (bits - 1)) - 1);
    std::vector<int64_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        // The seed picks one of three pitches besides the noise, so that two channels with
        // neighbouring seeds are not near copies and their side signal is worth coding.
        const double wave = Sine(0.05 * static_cast<double>(i) * (1 + seed % 3)) * 0.7;
        out[i] = static_cast<int64_t>(wave * peak) + static_cast<int64_t>(random() % 7) - 3;
    }
    return out;
}

// The number of parameters must be two to the power of `partitionOrder`, as in {6, 7} with order
// 1. The kind needs no setting, since it is Fixed by default.
SubframeCode Fixed(unsigned order, std::vector<int> parameters, unsigned partitionOrder = 0, unsigned method = 0)
{
    SubframeCode code;
    code.order = order;
    code.parameters = std::move(parameters);
    code.partitionOrder = partitionOrder;
    code.method = method;
    return code;
}

SubframeCode Lpc(std::vector<int64_t> coefficients, unsigned precision, int shift, std::vector<int> parameters,
                 unsigned partitionOrder = 0, unsigned method = 0)
{
    // The order is read from the coefficients here, before they are moved into the result below;
    // after the move their size could no longer be relied on.
    SubframeCode code = Fixed(static_cast<unsigned>(coefficients.size()), std::move(parameters), partitionOrder, method);
    code.kind = SubframeCode::Kind::Lpc;
    code.coefficients = std::move(coefficients);
    code.precision = precision;
    code.shift = shift;
    return code;
}

// Meant for Constant and Verbatim, which read neither an order nor parameters. A Fixed or Lpc code
// made this way would have no parameters and fail in PutResidual.
SubframeCode OfKind(SubframeCode::Kind kind)
{
    SubframeCode code;
    code.kind = kind;
    return code;
}

// Stereo 16-bit frames of 64 samples: every decorrelation, every subframe kind,
// both parameter widths, escaped partitions, partition orders 0 to 3.
std::vector<FrameCode> StereoFrames()
{
    // One frame object is changed and copied into the list again and again, so what a step does
    // not set is carried over from the one before. The numbers 0 to 5 follow the places in the
    // list, as the decoder checks them.
    std::vector<FrameCode> frames;
    const size_t n = 64;
    FrameCode frame;
    frame.audio = {Tone(n, 16, 1), Tone(n, 16, 2)};
    frame.channelCode = 10;  // mid/side
    // The second subframe predicts like a fixed order 2 (weights 2 and -1, no shift), but through
    // the LPC path and with 5-bit parameters, where 31 is the escape. Its four partitions
    // alternate between Rice codes and raw numbers.
    frame.subframes = {Fixed(2, {6, 7}, 1), Lpc({2, -1}, 12, 0, {8, 31, 9, 31}, 2, 1)};
    frames.push_back(frame);
    frame.number = 1;
    frame.channelCode = 8;  // left/side
    frame.subframes = {Fixed(4, {9, 9, 9, 9, 9, 9, 9, 9}, 3), Fixed(1, {8})};
    frames.push_back(frame);
    frame.number = 2;
    frame.channelCode = 9;  // side/right
    // Parameter 15 is the escape here, as this subframe has 4-bit parameters. With shift 11 the
    // three weights are 3000, -1200 and 200 parts of 2048.
    frame.subframes = {Fixed(0, {12}), Lpc({3000, -1200, 200}, 13, 11, {15, 7}, 1)};
    frames.push_back(frame);
    frame.number = 3;
    frame.channelCode = 1;  // two independent channels
    // One channel is a single value throughout, which the Constant kind needs; the other goes in
    // verbatim.
    frame.audio = {std::vector<int64_t>(n, -1234), Tone(n, 16, 3)};
    frame.subframes = {OfKind(SubframeCode::Kind::Constant), OfKind(SubframeCode::Kind::Verbatim)};
    frames.push_back(frame);
    frame.number = 4;
    frame.audio = {Tone(n, 16, 4), Tone(n, 16, 5)};
    for (auto& channel : frame.audio)
        for (auto& v : channel)
            v = v / 8 * 8;  // three wasted bits
    // After the three wasted bits are dropped the samples climb by 10 each, which a second-order
    // predictor meets exactly. The escaped partition then has the width 0 and no numbers follow
    // it.
    for (size_t i = 0; i < n; ++i)
        frame.audio[0][i] = 8 * (10 * static_cast<int64_t>(i) - 300);  // a ramp: residuals all zero
    frame.subframes = {Fixed(2, {15}), OfKind(SubframeCode::Kind::Verbatim)};
    frame.subframes[0].wasted = 3;
    frame.subframes[1].wasted = 3;
    frames.push_back(frame);
    // A short last block (33 samples), its size in 8 bits.
    frame.number = 5;
    // With this block the stream has 5 x 64 + 33 = 353 samples, the number that the sample count
    // test expects in its message.
    frame.audio = {Tone(33, 16, 6), Tone(33, 16, 7)};
    frame.subframes = {Lpc({1}, 4, 0, {9}), Fixed(2, {9})};
    frames.push_back(frame);
    return frames;
}

// Seven bits a byte, lowest first, with the top bit set when more follow: 300 becomes AC 02. The
// loop runs at least once, so 0 gives one byte, and a 32-bit value takes five at most.
Bytes Leb(uint32_t value)
{
    Bytes bytes;
    do {
        uint8_t group = value & 0x7F;
        value >>= 7;
        if (value != 0)
            group |= 0x80;
        bytes.push_back(group);
    } while (value != 0);
    return bytes;
}

Bytes WasmPreamble()
{
    return Bytes{0x00, 'a', 's', 'm', 0x01, 0x00, 0x00, 0x00};
}

// The size field counts the payload alone. It is written in its shortest form, so the payload
// starts 2 bytes after the id for sizes below 128 and one further on up to 16383; the offsets the
// tests expect depend on it.
void AddSection(Bytes& module, uint8_t id, const Bytes& payload)
{
    module.push_back(id);
    const Bytes size = Leb(static_cast<uint32_t>(payload.size()));
    module.insert(module.end(), size.begin(), size.end());
    module.insert(module.end(), payload.begin(), payload.end());
}

// Type (1 entry), Function (300 entries, a 2-byte count, a 2-byte size),
// Start, and a custom section named "name".
Bytes MakeWasm()
{
    // The payloads start at 10, 17, 321 and 324. The second has 300 entries so that both its count
    // and its size need two bytes: 2 + 300 = 302.
    Bytes module = WasmPreamble();
    AddSection(module, 1, Bytes{0x01, 0x60, 0x00, 0x00});
    Bytes functions = Leb(300);
    functions.insert(functions.end(), 300, 0x00);
    AddSection(module, 3, functions);
    AddSection(module, 8, Bytes{0x05});
    // A custom section starts with its name, a length and then the characters; the three bytes
    // after it are contents the program has no need to understand. 1 + 4 + 3 gives the size 8.
    Bytes custom{0x04, 'n', 'a', 'm', 'e'};
    custom.insert(custom.end(), 3, 0xAA);
    AddSection(module, 0, custom);
    return module;
}

// The checksum of PNG chunks and gzip members, with its bits reflected: lowest bit first, starting
// from all ones and inverted at the end. No bytes give 0. It is written out here so that a
// fixture's checksums do not come from the code under test.
uint32_t Crc32(const uint8_t* bytes, size_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// The type must be four characters, since the checksum is taken over a 4-byte type. The length
// field counts the data alone, but the checksum covers the type and the data, and this is why the
// type's place is remembered.
void AddPngChunk(Bytes& png, const std::string& type, const Bytes& data)
{
    const Writer big(true);
    big.Put(png, png.size(), data.size(), 4);
    const size_t typeAt = png.size();
    Append(png, type);
    png.insert(png.end(), data.begin(), data.end());
    big.Put(png, png.size(), Crc32(png.data() + typeAt, 4 + data.size()), 4);
}

// Two running sums, the second of the first's values, both modulo 65521. No bytes give 1. Reducing
// at each step keeps the sums far from overflowing.
uint32_t Adler32(const Bytes& bytes)
{
    uint32_t a = 1, b = 0;
    for (const uint8_t byte : bytes) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// A zlib stream of one stored block.
Bytes ZlibStored(const Bytes& data)
{
    // Two bytes of zlib header, which read as one big-endian number must be a multiple of 31
    // (0x7801 = 31 x 991), then a deflate byte that says last block and stored.
    Bytes z{0x78, 0x01, 0x01};
    const Writer little(false);
    // A stored block gives its length and the complement of it, 16 bits each, so this takes at
    // most 65,535 bytes. The checksum after the data is big-endian while these two are
    // little-endian.
    little.Put(z, 3, data.size(), 2);
    little.Put(z, 5, ~data.size() & 0xFFFF, 2);
    for (const uint8_t byte : data)
        z.push_back(byte);
    Writer(true).Put(z, z.size(), Adler32(data), 4);
    return z;
}

// A PNG image: IHDR (5 x 3, 8-bit RGB, Adam7), tEXt "Title", IDAT, IEND. The
// image data are 52 bytes: the rows of the Adam7 passes, each with its filter
// byte.
struct PngFile {
    Bytes bytes;
    size_t textChunk = 0;
    size_t dataChunk = 0;
    size_t endChunk = 0;
    // The whole zlib stream, kept so that a test can damage it and put it back into a chunk with a
    // correct CRC.
    Bytes idat;
};

PngFile MakePng()
{
    PngFile png;
    png.bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    const Writer big(true);
    big.Put(header, 0, 5, 4);
    big.Put(header, 4, 3, 4);
    // Bit depth 8, colour type 2 (RGB), the one defined compression and filter method, and
    // interlace 1 for Adam7.
    header.insert(header.end(), {8, 2, 0, 0, 1});
    AddPngChunk(png.bytes, "IHDR", header);
    png.textChunk = png.bytes.size();
    Bytes text;
    Append(text, "Title");
    text.push_back(0);
    Append(text, "A test image");
    AddPngChunk(png.bytes, "tEXt", text);
    png.dataChunk = png.bytes.size();
    // Five of the seven passes give one row and one pass gives two, while the third is empty
    // because the image is too low. With a filter byte per row and 3 bytes per pixel: 4 + 4 + 4 +
    // 10 + 14 + 16 = 52. The program has to work out the same sum to accept the image.
    Bytes rows(52, 0);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>(i * 5);
    png.idat = ZlibStored(rows);
    AddPngChunk(png.bytes, "IDAT", png.idat);
    png.endChunk = png.bytes.size();
    AddPngChunk(png.bytes, "IEND", Bytes{});
    return png;
}

// A Standard MIDI file, format 1: a tempo track, then a track whose notes run
// on one status byte and whose last delta time takes 4 bytes.
struct MidiFile {
    Bytes bytes;
    // A base for the damage tests: the first event byte of the track is 8 bytes after it.
    size_t secondTrack = 0;  // offset of its chunk header
};

MidiFile MakeMidi()
{
    MidiFile midi;
    Bytes& b = midi.bytes;
    const Writer big(true);
    Append(b, "MThd");
    big.Put(b, 4, 6, 4);
    big.Put(b, 8, 1, 2);
    big.Put(b, 10, 2, 2);
    big.Put(b, 12, 480, 2);
    // A track name, a tempo of 0x07A120 = 500,000 microseconds a quarter, a key signature whose
    // first byte 0xFD is -3 as a signed number, and the end of the track, all at time 0.
    const Bytes tempo = {0x00, 0xFF, 0x03, 0x04, 'T', 'e', 's', 't', 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                         0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01, 0x00, 0xFF, 0x2F, 0x00};
    Append(b, "MTrk");
    big.Put(b, b.size(), tempo.size(), 4);
    b.insert(b.end(), tempo.begin(), tempo.end());
    midi.secondTrack = b.size();
    // Delta times are 7 bits a byte, highest first: 83 60 is 3 x 128 + 96 = 480, and FF FF FF 7F
    // is 268,435,455. The second note has no status byte and takes the first's. The bend has its
    // low 7 bits first, 0x28 + 0x46 x 128 = 9000.
    const Bytes notes = {0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x00, 0x81, 0x00, 0xE1, 0x28, 0x46,
                         0xFF, 0xFF, 0xFF, 0x7F, 0xF0, 0x03, 0x7E, 0x09, 0xF7, 0x00, 0xFF, 0x2F, 0x00};
    Append(b, "MTrk");
    big.Put(b, b.size(), notes.size(), 4);
    b.insert(b.end(), notes.begin(), notes.end());
    return midi;
}

// A format 0 Standard MIDI file of one track holding `events`.
Bytes MidiOfOneTrack(const Bytes& events)
{
    // The file header takes 14 bytes and the track header 8, so the events begin at offset 22; the
    // tests add their own positions to that. The track length comes from the events given, whether
    // or not they end the track.
    Bytes b;
    const Writer big(true);
    Append(b, "MThd");
    big.Put(b, 4, 6, 4);
    big.Put(b, 8, 0, 2);
    big.Put(b, 10, 1, 2);
    big.Put(b, 12, 96, 2);
    Append(b, "MTrk");
    big.Put(b, b.size(), events.size(), 4);
    b.insert(b.end(), events.begin(), events.end());
    return b;
}

// Bits written first bit first, for the sequence parameter set.
class BitWriter {
public:
    // The bits are kept one by one and turned into bytes in Nal, so fields may start anywhere
    // within a byte.
    void Put(uint64_t value, unsigned count)
    {
        for (unsigned i = count; i-- > 0;)
            m_bits.push_back(((value >> i) & 1) != 0);
    }
    // An Exp-Golomb code: value + 1 in binary, with as many zeros in front as it has bits after
    // its first. 0 is written as 1, and 7, being 1000 in binary, as 0001000. The sum is made in 64
    // bits so that the largest value does not wrap to 0.
    void Ue(uint32_t value)
    {
        const uint64_t code = uint64_t(value) + 1;
        unsigned width = 0;
        while ((code >> width) > 1)
            ++width;
        Put(0, width);
        Put(code, width + 1);
    }
    // The bits with a stop bit, in bytes, with emulation-prevention bytes inserted.
    Bytes Nal(uint8_t header)
    {
        // The stop bit and the padding are added to the stored bits, so this finishes the writer:
        // a second call would append another stop bit. Because of the stop bit the last byte is
        // not zero.
        Put(1, 1);
        while (m_bits.size() % 8 != 0)
            m_bits.push_back(false);
        Bytes out{header};
        int zeros = 0;
        for (size_t i = 0; i < m_bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t k = 0; k < 8; ++k)
                byte = static_cast<uint8_t>(byte << 1 | (m_bits[i + k] ? 1 : 0));
            // After two zero bytes a byte of 0 to 3 would look like a start code or an escape, so
            // a 03 goes in between: 00 00 01 becomes 00 00 03 01. The count starts anew after it,
            // and the byte itself is counted next.
            if (zeros >= 2 && byte <= 3) {
                out.push_back(0x03);
                zeros = 0;
            }
            out.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<bool> m_bits;
};

// High profile, level 31, 4:2:0, 336 x 256 macroblocks cropped to 322 x 242, VUI
// with a 1:1 aspect ratio and timing 1 / 50 (its zero bytes need emulation
// prevention).
Bytes MakeSps(uint32_t cropRight = 7)
{
    // The fields have no lengths or names in the stream, so their order is the format: one left
    // out or added here shifts the meaning of all that follow.
    BitWriter w;
    w.Put(100, 8);
    w.Put(0, 8);
    w.Put(31, 8);
    w.Ue(0);             // seq_parameter_set_id
    w.Ue(1);             // chroma_format_idc
    w.Ue(0);             // bit depths
    w.Ue(0);
    w.Put(0, 2);         // qpprime, no scaling matrix
    w.Ue(0);             // log2_max_frame_num_minus4
    w.Ue(0);             // pic_order_cnt_type
    w.Ue(2);
    w.Ue(3);             // max_num_ref_frames
    w.Put(0, 1);
    // Sizes are counted in macroblocks of 16 pixels, less one: 21 x 16 = 336 and 16 x 16 = 256.
    w.Ue(20);            // 21 macroblocks wide
    w.Ue(15);            // 16 high
    w.Put(1, 1);         // frame_mbs_only
    w.Put(1, 1);         // direct_8x8
    w.Put(1, 1);         // cropping
    w.Ue(0);
    // With 4:2:0 colour and whole frames a cropping unit is 2 pixels, so 7 units leave 336 - 14 =
    // 322, and 7 at the bottom leave 256 - 14 = 242. A test passes 200 here, which would crop 400
    // pixels of 336.
    w.Ue(cropRight);
    w.Ue(0);
    w.Ue(7);
    w.Put(1, 1);         // VUI
    w.Put(1, 1);         // aspect ratio
    w.Put(1, 8);
    w.Put(0, 3);         // overscan, video signal, chroma location
    w.Put(1, 1);         // timing
    // Two small numbers in 32-bit fields make long runs of zero bits, which puts 03 bytes into the
    // result. A reader that does not take them out again gets wrong numbers from here on.
    w.Put(1, 32);
    w.Put(50, 32);
    w.Put(1, 1);
    w.Put(0, 5);         // no HRD, no picture structure, no restriction
    return w.Nal(0x67);
}

// The size counts the box's own 8-byte header, so an empty box has the size 8. Boxes are built
// from the inside out, since a parent's size depends on its contents.
Bytes Box(const std::string& type, const Bytes& body)
{
    Bytes box;
    Writer(true).Put(box, 0, 8 + body.size(), 4);
    Append(box, type);
    box.insert(box.end(), body.begin(), body.end());
    return box;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// ftyp; a uuid box; moov > trak > mdia > minf > stbl > stsd > avc1 > avcC; a
// free box with a 64-bit size; mdat running to the end of the file.
struct Mp4File {
    Bytes bytes;
    size_t avcC = 0;  // offset of the avcC box
};

Mp4File MakeMp4(const Bytes& sps = MakeSps())
{
    // Version, profile, compatibility and level, then a byte with the width of NAL lengths and one
    // whose low five bits count the parameter sets: 0xE1 is one. The set's length follows at 6 and
    // its bytes at 8, so in the file they start 16 after the box's own offset.
    Bytes avcC = {1, 100, 0, 31, 0xFF, 0xE1};
    Writer(true).Put(avcC, avcC.size(), sps.size(), 2);
    avcC.insert(avcC.end(), sps.begin(), sps.end());
    avcC.insert(avcC.end(), {1, 0, 4, 0x68, 0xEB, 0xE3, 0xCB});
    // The fixed part of a video sample entry is 78 bytes, with the width at 24 and the height at
    // 26. The avcC box follows it as a child.
    Bytes entry(78, 0);
    Writer(true).Put(entry, 24, 322, 2);
    Writer(true).Put(entry, 26, 242, 2);
    const Bytes avc1 = Box("avc1", Concat({entry, Box("avcC", avcC)}));
    const Bytes stsd = Box("stsd", Concat({Bytes{0, 0, 0, 0, 0, 0, 0, 1}, avc1}));
    const Bytes moov = Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", stsd)))));
    Bytes uuid = Box("uuid", Bytes(20, 0xAB));
    // A size field of 1 says that the real size is in the 8 bytes after the type: 20, for a
    // 16-byte header and 4 bytes of contents.
    Bytes wide = {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 20, 1, 2, 3, 4};
    // A size of 0 means that the box runs to the end of the file, so it has to be the last one.
    // Its real size is 11.
    Bytes mdat = {0, 0, 0, 0, 'm', 'd', 'a', 't', 9, 9, 9};
    Mp4File mp4;
    const Bytes ftyp = Box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0});
    mp4.bytes = Concat({ftyp, uuid, moov, wide, mdat});
    // What lies in front of the avcC box, added up by hand: 8 for each container, then stsd's
    // header and its 8 bytes of version and entry count, then avc1's header and its 78 fixed
    // bytes.
    mp4.avcC = ftyp.size() + uuid.size() + 8 * 5 + 8 + 8 + 8 + 78;  // five containers, stsd, avc1
    return mp4;
}

// ---- Checks --------------------------------------------------------------------

// The run failed with status 1 and one error line that names the file, the
// offset and `message`.
void ExpectMalformed(const Outcome& outcome, const std::string& path, uint64_t offset, const std::string& message)
{
    // The signal is checked first, because a run that was killed has the status -1 and the signal
    // tells more about it.
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    const std::vector<std::string> lines = Lines(outcome.err);
    // An ASSERT in a helper leaves the helper alone, not the test that called it. It is needed
    // here since the checks below read lines[0].
    ASSERT_EQ(lines.size(), 1u) << outcome.err;
    EXPECT_TRUE(Has(lines[0], "zvinspect: " + path + ": malformed at " + HexOffset(offset) + ": ")) << lines[0];
    EXPECT_TRUE(Has(lines[0], message)) << lines[0];
    // Standard output keeps the facts found before the fault, and only them.
    EXPECT_FALSE(Has(outcome.out, "zvinspect:")) << outcome.out;
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the output begins with the file line. The file is named even when nothing more could be read
    // from it.
    EXPECT_EQ(outcome.out.rfind("file: " + path + "\n", 0), 0u) << outcome.out;
}

class ZvinspectTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so a build without the examples reports
    // its tests as skipped and not as a row of failures.
    void SetUp() override
    {
        if (access(ProgramPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << "zvinspect is not built (ZV_BUILD_EXAMPLES=OFF): " << ProgramPath();
    }
    TempFolder m_folder;
};

// ---- ELF -----------------------------------------------------------------------

TEST_F(ZvinspectTest, ElfSectionTableInEveryClassAndByteOrder)
{
    for (const bool wide : {false, true}) {
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::string(wide ? "ELF64" : "ELF32") + (big ? " big-endian" : " little-endian"));
            // Each combination gets a new file under the same name; the report of the one before
            // has already been checked.
            const ElfFile elf = MakeElf(wide, big);
            const std::string path = m_folder.write("good.elf", elf.bytes);
            const Outcome json = RunInspect({"--json", path});
            ASSERT_EQ(json.status, 0) << json.err;
            EXPECT_TRUE(Has(json.out, "\"byte_order\": \"" + std::string(big ? "big" : "little") + "-endian\""));
            EXPECT_TRUE(Has(json.out, "\"section_count\": 4"));
            // Checks one whole row, so that a field read with the wrong width or order is seen:
            // 4096 is 0x1000, and the file offset is 64 or 52 depending on the class.
            EXPECT_TRUE(Has(json.out, "{\"index\": 1, \"name\": \".text\", \"type\": 1, \"type_name\": "
                                      "\"PROGBITS\", \"address\": 4096, \"offset\": " +
                                          std::to_string(elf.textOffset) + ", \"size\": 16, \"flags\": 6, "
                                                                           "\"flag_letters\": \"AX\""))
                << json.out;
            EXPECT_TRUE(Has(json.out, "\"name\": \".bss\", \"type\": 8, \"type_name\": \"NOBITS\", \"address\": "
                                      "8192"));
            EXPECT_TRUE(Has(json.out, "\"name\": \".shstrtab\""));
            const Outcome text = RunInspect({path});
            ASSERT_EQ(text.status, 0) << text.err;
            EXPECT_TRUE(Has(text.out, "format: ELF\n"));
            EXPECT_TRUE(Has(text.out, "class: ELF" + std::string(wide ? "64" : "32") + "\n"));
            EXPECT_TRUE(Has(text.out, ".text")) << text.out;
        }
    }
}

TEST_F(ZvinspectTest, ElfExtendedSectionNumbering)
{
    ElfFile elf = MakeElf(true, false);
    // A count that does not fit its 16-bit header field is written as 0 and moved to section 0,
    // and so is the string table's index under the mark 0xFFFF. The file still has four sections,
    // so both forms can be compared for the same facts.
    elf.Put(elf.ShnumField(), 0, 2);        // the count lives in section 0's size
    elf.Put(elf.ShstrndxField(), 0xFFFF, 2);  // the index in section 0's link
    elf.Put(elf.SizeField(0), 4, 8);
    elf.Put(elf.LinkField(0), 3, 4);
    const std::string path = m_folder.write("extended.elf", elf.bytes);
    const Outcome good = RunInspect({"--json", path});
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(Has(good.out, "\"section_count\": 4"));
    EXPECT_TRUE(Has(good.out, "\"name\": \".shstrtab\""));

    // A million entries of 64 bytes in a file of 360. The program must check the product against
    // the file before it reads or reserves anything, and it reports the table's start as the
    // place.
    elf.Put(elf.SizeField(0), 1000000, 8);
    const std::string huge = m_folder.write("extended-huge.elf", elf.bytes);
    ExpectMalformed(RunInspect({huge}), huge, elf.tableOffset, "section header table (1000000 entries of 64 bytes)");
}

TEST_F(ZvinspectTest, MalformedElfNamesFileAndOffset)
{
    struct Case {
        const char* name;
        // The changes and the offsets are lambdas without captures, which turn into plain function
        // pointers. One entry thus serves both classes and byte orders, as the field offsets are
        // worked out from the file it is given.
        void (*change)(ElfFile&);
        uint64_t (*offset)(const ElfFile&);
        const char* message;
    };
    const Case cases[] = {
        {"cut in e_ident", [](ElfFile& e) { e.bytes.resize(10); }, [](const ElfFile&) -> uint64_t { return 0; },
         "ELF identification (16 bytes) runs past the end of the file (10 bytes, 10 left)"},
        {"cut in the header", [](ElfFile& e) { e.bytes.resize(30); }, [](const ElfFile&) -> uint64_t { return 0; },
         "file header"},
        {"unknown class", [](ElfFile& e) { e.bytes[4] = 3; }, [](const ElfFile&) -> uint64_t { return 4; },
         "unknown ELF class 3"},
        {"unknown data encoding", [](ElfFile& e) { e.bytes[5] = 0; }, [](const ElfFile&) -> uint64_t { return 5; },
         "unknown ELF data encoding 0"},
        {"table past the end", [](ElfFile& e) { e.Put(e.ShoffField(), 0x7FFFFFF0, e.Word()); },
         [](const ElfFile&) -> uint64_t { return 0x7FFFFFF0; }, "section header table starts past the end"},
        {"count overruns the file", [](ElfFile& e) { e.Put(e.ShnumField(), 200, 2); },
         [](const ElfFile& e) -> uint64_t { return e.tableOffset; }, "(200 entries of"},
        {"cut in the table", [](ElfFile& e) { e.bytes.resize(e.Header(3) + 5); },
         [](const ElfFile& e) -> uint64_t { return e.tableOffset; }, "runs past the end of the file"},
        {"entry size too small", [](ElfFile& e) { e.Put(e.ShentsizeField(), 20, 2); },
         [](const ElfFile& e) -> uint64_t { return e.ShentsizeField(); }, "section header size 20 is below"},
        {"string table index out of range", [](ElfFile& e) { e.Put(e.ShstrndxField(), 9, 2); },
         [](const ElfFile& e) -> uint64_t { return e.ShstrndxField(); },
         "section-name string table index 9 is not a section (4 sections)"},
        {"string table outside the file", [](ElfFile& e) { e.Put(e.OffsetField(3), 0x123456, e.Word()); },
         [](const ElfFile&) -> uint64_t { return 0x123456; }, "section-name string table (section 3)"},
        {"string table without terminators",
         [](ElfFile& e) {
             // With no zero left, even the empty name of section 0 runs off the table, and so the
             // error names section 0 and not a later one.
             for (size_t i = 0; i < e.stringsSize; ++i)
                 e.bytes[e.stringsOffset + i] = 'A';
         },
         [](const ElfFile& e) -> uint64_t { return e.stringsOffset; },
         "name of section 0 has no terminating zero before the end of its string table"},
        {"last name without terminator", [](ElfFile& e) { e.bytes[e.stringsOffset + e.stringsSize - 1] = 'X'; },
         [](const ElfFile& e) -> uint64_t { return e.stringsOffset + 12; },
         "name of section 3 has no terminating zero"},
        {"name offset outside the table", [](ElfFile& e) { e.Put(e.Header(1), 500, 4); },
         [](const ElfFile& e) -> uint64_t { return e.Header(1); },
         "name offset 500 of section 1 lies outside the section-name string table (22 bytes)"},
        {"section contents outside the file", [](ElfFile& e) { e.Put(e.SizeField(1), 0x10000, e.Word()); },
         [](const ElfFile& e) -> uint64_t { return e.Header(1); }, "contents of section 1 (.text"},
    };
    for (const bool wide : {false, true}) {
        for (const bool big : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (wide ? " ELF64" : " ELF32") + (big ? " BE" : " LE"));
                // A new file for each case, since the change is made in place.
                ElfFile elf = MakeElf(wide, big);
                c.change(elf);
                const std::string path = m_folder.write("bad.elf", elf.bytes);
                // The offset is asked for after the change, from the same file. That is harmless
                // for the cases that cut it, because the layout fields stay as they were built.
                ExpectMalformed(RunInspect({path}), path, c.offset(elf), c.message);
            }
        }
    }
}

// ---- FLAC ----------------------------------------------------------------------

TEST_F(ZvinspectTest, FlacStreamInfoAndBlocks)
{
    // The metadata are reported whole before the frames; the fixture's one frame
    // is cut after its first bytes.
    const FlacFile flac = MakeFlac();
    const std::string path = m_folder.write("good.flac", flac.bytes);
    const Outcome json = RunInspect({"--json", path});
    // Status 1 although the metadata are good: the fault in the first frame makes the file
    // malformed, and the facts already found are still printed.
    EXPECT_EQ(json.status, 1) << json.err;
    EXPECT_TRUE(Has(json.out, "\"frames_status\": \"error: truncated frame: the file ends inside frame 0\""))
        << json.out;
    // 38,960,125,560 is 0x912345678. Kept in 32 bits it would show as 305,419,896.
    EXPECT_TRUE(Has(json.out, "\"streaminfo\": {\"min_blocksize\": 4096, \"max_blocksize\": 4608, "
                              "\"min_framesize\": 14, \"max_framesize\": 2540, \"sample_rate\": 96000, "
                              "\"channels\": 6, \"bits_per_sample\": 24, \"total_samples\": 38960125560, "
                              "\"md5\": \"00112233445566778899aabbccddeeff\"}"))
        << json.out;
    EXPECT_TRUE(Has(json.out, "\"vendor\": \"zvinspect test\""));
    // The comma after the first comment and its absence after the second show that both are in one
    // list, in the file's order.
    EXPECT_TRUE(Has(json.out, "\"TITLE=Tone\",\n"));
    EXPECT_TRUE(Has(json.out, "\"ARTIST=Nobody\"\n"));
    EXPECT_TRUE(Has(json.out, "{\"index\": 2, \"type\": 1, \"type_name\": \"PADDING\", \"is_last\": true, "
                              "\"offset\": " +
                                  std::to_string(flac.paddingBlock) + ", \"length\": 8}"));
    const Outcome text = RunInspect({path});
    // The padding block takes a 4-byte header and 8 bytes, so this is the first byte of the frame,
    // not the place where the data ran out.
    ExpectMalformed(text, path, flac.paddingBlock + 12, "truncated frame: the file ends inside frame 0");
    EXPECT_TRUE(Has(text.out, "sample rate: 96000 Hz\n"));
    EXPECT_TRUE(Has(text.out, "[1] ARTIST=Nobody\n"));
}

TEST_F(ZvinspectTest, FlacAfterAnId3Tag)
{
    // The tag's size has 7 bits in each of its four bytes: 01 02 is 128 + 2 = 130. Read as a plain
    // number it would be 258 and the stream would be looked for in the wrong place. With the
    // 10-byte tag header the audio starts at 140.
    Bytes tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x01, 0x02};  // a 130-byte tag body
    tagged.insert(tagged.end(), 130, 0);
    const FlacFile flac = MakeFlac();
    tagged.insert(tagged.end(), flac.bytes.begin(), flac.bytes.end());
    const std::string path = m_folder.write("tagged.flac", tagged);
    const Outcome json = RunInspect({"--json", path});
    EXPECT_EQ(json.status, 1) << json.err;
    // Offsets count from the start of the file and not from the start of the stream, so the tag's
    // 140 bytes are added.
    EXPECT_TRUE(Has(json.err, HexOffset(140 + flac.paddingBlock + 12) + ": truncated frame")) << json.err;
    EXPECT_TRUE(Has(json.out, "\"id3v2_size\": 140"));
    EXPECT_TRUE(Has(json.out, "\"sample_rate\": 96000"));
}

TEST_F(ZvinspectTest, MalformedFlacNamesFileAndOffset)
{
    struct Case {
        const char* name;
        void (*change)(FlacFile&);
        uint64_t (*offset)(const FlacFile&);
        const char* message;
    };
    const Case cases[] = {
        {"block runs past the end", [](FlacFile& f) { Writer(true).Put(f.bytes, f.paddingBlock + 1, 5000, 3); },
         [](const FlacFile& f) -> uint64_t { return f.paddingBlock + 4; },
         "metadata block 2 (PADDING) (5000 bytes) runs past the end of the file"},
        {"STREAMINFO of 33 bytes", [](FlacFile& f) { f.bytes[7] = 33; },
         [](const FlacFile&) -> uint64_t { return 5; }, "STREAMINFO length is 33, not 34"},
        {"first block not STREAMINFO", [](FlacFile& f) { f.bytes[4] = 0x01; },
         [](const FlacFile&) -> uint64_t { return 4; }, "the first metadata block is PADDING, not STREAMINFO"},
        {"invalid type 127", [](FlacFile& f) { f.bytes[f.paddingBlock] = 0xFF; },
         [](const FlacFile& f) -> uint64_t { return f.paddingBlock; }, "has the invalid type 127"},
        {"second STREAMINFO", [](FlacFile& f) { f.bytes[f.paddingBlock] = 0x80; },
         [](const FlacFile& f) -> uint64_t { return f.paddingBlock; }, "a second STREAMINFO block (block 2)"},
        {"comment count overruns the block",
         [](FlacFile& f) { Writer(false).Put(f.bytes, f.commentCount, 0xFFFFFFFF, 4); },
         [](const FlacFile& f) -> uint64_t { return f.paddingBlock; },
         "comment 2 of 4294967295 length (4 bytes) runs past the end of the VORBIS_COMMENT block (0 bytes left)"},
        {"comment length overruns the block",
         [](FlacFile& f) { Writer(false).Put(f.bytes, f.commentCount + 4, 1000, 4); },
         [](const FlacFile& f) -> uint64_t { return f.commentCount + 8; },
         "comment 0 of 2 (1000 bytes) runs past the end of the VORBIS_COMMENT block"},
        {"vendor length overruns the block",
         [](FlacFile& f) { Writer(false).Put(f.bytes, f.commentBlock + 4, 0x7FFFFFFF, 4); },
         [](const FlacFile& f) -> uint64_t { return f.commentBlock + 8; }, "vendor string (2147483647 bytes)"},
        {"metadata without a last block",
         [](FlacFile& f) {
             // The padding block loses its last-block bit and the file ends right after it, so the
             // program looks for a fourth header where no byte is left.
             f.bytes[f.paddingBlock] = 0x01;
             f.bytes.resize(f.paddingBlock + 12);
         },
         [](const FlacFile& f) -> uint64_t { return f.paddingBlock + 12; },
         "metadata block header 3 (4 bytes) runs past the end of the file"},
        {"cut in STREAMINFO", [](FlacFile& f) { f.bytes.resize(20); },
         [](const FlacFile&) -> uint64_t { return 8; }, "metadata block 0 (STREAMINFO) (34 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlacFile flac = MakeFlac();
        c.change(flac);
        const std::string path = m_folder.write("bad.flac", flac.bytes);
        ExpectMalformed(RunInspect({path}), path, c.offset(flac), c.message);
    }
}

// A mono 24-bit stream numbered by samples: LPC of orders 1, 2, 7 and 32, 5-bit
// parameters, wasted bits, block sizes in 16 bits, numbers of 1 and 2 bytes.
std::vector<FrameCode> MonoFrames()
{
    std::vector<FrameCode> frames;
    FrameCode frame;
    frame.bitsCode = 6;
    frame.channelCode = 0;
    frame.variable = true;
    frame.sizeCode = 7;
    // The first weight is 4096 of 4096 and the last one is tiny, so the prediction is close to the
    // previous sample, but it needs all 32 warm-up samples and would go wrong with a shorter
    // history.
    std::vector<int64_t> order32(32, 0);
    order32[0] = 4096;
    order32[31] = 3;
    for (unsigned i = 0; i < 4; ++i) {
        // The number counts samples in this stream, so it moves on by the block size. From the
        // second frame on it is 256 or more and takes two bytes.
        frame.number = 256 * i;
        frame.audio = {Tone(256, 24, 10 + i)};
        if (i == 0)
            frame.subframes = {Lpc(order32, 15, 12, {19, 19, 19, 19}, 2, 1)};
        else if (i == 1)
            frame.subframes = {Lpc({7000, -3000}, 14, 12, {30, 17}, 1, 1)};
        else if (i == 2)
            frame.subframes = {Lpc({1, 0, 0, 0, 0, 0, 1}, 2, 1, {31}, 0, 1)};
        else
            frame.subframes = {Lpc({1}, 2, 0, {18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18}, 4, 1)};
        // The samples become multiples of 32 and lose five bits in coding. The residuals shrink by
        // the same factor, so the parameters drop by five too, from 18 to 13; the larger ones
        // would still be valid but waste bits.
        if (i == 3) {
            for (auto& v : frame.audio[0])
                v = v / 32 * 32;
            frame.subframes[0].wasted = 5;
            frame.subframes[0].parameters.assign(16, 13);
        }
        frames.push_back(frame);
    }
    return frames;
}

// Six 8-bit channels, the sample size and rate taken from STREAMINFO, the
// common block size codes.
std::vector<FrameCode> SurroundFrames()
{
    std::vector<FrameCode> frames;
    FrameCode frame;
    // Code 0 for the width and for the rate sends the decoder back to STREAMINFO for both.
    frame.bitsCode = 0;
    frame.rateCode = 0;
    frame.channelCode = 5;
    frame.sizeCode = 1;  // 192
    for (unsigned c = 0; c < 6; ++c)
        frame.audio.push_back(Tone(192, 8, 20 + c));
    // The sixth channel is coded as Constant in this frame, so its tone is replaced by a single
    // value. The second frame gives it a tone again.
    frame.audio[5].assign(192, 7);
    frame.subframes = {Fixed(0, {6}),  Fixed(1, {4, 4}, 1), Fixed(2, {3, 3, 3, 3}, 2),
                       Fixed(3, {3}), Fixed(4, {4}),       OfKind(SubframeCode::Kind::Constant)};
    frames.push_back(frame);
    frame.number = 1;
    // One code from each of the two families of common sizes: 1 is 192, and from 8 on the sizes
    // are powers of two starting at 256.
    frame.sizeCode = 8;  // 256
    for (unsigned c = 0; c < 6; ++c)
        frame.audio[c] = Tone(256, 8, 30 + c);
    frame.subframes = {OfKind(SubframeCode::Kind::Verbatim), Fixed(2, {15}), Lpc({1}, 2, 0, {3, 3}, 1),
                       Fixed(1, {3}), Fixed(1, {3}), Fixed(1, {3})};
    frames.push_back(frame);
    return frames;
}

// Two 32-bit channels, left/side: the side channel's samples take 33 bits.
std::vector<FrameCode> WideFrames()
{
    FrameCode frame;
    frame.bitsCode = 7;
    frame.channelCode = 8;
    frame.audio = {Tone(48, 32, 40), Tone(48, 32, 41)};
    // The side signal of a channel and a negated one is in effect their sum. The two tones
    // together pass the 32-bit range, so a decoder that keeps the side signal in 32 bits would get
    // wrong samples.
    for (auto& v : frame.audio[1])
        v = -v;
    frame.subframes = {OfKind(SubframeCode::Kind::Verbatim), OfKind(SubframeCode::Kind::Verbatim)};
    FrameCode second = frame;
    second.number = 1;
    // Residuals this large need the 5-bit parameters: the 4-bit ones end at 14, and the unary
    // parts would become enormous.
    second.subframes = {Fixed(1, {28}, 0, 1), Fixed(1, {29}, 0, 1)};
    return {frame, second};
}

// Many short mono 8-bit frames: numbers of 2 bytes (frames) or 4 bytes (samples).
std::vector<FrameCode> ManyFrames(bool variable)
{
    std::vector<FrameCode> frames;
    FrameCode frame;
    frame.bitsCode = 1;
    frame.channelCode = 0;
    frame.variable = variable;
    frame.sizeCode = variable ? 12 : 6;  // 4096, or 16 in 8 bits
    frame.subframes = {OfKind(SubframeCode::Kind::Constant)};
    // 300 frames take the frame number past 127, where it needs a second byte. Counted in samples
    // the last one is 299 x 4096 = 1,224,704, which needs four. The values run from -100 to 99 and
    // so fit 8 bits.
    for (unsigned i = 0; i < 300; ++i) {
        frame.audio = {std::vector<int64_t>(variable ? 4096 : 16, static_cast<int64_t>(i % 200) - 100)};
        frames.push_back(frame);
        frame.number += variable ? 4096 : 1;
    }
    return frames;
}

// The frame lines of a run that found every frame good.
void ExpectFramesOk(const Outcome& text, const Outcome& json, size_t frames, uint64_t samples)
{
    // Takes both reports of one file, so that the text and the JSON are held to the same counts.
    // The messages include the MD5 verdict, which means that the decoded audio itself was right
    // and not merely the frames' structure.
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(Has(text.out, "frames: " + std::to_string(frames) + " frames, " + std::to_string(samples) +
                                  " samples, frames ok, MD5 matches\n"))
        << text.out;
    EXPECT_TRUE(Has(json.out, "\"frames\": " + std::to_string(frames) + ",\n  \"samples\": " +
                                  std::to_string(samples) + ",\n  \"frames_status\": \"frames ok, MD5 matches\"\n"))
        << json.out;
}

TEST_F(ZvinspectTest, FlacFramesDecodedAndChecked)
{
    struct Case {
        const char* name;
        unsigned channels;
        unsigned bits;
        std::vector<FrameCode> frames;
    };
    const Case cases[] = {
        {"stereo 16-bit", 2, 16, StereoFrames()},
        {"mono 24-bit", 1, 24, MonoFrames()},
        {"six 8-bit channels", 6, 8, SurroundFrames()},
        {"stereo 32-bit", 2, 32, WideFrames()},
        {"300 numbered frames", 1, 8, ManyFrames(false)},
        {"300 frames numbered by samples", 1, 8, ManyFrames(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FlacStream flac = MakeFlacFrames(c.channels, c.bits, c.frames);
        const std::string path = m_folder.write("frames.flac", flac.bytes);
        ExpectFramesOk(RunInspect({path}), RunInspect({"--json", path}), c.frames.size(), flac.samples);
        // Without an MD5 or a sample count in STREAMINFO the frames are still decoded.
        Bytes unset = flac.bytes;
        // Sixteen zero bytes stand for a digest that was not computed, so the program must not
        // report a mismatch.
        std::fill(unset.begin() + static_cast<std::ptrdiff_t>(flac.md5Field),
                  unset.begin() + static_cast<std::ptrdiff_t>(flac.md5Field + 16), 0);
        // Keeps the top half of the byte, the low bits of the sample width, and clears the count
        // in the other half and the four bytes after it. A count of 0 means unknown.
        unset[flac.totalField] &= 0xF0;
        std::fill(unset.begin() + static_cast<std::ptrdiff_t>(flac.totalField + 1),
                  unset.begin() + static_cast<std::ptrdiff_t>(flac.totalField + 5), 0);
        const Outcome outcome = RunInspect({m_folder.write("unset.flac", unset)});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_TRUE(Has(outcome.out, "frames: " + std::to_string(c.frames.size()) + " frames, " +
                                         std::to_string(flac.samples) +
                                         " samples, frames ok (no MD5 in STREAMINFO)\n"))
            << outcome.out;
    }
}

TEST_F(ZvinspectTest, FlacFramesLongerThanTheWindow)
{
    // Verbatim blocks of 65536 samples of eight 24-bit channels: 1.5 MiB a frame,
    // more than the first window holds.
    FrameCode frame;
    frame.bitsCode = 6;
    frame.channelCode = 7;
    // The size is written less one, so 65536 fits the 16-bit field as 65535.
    frame.sizeCode = 7;
    for (unsigned c = 0; c < 8; ++c) {
        frame.audio.push_back(Tone(65536, 24, 50 + c));
        frame.subframes.push_back(OfKind(SubframeCode::Kind::Verbatim));
    }
    FrameCode second = frame;
    second.number = 1;
    // One subframe of the second frame is predicted and not verbatim, so the frames differ in
    // length and a long frame also has Rice codes to carry across a refill.
    second.subframes[3] = Fixed(2, {14});
    FrameCode third = frame;
    third.number = 2;
    const FlacStream flac = MakeFlacFrames(8, 24, {frame, second, third});
    const std::string path = m_folder.write("long.flac", flac.bytes);
    ExpectFramesOk(RunInspect({path}), RunInspect({"--json", path}), 3, 3 * 65536);
}

TEST_F(ZvinspectTest, MalformedFlacFramesNameTheFault)
{
    struct Case {
        const char* name;
        void (*code)(std::vector<FrameCode>&);  // changes the frames before they are coded
        void (*bytes)(FlacStream&);             // changes the coded bytes
        size_t frame;                           // the frame at fault (its offset when `at` is -1)
        // The value -4 stands for the frame's CRC-8 byte, and -5 for its CRC-16, the last two
        // bytes of the frame.
        int at;                                 // the offset from that frame's start; -2: the file's end,
                                                // -3: anywhere inside the frame
        const char* message;
    };
    // Stand for "no change" in one of the two columns, so that a case can alter either the
    // description of the frames or the finished bytes.
    const auto none = [](std::vector<FrameCode>&) {};
    const auto same = [](FlacStream&) {};
    const Case cases[] = {
        {"bad sync code", none, [](FlacStream& f) { f.bytes[f.frames[1]] = 0x7F; }, 1, 0,
         "frame 1: bad sync code: 0x7ff8 does not start a frame"},
        {"CRC-8", none, [](FlacStream& f) { f.bytes[f.frames[1] + f.headers[1]] ^= 0x10; }, 1, -4,
         "frame 1: CRC-8 mismatch"},
        {"CRC-16", none, [](FlacStream& f) { f.bytes[f.frames[2] - 1] ^= 0x01; }, 1, -5,
         "frame 1: CRC-16 mismatch"},
        {"reserved channel assignment", [](std::vector<FrameCode>& f) { f[1].channelCode = 11; }, same, 1, 3,
         "frame 1: reserved code: channel assignment 11"},
        {"reserved sample size", [](std::vector<FrameCode>& f) { f[2].bitsCode = 3; }, same, 2, 3,
         "frame 2: reserved code: sample size code 3"},
        {"reserved block size", [](std::vector<FrameCode>& f) { f[2].sizeCode = 0; }, same, 2, 2,
         "frame 2: reserved code: block size code 0"},
        {"sample rate not STREAMINFO's", [](std::vector<FrameCode>& f) { f[0].rateCode = 5; }, same, 0, 2,
         "frame 0: the frame's sample rate is 16000 Hz, STREAMINFO's 8000 Hz"},
        {"reserved subframe type", [](std::vector<FrameCode>& f) { f[1].subframes[0].type = 2; }, same, 1, -3,
         "frame 1: reserved code: subframe 0 has type 2"},
        {"subframe's first bit set", [](std::vector<FrameCode>& f) { f[2].subframes[0].leadingBit = true; }, same, 2,
         -3, "frame 2: reserved code: subframe 0 starts with a set bit"},
        {"reserved coefficient precision", [](std::vector<FrameCode>& f) { f[0].subframes[1].precision = 16; }, same,
         0, -3, "frame 0: reserved code: subframe 1 has coefficient precision code 15"},
        {"negative shift", [](std::vector<FrameCode>& f) { f[0].subframes[1].shift = -2; }, same, 0, -3,
         "frame 0: subframe 1 has the negative shift -2"},
        {"reserved residual method", [](std::vector<FrameCode>& f) { f[1].subframes[1].method = 2; }, same, 1, -3,
         "frame 1: reserved code: subframe 1 has residual coding method 2"},
        {"partitions overrun the block",
         [](std::vector<FrameCode>& f) {
             // 64 samples cannot be split into 128 parts. The parameter list is filled to match,
             // though the encoder stops before it reads one.
             f[1].subframes[1].partitionOrder = 7;
             f[1].subframes[1].parameters.assign(128, 4);
         },
         same, 1, -3, "frame 1: residual overruns block: subframe 1 splits 64 samples into 128 partitions"},
        {"warm-up longer than the first partition",
         [](std::vector<FrameCode>& f) {
             // 32 partitions of 2 samples each, while the subframe has 4 warm-up samples that
             // should fit in the first.
             f[1].subframes[0].partitionOrder = 5;
             f[1].subframes[0].parameters.assign(32, 4);
         },
         same, 1, -3, "frame 1: residual overruns block: subframe 0 splits 64 samples into 32 partitions after 4"},
        {"wasted bits fill the sample", [](std::vector<FrameCode>& f) { f[4].subframes[1].wasted = 16; }, same, 4,
         -3, "frame 4: subframe 1 has 16 wasted bits of its 16-bit samples"},
        {"sample outside its width", [](std::vector<FrameCode>& f) { f[3].audio[1][10] = 40000; f[3].subframes[1] = Fixed(1, {12}); },
         same, 3, -3, "frame 3: subframe 1: sample 10 decodes outside 16 bits"},
        {"MD5 mismatch", none, [](FlacStream& f) { f.bytes[f.md5Field + 15] ^= 0x80; }, 0, -2, "MD5 mismatch"},
        {"sample count mismatch", none, [](FlacStream& f) { f.bytes[f.totalField + 4] ^= 0x01; }, 0, -2,
         "sample count mismatch: the frames hold 353 samples, STREAMINFO says 352"},
        {"truncated frame", none, [](FlacStream& f) { f.bytes.resize(f.frames[3] + 30); }, 3, 0,
         "truncated frame: the file ends inside frame 3"},
        {"cut in a frame header", none, [](FlacStream& f) { f.bytes.resize(f.frames[5] + 3); }, 5, 0,
         "truncated frame: the file ends inside frame 5"},
        {"frame out of its place", [](std::vector<FrameCode>& f) { f[2].number = 7; }, same, 2, 4,
         "frame 2 is numbered 7, its place gives 2"},
        {"bytes after the last frame", none, [](FlacStream& f) { Append(f.bytes, "junk"); }, 6, 0,
         "frame 6: bad sync code: 0x6a75 does not start a frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameCode> frames = StereoFrames();
        c.code(frames);
        // A change to the codes is made before the CRCs are computed, so the frame's checksums
        // agree and the decoder meets the intended fault. A change to the bytes comes after, which
        // is what the checksum cases need.
        FlacStream flac = MakeFlacFrames(2, 16, frames);
        c.bytes(flac);
        // For the bytes after the last frame the index is 6, one past the last frame; the entry
        // that marks the end is then the place where they begin.
        const size_t start = flac.frames[c.frame];
        const std::string path = m_folder.write("bad-frames.flac", flac.bytes);
        const Outcome outcome = RunInspect({path});
        if (c.at >= 0 || c.at == -2 || c.at == -4 || c.at == -5) {
            const uint64_t offset = c.at >= 0   ? start + static_cast<size_t>(c.at)
                                    : c.at == -2 ? flac.bytes.size()
                                    : c.at == -4 ? start + flac.headers[c.frame]
                                                 : flac.frames[c.frame + 1] - 2;
            ExpectMalformed(outcome, path, offset, c.message);
        } else {
            EXPECT_EQ(outcome.status, 1);
            const std::vector<std::string> lines = Lines(outcome.err);
            ASSERT_EQ(lines.size(), 1u) << outcome.err;
            EXPECT_TRUE(Has(lines[0], c.message)) << lines[0];
            const size_t at = lines[0].find("malformed at offset 0x");
            ASSERT_NE(at, std::string::npos) << lines[0];
            // 22 is the length of the text searched for, so the number starts right behind its 0x.
            // The conversion stops at the space that follows.
            const uint64_t offset = std::stoull(lines[0].substr(at + 22), nullptr, 16);
            // A fault within the subframes is found somewhere after the header and its CRC-8 and
            // before the end of the frame. The exact byte depends on how the samples were coded,
            // so the test sets bounds and does not fix it.
            EXPECT_GE(offset, start + flac.headers[c.frame] + 1) << lines[0];
            EXPECT_LT(offset, flac.frames[c.frame + 1]) << lines[0];
        }
        // Facts found before the fault stay, and the frame line tells the fault.
        EXPECT_TRUE(Has(outcome.out, "frames: " + std::to_string(c.at == -2 ? 6 : c.frame) + " frames, ")) << outcome.out;
        EXPECT_TRUE(Has(outcome.out, c.message)) << outcome.out;
    }
    // Every frame whose bits end inside a byte: padding bits that are not zero.
    const FlacStream plain = MakeFlacFrames(2, 16, StereoFrames());
    for (size_t k = 0; k < plain.pads.size(); ++k) {
        if (plain.pads[k] == 0)
            continue;
        SCOPED_TRACE("padding of frame " + std::to_string(k));
        std::vector<FrameCode> frames = StereoFrames();
        // Sets the last padding bit alone. Align takes the top bits of the fill, so for 3 bits the
        // value is 0x20, written as 001.
        frames[k].padding = 0x01 << (8 - plain.pads[k]);
        const FlacStream flac = MakeFlacFrames(2, 16, frames);
        const std::string path = m_folder.write("bad-padding.flac", flac.bytes);
        // The padding is in the last byte before the two bytes of CRC-16. The checksum was made
        // over the spoiled padding, so it is right and the padding itself must be what is refused.
        ExpectMalformed(RunInspect({path}), path, flac.frames[k + 1] - 3,
                        "frame " + std::to_string(k) + ": the padding after the subframes is not zero");
    }
}

TEST(Md5Test, KnownDigests)
{
    // The test suite of the MD5 definition, and a message fed in uneven pieces.
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        // Pieces of 1 and 7 leave blocks partly filled between calls, 64 is exactly one MD5 block,
        // and 100 takes the messages below that length in a single call.
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{100}}) {
            Md5 md5;
            // The empty message makes no call to Update at all, so Final must work on a fresh
            // object.
            for (size_t at = 0; at < c.first.size(); at += piece)
                md5.Update(reinterpret_cast<const uint8_t*>(c.first.data()) + at,
                           std::min(piece, c.first.size() - at));
            uint8_t digest[16];
            md5.Final(digest);
            char hex[33];
            // Each call writes two digits and a terminating zero, which the next one overwrites;
            // the last zero is the 33rd character.
            for (int i = 0; i < 16; ++i)
                std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
            EXPECT_EQ(hex, c.second) << '"' << c.first << "\" in pieces of " << piece;
        }
    }
}

// ---- WebAssembly ---------------------------------------------------------------

TEST_F(ZvinspectTest, WasmSectionList)
{
    const std::string path = m_folder.write("good.wasm", MakeWasm());
    const Outcome json = RunInspect({"--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(Has(json.out, "{\"index\": 0, \"id\": 1, \"name\": \"Type\", \"offset\": 10, \"size\": 4, "
                              "\"count\": 1}"))
        << json.out;
    // 300 entries: a 2-byte count in a payload of 302 bytes, whose size takes 2 bytes.
    EXPECT_TRUE(Has(json.out, "{\"index\": 1, \"id\": 3, \"name\": \"Function\", \"offset\": 17, \"size\": 302, "
                              "\"count\": 300}"));
    // The start section has a function index where the others have a count, so its row shows a
    // field of its own name.
    EXPECT_TRUE(Has(json.out, "\"name\": \"Start\", \"offset\": 321, \"size\": 1, \"start_function\": 5}"));
    EXPECT_TRUE(Has(json.out, "\"name\": \"Custom\", \"offset\": 324, \"size\": 8, \"custom_name\": \"name\"}"));
    const Outcome text = RunInspect({path});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(Has(text.out, "format: WebAssembly\n"));
}

TEST_F(ZvinspectTest, MalformedWasmNamesFileAndOffset)
{
    const auto module = [](const Bytes& tail) {
        // Puts the bytes of a case behind a valid preamble, so the first section's id is at offset
        // 8 and its size at 9.
        Bytes bytes = WasmPreamble();
        bytes.reserve(bytes.size() + tail.size());
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        uint64_t offset;
        const char* message;
    };
    const Case cases[] = {
        {"size cut by the end of the file", module({0x01, 0x80, 0x80}), 9,
         "unterminated LEB128 Type section size: the file ends after 2 bytes"},
        {"size with no byte", module({0x01}), 9, "unterminated LEB128 Type section size: the file ends after 0 bytes"},
        {"size longer than 5 bytes", module({0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), 9,
         "LEB128 Type section size is longer than 5 bytes"},
        {"size above 32 bits", module({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), 9,
         "LEB128 Type section size does not fit in 32 bits"},
        {"payload past the end", module({0x01, 0x10, 0x01, 0x60}), 10,
         "Type section 0 payload (16 bytes) runs past the end of the file"},
        // The count's continuation runs into the next section's bytes: the reader
        // stops at its own section's end.
        {"count cut by the section end", module({0x01, 0x01, 0x80, 0x00, 0x00}), 10,
         "unterminated LEB128 Type entry count: the Type section ends after 1 byte"},
        {"empty section with a count", module({0x07, 0x00}), 10,
         "unterminated LEB128 Export entry count: the Export section ends after 0 bytes"},
        {"custom name longer than its section", module({0x00, 0x03, 0x09, 'a', 'b'}), 10,
         "custom section name (9 bytes) runs past the end of its section (2 bytes left)"},
        {"unknown section id", module({0x01, 0x01, 0x00, 0x2A, 0x00}), 11, "unknown section id 42 (section 1)"},
        {"version 2", Bytes{0x00, 'a', 's', 'm', 0x02, 0x00, 0x00, 0x00}, 4, "unsupported module version 2"},
        {"cut in the preamble", Bytes{0x00, 'a', 's', 'm', 0x01}, 0,
         "module preamble (8 bytes) runs past the end of the file (5 bytes, 5 left)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_folder.write("bad.wasm", c.bytes);
        ExpectMalformed(RunInspect({path}), path, c.offset, c.message);
    }
}

// ---- PNG, MIDI, MP4 -------------------------------------------------------------

TEST_F(ZvinspectTest, PngChunksAndHeader)
{
    const PngFile png = MakePng();
    const std::string path = m_folder.write("good.png", png.bytes);
    const Outcome json = RunInspect({"--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(Has(json.out, "\"header\": {\"width\": 5, \"height\": 3, \"bit_depth\": 8, \"colour_type\": 2, "
                              "\"colour_name\": \"RGB\", \"compression\": 0, \"filter\": 0, \"interlace\": 1}"))
        << json.out;
    // 18 bytes are the keyword, its zero and the 12 characters of the text.
    EXPECT_TRUE(Has(json.out, "{\"index\": 1, \"offset\": " + std::to_string(png.textChunk) +
                                  ", \"type\": \"tEXt\", \"length\": 18, \"crc\": "))
        << json.out;
    EXPECT_TRUE(Has(json.out, "\"keyword\": \"Title\"}"));
    // An empty IEND chunk has the same checksum in any PNG file, 0xAE426082, so this number does
    // not depend on the Crc32 above.
    EXPECT_TRUE(Has(json.out, "\"type\": \"IEND\", \"length\": 0, \"crc\": 2923585666}"));
    const Outcome text = RunInspect({path});
    EXPECT_TRUE(Has(text.out, "colour type: 2 (RGB)\n")) << text.out;
    EXPECT_TRUE(Has(text.out, "interlace: Adam7\n"));
}

TEST_F(ZvinspectTest, MidiTracksAndEvents)
{
    const MidiFile midi = MakeMidi();
    const std::string path = m_folder.write("good.mid", midi.bytes);
    const Outcome json = RunInspect({"--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(Has(json.out, "\"header\": {\"format\": 1, \"tracks\": 2, \"ticks_per_quarter\": 480}")) << json.out;
    EXPECT_TRUE(Has(json.out, "\"meta_name\": \"track_name\", \"length\": 4, \"text\": \"Test\"}"));
    // The three tempo bytes 07 A1 20 are the number 500,000, and the key signature's byte 0xFD has
    // to be shown as -3 and not as 253.
    EXPECT_TRUE(Has(json.out, "\"meta_name\": \"tempo\", \"length\": 3, \"tempo\": 500000}"));
    EXPECT_TRUE(Has(json.out, "\"key\": -3, \"minor\": true}"));
    // The second note runs on the first one's status; the 4-byte delta time is
    // the largest a quantity holds.
    EXPECT_TRUE(Has(json.out, "\"time\": 480, \"delta\": 480, \"event\": \"note_on\", \"channel\": 0, "
                              "\"running_status\": true, \"note\": 60, \"velocity\": 0}"))
        << json.out;
    // 9000 is the raw 14-bit value, not a distance from the middle position.
    EXPECT_TRUE(Has(json.out, "\"time\": 608, \"delta\": 128, \"event\": \"pitch_bend\", \"channel\": 1, "
                              "\"running_status\": false, \"value\": 9000}"));
    EXPECT_TRUE(Has(json.out, "\"time\": 268436063, \"delta\": 268435455, \"event\": \"sysex\", \"length\": 3}"));
    const Outcome text = RunInspect({path});
    EXPECT_TRUE(Has(text.out, "note_on              0  note 60, velocity 100\n")) << text.out;
}

TEST_F(ZvinspectTest, Mp4BoxTreeAndSequenceParameterSet)
{
    const Mp4File mp4 = MakeMp4();
    const std::string path = m_folder.write("good.mp4", mp4.bytes);
    const Outcome json = RunInspect({"--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    // A uuid box has 16 more bytes of type after its 8-byte header, so the header counts as 24 and
    // 4 of the 28 bytes are contents.
    EXPECT_TRUE(Has(json.out, "\"type\": \"uuid\", \"offset\": 16, \"size\": 28, \"header_size\": 24, "
                              "\"extended_type\": \"abababababababababababababababab\"}"))
        << json.out;
    // The free box takes 20 bytes and mdat 11, so they start 31 and 11 before the end of the file.
    EXPECT_TRUE(Has(json.out, "\"type\": \"free\", \"offset\": " + std::to_string(mp4.bytes.size() - 31) +
                                  ", \"size\": 20, \"header_size\": 16}"));
    EXPECT_TRUE(Has(json.out, "\"type\": \"mdat\", \"offset\": " + std::to_string(mp4.bytes.size() - 11) +
                                  ", \"size\": 11, \"header_size\": 8, \"to_end\": true}"));
    const size_t avcC = json.out.find("\"type\": \"avcC\",\n");
    ASSERT_NE(avcC, std::string::npos) << json.out;
    // Both searches start at the avcC entry. They agree only if the first offset written after it
    // is the expected one, so the same number elsewhere in the tree does not count.
    EXPECT_EQ(json.out.find("\"offset\": " + std::to_string(mp4.avcC) + ",\n", avcC), json.out.find("\"offset\"", avcC));
    EXPECT_TRUE(Has(json.out, "\"profile_idc\": 100, \"profile_name\": \"High\", \"constraint_flags\": 0, "
                              "\"level_idc\": 31"))
        << json.out;
    // Coded and cropped sizes are both shown, and the crop in units as the file has it: 336 - 2 x
    // 7 = 322 and 256 - 2 x 7 = 242.
    EXPECT_TRUE(Has(json.out, "\"max_num_ref_frames\": 3, \"frame_mbs_only\": true, \"coded_width\": 336, "
                              "\"coded_height\": 256, \"crop_left\": 0, \"crop_right\": 7, \"crop_top\": 0, "
                              "\"crop_bottom\": 7, \"width\": 322, \"height\": 242, \"vui\": true, "
                              "\"sample_aspect_ratio\": \"1:1\", \"num_units_in_tick\": 1, \"time_scale\": 50, "
                              "\"fixed_frame_rate\": true}"));
    EXPECT_TRUE(Has(json.out, "\"pps_count\": 1"));
    const Outcome text = RunInspect({path});
    EXPECT_TRUE(Has(text.out, "profile: 100 (High)\n")) << text.out;
}

// Boxes nest 32 deep, the file's own boxes the first level; the innermost may
// be a container, empty or holding an empty list of children.
TEST_F(ZvinspectTest, Mp4BoxesNestedToTheLimit)
{
    for (const char* innermost : {"free", "moov"}) {
        SCOPED_TRACE(innermost);
        Bytes deep = Box(innermost, {});
        // 31 wrappers and the innermost box make 32 levels. Each wrapper adds 8 bytes in front, so
        // the innermost is at 31 x 8 = 248.
        for (int i = 0; i < 31; ++i)
            deep = Box("moov", deep);
        const std::string path = m_folder.write("deep.mp4", deep);
        const Outcome text = RunInspect({path});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_TRUE(Has(text.out, std::string(": ") + innermost + " at 248, 8 bytes\n")) << text.out;
        const Outcome json = RunInspect({"--json", path});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_TRUE(Has(json.out, std::string("\"type\": \"") + innermost + "\"")) << json.out;
        EXPECT_TRUE(Has(json.out, "\"offset\": 248")) << json.out;
    }
}

TEST_F(ZvinspectTest, MalformedPngMidiAndMp4NameFileAndOffset)
{
    struct Case {
        const char* name;
        Bytes bytes;
        uint64_t offset;
        std::string message;
    };
    const PngFile png = MakePng();
    const MidiFile midi = MakeMidi();
    const Mp4File mp4 = MakeMp4();
    // Overwrites bytes of a copy; the parameter is taken by value, so the fixture stays whole for
    // the next case.
    const auto changed = [](Bytes bytes, size_t at, std::initializer_list<uint8_t> values) {
        for (const uint8_t value : values)
            bytes[at++] = value;
        return bytes;
    };
    const auto cut = [](const Bytes& bytes, size_t length) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)); };
    Bytes afterEnd = png.bytes;
    AddPngChunk(afterEnd, "tEXt", Bytes{'a', 0, 'b'});
    // 41 levels in all. The first box beyond the limit is the 33rd, at 32 x 8 = 256, and that is
    // the offset the error must name.
    Bytes deep = Box("free", {});
    for (int i = 0; i < 40; ++i)
        deep = Box("moov", deep);
    // A meta or SysEx event cancels running status: the data byte after it has none.
    const Bytes afterMeta = MidiOfOneTrack({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x01, 'x', 0x00, 0x3C, 0x00,
                                            0x00, 0xFF, 0x2F, 0x00});
    // The status byte 0x90 was set by the note before, so a reader that keeps it across the SysEx
    // event would accept 0x3C as a note. It is the tenth event byte, offset 22 + 9.
    const Bytes afterSysEx = MidiOfOneTrack({0x00, 0x90, 0x3C, 0x64, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x00,
                                             0x00, 0xFF, 0x2F, 0x00});
    const Case cases[] = {
        {"PNG CRC", changed(png.bytes, png.textChunk + 10, {'X'}), png.textChunk + 8 + 18,
         "CRC of chunk 1 (tEXt) is 0x"},
        {"PNG first chunk not IHDR", changed(png.bytes, 12, {'I', 'H', 'D', 'X'}), 12, "the first chunk is not IHDR"},
        {"PNG length above 2^31 - 1", changed(png.bytes, png.dataChunk, {0x80}), png.dataChunk,
         "chunk length " + std::to_string(0x80000000u + png.idat.size()) + " is above 2^31 - 1"},
        {"PNG chunk past the end", changed(png.bytes, png.dataChunk, {0, 0, 1, 0}), png.dataChunk + 8,
         "chunk 2 (IDAT) (260 bytes) runs past the end of the file"},
        {"PNG without IEND", cut(png.bytes, png.endChunk), png.endChunk, "the file ends without an IEND chunk"},
        {"PNG data after IEND", afterEnd, png.bytes.size(), "data after the IEND chunk"},
        {"PNG type not letters", changed(png.bytes, png.textChunk + 4, {'t', '3'}), png.textChunk + 4,
         "chunk type is not four letters"},
        {"MIDI header of 5 bytes", changed(midi.bytes, 7, {5}), 4, "header length 5 is below 6"},
        {"MIDI data byte with no status", changed(midi.bytes, midi.secondTrack + 9, {0x3C}), midi.secondTrack + 9,
         "data byte 0x3c with no status to run on"},
        {"MIDI data byte with its top bit", changed(midi.bytes, midi.secondTrack + 11, {0x90}),
         midi.secondTrack + 11, "data byte 0x90 of note_on has its top bit set"},
        {"MIDI running status after a meta event", afterMeta, 22 + 10, "data byte 0x3c with no status to run on"},
        {"MIDI running status after a SysEx event", afterSysEx, 22 + 9, "data byte 0x3c with no status to run on"},
        {"MIDI quantity longer than 4 bytes", changed(midi.bytes, midi.secondTrack + 24, {0xFF}),
         midi.secondTrack + 21, "delta time is longer than 4 bytes"},
        {"MIDI track without its end", changed(midi.bytes, midi.bytes.size() - 2, {0x01}), midi.bytes.size(),
         "track 1 ends without an end-of-track event"},
        {"MIDI meta data past its track", changed(midi.bytes, midi.bytes.size() - 1, {0x01}), midi.bytes.size(),
         "meta event data (1 bytes) runs past the end of the track (0 bytes left)"},
        {"MIDI fewer tracks than announced", changed(midi.bytes, 11, {3}), midi.bytes.size(),
         "the file ends after 2 of the 3 tracks its header announces"},
        {"MP4 size below its header", changed(mp4.bytes, 3, {4}), 0, "box size 4 is below its header (8 bytes)"},
        {"MP4 box past the end", changed(mp4.bytes, 2, {1}), 0, "box ftyp (272 bytes) runs past the end of its parent"},
        {"MP4 nesting too deep", deep, 8 * 32, "boxes nested deeper than 32"},
        {"MP4 avcC version", changed(mp4.bytes, mp4.avcC + 8, {2}), mp4.avcC + 8, "avcC configuration version 2"},
        {"MP4 SPS crop", MakeMp4(MakeSps(200)).bytes, mp4.avcC + 16, "the cropping (400 x 14) leaves no picture of 336 x 256"},
        {"MP4 SPS cut", changed(mp4.bytes, mp4.avcC + 14, {0, 6}), mp4.avcC + 16,
         "sequence parameter set ends inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_folder.write("bad.file", c.bytes);
        ExpectMalformed(RunInspect({path}), path, c.offset, c.message);
    }
}

// ---- gzip and PNG image data ---------------------------------------------------

// Two gzip members and zero padding: the first with every optional field and a
// stored block, the second a fixed-code block of 109 bytes (by zlib).
struct GzipFile {
    Bytes bytes;
    size_t headerCrc = 0;   // the first member's header CRC
    size_t firstData = 0;   // its deflate data
    // The 8 bytes after the deflate data: a CRC-32, then the length, both little-endian.
    size_t firstTrailer = 0;
    size_t second = 0;      // the second member
    size_t padding = 0;
};

GzipFile MakeGzip()
{
    const Writer little(false);
    GzipFile gz;
    Bytes& b = gz.bytes;
    // The flag byte 0x1E sets the header CRC, extra field, name and comment bits together. They
    // must follow in this order: extra field, name, comment, CRC. The time 0x12345678 is
    // little-endian and shows as 305,419,896.
    b = {0x1F, 0x8B, 8, 0x1E, 0x78, 0x56, 0x34, 0x12, 2, 3};  // FHCRC, FEXTRA, FNAME, FCOMMENT
    // The extra field is 4 bytes long and has one subfield: a 2-byte id and a length of 0.
    little.Put(b, b.size(), 4, 2);
    Append(b, "ZV");
    little.Put(b, b.size(), 0, 2);
    Append(b, "hello.txt");
    b.push_back(0);
    Append(b, "a comment");
    b.push_back(0);
    gz.headerCrc = b.size();
    // The low half of a CRC-32 over the header bytes so far. It is computed before the writer
    // grows the vector, so it does not cover itself.
    little.Put(b, b.size(), Crc32(b.data(), b.size()) & 0xFFFF, 2);
    gz.firstData = b.size();
    Bytes hello;
    Append(hello, "hello, world\n");
    const Bytes stored = ZlibStored(hello);
    // ZlibStored puts 2 bytes in front and a 4-byte checksum behind, which gzip replaces with its
    // own. What is left is 5 bytes of block header and the 13 of the text, the 18 that the report
    // calls compressed.
    b.insert(b.end(), stored.begin() + 2, stored.end() - 4);  // the deflate stream alone
    gz.firstTrailer = b.size();
    little.Put(b, b.size(), Crc32(hello.data(), hello.size()), 4);
    little.Put(b, b.size(), hello.size(), 4);
    gz.second = b.size();
    b.insert(b.end(), {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 255, 0x4B, 0x4C, 0x4A, 0xA4, 0x39, 0xAC, 0x2A, 0x2B,
                       0x2E, 0x29, 0x4A, 0x4D, 0xCC, 0xE5, 0x02, 0x00});
    // The checksum and length of the second member's contents are given as numbers, because those
    // contents exist here in compressed form alone. The report shows them as 910404928 and 109.
    little.Put(b, b.size(), 0x3643AD40, 4);
    little.Put(b, b.size(), 109, 4);
    gz.padding = b.size();
    // Zero bytes after the last member are allowed as padding, so the whole file is well-formed.
    b.insert(b.end(), {0, 0});
    return gz;
}

TEST_F(ZvinspectTest, GzipMembersDecompressedAndChecked)
{
    const GzipFile gz = MakeGzip();
    const std::string path = m_folder.write("good.gz", gz.bytes);
    const Outcome json = RunInspect({"--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(Has(json.out, "\"format\": \"gzip\"")) << json.out;
    EXPECT_TRUE(Has(json.out, "\"mtime\": 305419896, \"extra_flags\": 2, \"os\": 3, \"extra_length\": 4, "
                              "\"name\": \"hello.txt\", \"comment\": \"a comment\", \"header_crc\": "))
        << json.out;
    EXPECT_TRUE(Has(json.out, "\"compressed\": 18, \"blocks\": 1, \"size\": 13, \"crc32\": "));
    // Checks the second member as one piece. It has no optional fields, so no name, comment or
    // header CRC may stand between the fields shown.
    EXPECT_TRUE(Has(json.out, "\"offset\": " + std::to_string(gz.second) + ", \"flags\": 0, \"text\": false, "
                              "\"mtime\": 0, \"extra_flags\": 0, \"os\": 255, \"compressed\": 16, \"blocks\": 1, "
                              "\"size\": 109, \"crc32\": 910404928}"));
    const Outcome text = RunInspect({path});
    EXPECT_TRUE(Has(text.out, "system: 3 (Unix)\n")) << text.out;
    EXPECT_TRUE(Has(text.out, "decompressed bytes: 109\n"));
    EXPECT_TRUE(Has(json.out, "\"image_data\"") == false);
}

TEST_F(ZvinspectTest, MalformedGzipAndPngImageDataNameFileAndOffset)
{
    struct Case {
        const char* name;
        Bytes bytes;
        uint64_t offset;  // the byte in which the fault is known; the file's end when it is cut short
        std::string message;
        // Set for the faults that come once data are being decompressed. In that case the JSON
        // error has the count as its last member; otherwise it ends with the offset.
        int64_t decompressed = -1;  // the JSON error's count of bytes decompressed before it; -1: none
    };
    const GzipFile gz = MakeGzip();
    const PngFile png = MakePng();
    const auto changed = [](Bytes bytes, size_t at, std::initializer_list<uint8_t> values) {
        // Changes by exclusive or, unlike the helper of the same name in the test before, which
        // overwrites. The method 8 with 1 becomes 9, and any nonzero value is sure to alter the
        // byte.
        for (const uint8_t value : values)
            bytes[at++] ^= value;
        return bytes;
    };
    const auto cut = [](const Bytes& bytes, size_t length) {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    };
    Bytes junk = gz.bytes;
    junk.push_back(7);
    // PNG images whose IDAT chunk holds other data.
    const auto withData = [&png](const Bytes& idat) {
        // The chunk is made anew with a correct CRC, so the program passes the chunk layer and the
        // fault is found in the zlib stream inside.
        Bytes b(png.bytes.begin(), png.bytes.begin() + static_cast<std::ptrdiff_t>(png.dataChunk));
        AddPngChunk(b, "IDAT", idat);
        AddPngChunk(b, "IEND", Bytes{});
        return b;
    };
    Bytes badAdler = png.idat;
    badAdler.back() ^= 1;
    Bytes extra = png.idat;
    extra.push_back(0);
    // One byte more than the 52 that the header calls for, in a stream that is valid by itself.
    Bytes longer(53, 0);
    // Where the chunk's data begin, after its length and type. Offsets in the image data are
    // reported as places in the file, so the cases add to this.
    const size_t idat = png.dataChunk + 8;
    const Case cases[] = {
        {"gzip method", changed(gz.bytes, 2, {1}), 3, "compression method 9 is not 8 (deflate)"},
        {"gzip reserved flags", changed(gz.bytes, 3, {0x20}), 3, "reserved header flags set (0x3e)"},
        {"gzip header CRC", changed(gz.bytes, gz.headerCrc, {1}), gz.headerCrc + 1, "header CRC 0x"},
        {"gzip block type 3", changed(gz.bytes, gz.firstData, {0x06}), gz.firstData,
         "deflate data of member 0: invalid block type 3 (bit 2) (after 0 decompressed bytes)", 0},
        {"gzip stored length", changed(gz.bytes, gz.firstData + 3, {1}), gz.firstData + 4,
         "stored block length 13 does not match its complement (bit 7)", 0},
        {"gzip CRC-32", changed(gz.bytes, gz.firstTrailer, {1}), gz.firstTrailer + 3, "CRC-32 of member 0 is 0x", 13},
        {"gzip CRC-32, then cut", cut(changed(gz.bytes, gz.firstTrailer, {1}), gz.firstTrailer + 6),
         gz.firstTrailer + 3, "CRC-32 of member 0 is 0x", 13},
        {"gzip length", changed(gz.bytes, gz.firstTrailer + 4, {1}), gz.firstTrailer + 7,
         "length of member 0 is 12, the data give 13", 13},
        {"gzip second magic", changed(gz.bytes, gz.second + 1, {1}), gz.second + 1,
         "data after member 0 that is not a gzip member"},
        {"gzip cut in the data", cut(gz.bytes, gz.second + 14), gz.second + 14,
         "deflate data of member 1: the data end inside the deflate stream", 3},
        {"gzip cut in the trailer", cut(gz.bytes, gz.padding - 2), gz.padding - 2,
         "the file ends inside the trailer of member 1 (after 109 decompressed bytes)", 109},
        {"gzip cut in the name", cut(gz.bytes, 20), 20, "the file ends inside the file name of member 0"},
        {"gzip data after the padding", junk, gz.bytes.size(), "data after the zero padding"},
        {"PNG Adler-32", withData(badAdler), idat + badAdler.size() - 1, "Adler-32 of the image data is 0x", 52},
        {"PNG data after the stream", withData(extra), idat + png.idat.size(),
         "1 bytes of IDAT data after the zlib stream", 52},
        {"PNG longer image data", withData(ZlibStored(longer)), idat,
         "the image data decompress to 53 bytes; the header needs 52", 53},
        {"PNG zlib method", withData(changed(png.idat, 0, {0x01})), idat + 1, "is not deflate"},
        {"PNG zlib check bits", withData(changed(png.idat, 1, {0x02})), idat + 1, "zlib header check bits"},
        {"PNG stream cut", withData(cut(png.idat, 30)), idat + 30, "image data: the data end inside the deflate stream", 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_folder.write("bad.file", c.bytes);
        ExpectMalformed(RunInspect({path}), path, c.offset, c.message);
        const Outcome json = RunInspect({"--json", path});
        // The closing brace is part of the text, so the check also fails when a count appears
        // where none is expected.
        EXPECT_TRUE(Has(json.out, "\"offset\": " + std::to_string(c.offset) +
                                      (c.decompressed < 0 ? std::string("}")
                                                          : ", \"decompressed\": " + std::to_string(c.decompressed) + "}")))
            << json.out;
    }
}

// ---- Other files and the command line ------------------------------------------

TEST_F(ZvinspectTest, UnrecognisedFilesAndUnreadableOnes)
{
    const std::string text = m_folder.write("notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string empty = m_folder.write("empty", Bytes{});
    for (const std::string& path : {text, empty}) {
        SCOPED_TRACE(path);
        const Outcome outcome = RunInspect({path});
        // Status 2 is for a file whose format is unknown, apart from 1 for a malformed or
        // unreadable one. The empty file belongs here too: nothing in it is wrong, it just matches
        // no format.
        EXPECT_EQ(outcome.status, 2);
        ASSERT_EQ(Lines(outcome.err).size(), 1u) << outcome.err;
        EXPECT_TRUE(Has(outcome.err, "zvinspect: " + path + ": format not recognised")) << outcome.err;
        EXPECT_FALSE(Has(outcome.out, "format:")) << outcome.out;
    }
    const Outcome json = RunInspect({"--json", text});
    EXPECT_EQ(json.status, 2);
    EXPECT_TRUE(Has(json.out, "\"kind\": \"not_recognised\"")) << json.out;

    const std::string missing = m_folder.path() + "/missing";
    const Outcome absent = RunInspect({missing});
    EXPECT_EQ(absent.status, 1);
    EXPECT_TRUE(Has(absent.err, "zvinspect: " + missing + ": cannot open")) << absent.err;
    const Outcome folder = RunInspect({m_folder.path()});
    EXPECT_EQ(folder.status, 1);
    EXPECT_TRUE(Has(folder.err, "cannot open")) << folder.err;

    // A read that fails names its cause; a procfs file (size 0 with content) is
    // read to its real end.
    const Outcome memory = RunInspect({"/proc/self/mem"});
    EXPECT_EQ(memory.status, 1);
    EXPECT_TRUE(Has(memory.err, "zvinspect: /proc/self/mem: cannot read: Input/output error")) << memory.err;
    const Outcome status = RunInspect({"--json", "/proc/self/status"});
    EXPECT_EQ(status.status, 2);
    // The size the kernel states for this file is 0. A report that shows 0 would mean that the
    // program believed it and read nothing.
    EXPECT_FALSE(Has(status.out, "\"size\": 0,")) << status.out;
    EXPECT_TRUE(Has(status.out, "\"kind\": \"not_recognised\"")) << status.out;
}

TEST_F(ZvinspectTest, NoArgumentInspectsItsOwnExecutable)
{
    const Outcome text = RunInspect({});
    // The executable under test is itself an ELF file with real sections, so this is also a run on
    // something a linker made and not on a fixture.
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(Has(text.out, "format: ELF\n"));
    EXPECT_TRUE(Has(text.out, "zvinspect\n")) << text.out.substr(0, 200);
    EXPECT_TRUE(Has(text.out, ".text"));
    const Outcome json = RunInspect({"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.substr(0, 2), "{\n");
    EXPECT_TRUE(Has(json.out, "\"name\": \".shstrtab\""));
}

TEST_F(ZvinspectTest, SeveralFilesAndBadOptions)
{
    const std::string good = m_folder.write("good.wasm", MakeWasm());
    const std::string bad = m_folder.write("bad.wasm", Bytes{0x00, 'a', 's', 'm', 0x01, 0x00, 0x00, 0x00, 0x01});
    const std::string other = m_folder.write("other.bin", Bytes{1, 2, 3, 4, 5});
    const Outcome json = RunInspect({"--json", good, other, bad});
    EXPECT_EQ(json.status, 1);  // malformed outranks not recognised
    // Several files give one array, where a single file gives a bare object.
    EXPECT_EQ(json.out.substr(0, 2), "[\n");
    EXPECT_TRUE(Has(json.out, "\"kind\": \"malformed\""));
    // One line for the unknown file and one for the malformed; the good file adds none.
    EXPECT_EQ(Lines(json.err).size(), 2u) << json.err;
    EXPECT_EQ(RunInspect({good, other}).status, 2);

    const Outcome option = RunInspect({"--bogus"});
    // 64 is EX_USAGE of sysexits.h, so a wrong command line can be told from any verdict on a
    // file.
    EXPECT_EQ(option.status, 64);
    EXPECT_TRUE(Has(option.err, "unknown option --bogus"));
    const Outcome help = RunInspect({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Has(help.out, "usage: zvinspect [--json] [FILE...]\n"));
    for (const char* piece : {"ELF", "FLAC", "WebAssembly", "PNG", "MIDI", "MP4", "- is standard input", "--json",
                              "Exit status", "zvinspect(1)"})
        EXPECT_TRUE(Has(help.out, piece)) << piece;
    EXPECT_EQ(RunInspect({"-h"}).out, help.out);
}

// The manual page installed with the program renders without a warning.
TEST_F(ZvinspectTest, ManualPageRendersWithoutWarnings)
{
    const char* tree = std::getenv("ZV_TEST_SOURCE_DIR");
    const std::string source = __FILE__;
    // Without ZV_TEST_SOURCE_DIR the source tree is taken from this file's own path, as far as
    // "/tests/". That works only if the compiler was given a path that still leads there from the
    // working directory.
    const std::string page = (tree != nullptr ? std::string(tree) : source.substr(0, source.rfind("/tests/"))) +
                             "/examples/zvinspect/zvinspect.1";
    if (access(page.c_str(), R_OK) != 0 || std::system("command -v man >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no man, or no manual page at " << page;
    const std::string warnings = m_folder.scratch("warnings");
    const std::string rendered = m_folder.scratch("rendered");
    // The fixed width makes the rendering independent of the terminal. Warnings go to a file of
    // their own, which must stay empty.
    const std::string command = "MANWIDTH=80 man --warnings -E UTF-8 -l '" + page + "' >'" + rendered + "' 2>'" +
                                warnings + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadAll(warnings), "");
    const std::string text = ReadAll(rendered);
    for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "OUTPUT", "EXIT STATUS"})
        EXPECT_TRUE(Has(text, heading)) << heading;
}

// ---- Hostile shapes: bounded memory and output --------------------------------

constexpr size_t kHostileSize = 1 << 20;
// 64 times the size of the inputs, so it allows for the program and its buffers but not for
// keeping a large record of each small part.
constexpr long kMemoryBoundKiB = 64 * 1024;

// 1 MiB of ELF64 whose section headers all name points inside one string of
// 500,000 bytes (the names are cut, each read costs a bounded amount).
Bytes HostileElf()
{
    const size_t stringLength = 500000;
    // One zero byte before the long string and one after it, then 6 to reach 500,072, a multiple
    // of 8.
    const size_t tableOffset = 64 + stringLength + 2 + 6;  // 8-aligned
    // 8,570 headers fill the rest of the file. Printed in full, their names would come to about 4
    // GB, which is why the program has to cut them.
    const size_t count = (kHostileSize - tableOffset) / 64;
    Bytes b(tableOffset + count * 64, 0);
    const Writer w(false);
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), b.begin());
    w.Put(b, 16, 1, 2);
    w.Put(b, 18, 62, 2);
    w.Put(b, 20, 1, 4);
    w.Put(b, 40, tableOffset, 8);
    w.Put(b, 52, 64, 2);
    w.Put(b, 58, 64, 2);
    w.Put(b, 60, count, 2);
    // The string table is the last section, so the index is the count less one.
    w.Put(b, 62, count - 1, 2);
    std::fill(b.begin() + 65, b.begin() + 65 + static_cast<std::ptrdiff_t>(stringLength), 'A');
    for (size_t i = 1; i < count; ++i) {
        const size_t at = tableOffset + i * 64;
        const bool strings = i == count - 1;
        // The names start at 1,000 different places in the same string. Section 1 starts at its
        // second character and so has the length 499,999 that the test looks for.
        w.Put(b, at, strings ? 0 : 1 + i % 1000, 4);
        w.Put(b, at + 4, strings ? 3 : 1, 4);
        w.Put(b, at + 24, 64, 8);
        w.Put(b, at + 32, strings ? stringLength + 2 : 0, 8);
    }
    return b;
}

// 1 MiB of WebAssembly sections of three bytes each (empty types, unnamed customs).
Bytes HostileWasm()
{
    Bytes module = WasmPreamble();
    while (module.size() + 3 <= kHostileSize) {
        // Each section is three bytes, an odd number, so the parity changes each time and the two
        // kinds alternate. The same contents, a single 0, mean no entries in one and an empty name
        // in the other.
        const uint8_t id = module.size() % 2 == 0 ? 0x01 : 0x00;
        module.insert(module.end(), {id, 0x01, 0x00});
    }
    return module;
}

// 1 MiB of FLAC whose VORBIS_COMMENT holds 260,000 empty comments.
Bytes HostileFlac()
{
    FlacFile flac = MakeFlac();
    Bytes b(flac.bytes.begin(), flac.bytes.begin() + static_cast<std::ptrdiff_t>(flac.commentBlock));
    // No frames follow: STREAMINFO claims no samples and no signature.
    b[21] &= 0xF0;
    // 22 to 41 are the rest of the sample count and the 16 bytes of the digest; the line before
    // has cleared the count's top four bits. With both unknown, a stream without frames is
    // complete.
    std::fill(b.begin() + 22, b.begin() + 42, 0);
    const uint32_t comments = 260000;
    Bytes body;
    const Writer little(false);
    little.Put(body, 0, 0, 4);
    little.Put(body, 4, comments, 4);
    // An empty comment is its length alone, four zero bytes, so the zeros added here are 260,000
    // comments.
    body.resize(8 + 4 * comments, 0);
    b.push_back(0x84);  // VORBIS_COMMENT, last
    Writer(true).Put(b, b.size(), body.size(), 3);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// 1 MiB of PNG chunks of no data (12 bytes each, their CRC checked).
Bytes HostilePng()
{
    PngFile png = MakePng();
    Bytes b(png.bytes.begin(), png.bytes.begin() + static_cast<std::ptrdiff_t>(png.textChunk));
    // Leaves room for the chunk about to be added and for the framing of the two last ones, 12
    // bytes each, and the image data. Those are needed for the file to count as complete.
    while (b.size() + 24 + 12 + png.idat.size() <= kHostileSize)
        AddPngChunk(b, "abCd", Bytes{});
    AddPngChunk(b, "IDAT", png.idat);
    AddPngChunk(b, "IEND", Bytes{});
    return b;
}

// 1 MiB of gzip members of 20 bytes: a header, an empty fixed-code block and
// the trailer of no data.
Bytes HostileGzip()
{
    // 10 bytes of header, 2 of deflate data and 8 of trailer, whose checksum and length are both 0
    // for no data. About 52,000 members fit.
    const Bytes member{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes b;
    while (b.size() + member.size() <= kHostileSize)
        b.insert(b.end(), member.begin(), member.end());
    return b;
}

// 1 MiB of MIDI events of two bytes: a delta time of 0 and a program number
// running on one status byte.
Bytes HostileMidi()
{
    Bytes b;
    const Writer big(true);
    Append(b, "MThd");
    big.Put(b, 4, 6, 4);
    big.Put(b, 8, 0, 2);
    big.Put(b, 10, 1, 2);
    big.Put(b, 12, 96, 2);
    Append(b, "MTrk");
    const size_t lengthAt = b.size();
    // The track length is not known yet, so its 4 bytes are kept free and filled in at the end.
    b.resize(b.size() + 4);
    b.insert(b.end(), {0x00, 0xC0, 0x00});
    // Stops while there is still room for the pair being added and the 4 bytes that end the track.
    while (b.size() + 6 <= kHostileSize)
        b.insert(b.end(), {0x00, 0x05});
    b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
    big.Put(b, lengthAt, b.size() - lengthAt - 4, 4);
    return b;
}

// 1 MiB of empty MP4 boxes of 8 bytes, after boxes nested 30 deep.
Bytes HostileMp4()
{
    Bytes deep = Box("free", {});
    // 31 levels, one fewer than allowed. This part is 248 bytes long, so the first of the small
    // boxes at the top level is at 248, where the test looks for it.
    for (int i = 0; i < 30; ++i)
        deep = Box("moov", deep);
    Bytes b = deep;
    while (b.size() + 8 <= kHostileSize) {
        const Bytes free = Box("free", {});
        b.insert(b.end(), free.begin(), free.end());
    }
    return b;
}

// 1 MiB of avcC boxes 31 boxes deep, each `spsCount` sequence parameter sets
// of the fewest bytes (six: Baseline, 16 x 16, no VUI): the most text per byte
// of the file that a box tree gives.
Bytes HostileAvcConfigurations(uint8_t spsCount)
{
    BitWriter w;
    w.Put(66, 8);
    w.Put(0, 16);  // constraint flags, level
    for (int i = 0; i < 5; ++i)
        w.Ue(0);  // id, log2_max_frame_num, picture order type and its lsb size, reference frames
    w.Put(0, 1);
    w.Ue(0);      // 1 macroblock wide
    w.Ue(0);      // and high
    // Four flags in one: the first set, the other three clear. With the fields before they make 36
    // bits, and the stop bit and the header byte bring the set to six bytes.
    w.Put(8, 4);  // frame_mbs_only; no direct_8x8, cropping or VUI
    const Bytes sps = w.Nal(0x67);
    // The count has five bits, so `spsCount` may be 31 at most; the three bits above it are set.
    Bytes avcC = {1, 66, 0, 0, 0xFF, static_cast<uint8_t>(0xE0 | spsCount)};
    for (uint8_t i = 0; i < spsCount; ++i) {
        Writer(true).Put(avcC, avcC.size(), sps.size(), 2);
        avcC.insert(avcC.end(), sps.begin(), sps.end());
    }
    avcC.push_back(0);  // no picture parameter set
    const Bytes box = Box("avcC", avcC);
    Bytes boxes;
    // Room is left for the 31 headers that are put around the boxes afterwards. With those the
    // avcC boxes are at level 32, the deepest allowed.
    while (boxes.size() + box.size() + 31 * 8 <= kHostileSize)
        boxes.insert(boxes.end(), box.begin(), box.end());
    for (int i = 0; i < 31; ++i)
        boxes = Box("moov", boxes);
    return boxes;
}

// GCC says so with a macro and Clang with a feature test. The second test is nested, because a
// preprocessor that does not know __has_feature could not even parse it as part of one condition.
bool SanitizedBuild()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// True when this test, built for another machine, runs under an emulator
// (qemu-user): the kernel says x86-64 while the code is not. The emulator's own
// memory would be measured, and the 1 MiB runs take minutes there; the native
// builds measure the bound.
bool Emulated()
{
#if defined(__x86_64__) || defined(__i386__)
    return false;
#else
    std::ifstream arch("/proc/sys/kernel/arch");
    std::string machine;
    // A system without this file fails the read and counts as not emulated, so the tests run
    // there.
    return static_cast<bool>(arch >> machine) && machine == "x86_64";
#endif
}

// The JSON document ends once, after its outermost object.
void ExpectOneJsonDocument(const std::string& out)
{
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.substr(0, 2), "{\n");
    EXPECT_EQ(out.substr(out.size() - 2), "}\n");
    // Containers inside the document are indented, so a brace at the start of a line closes the
    // outermost object. The first one found must be the last thing in the output, which rules out
    // both a second document and text after the first.
    EXPECT_EQ(out.find("\n}\n"), out.size() - 3);
}

TEST_F(ZvinspectTest, HostileShapesStayWithinTheMemoryBound)
{
    if (Emulated())
        GTEST_SKIP() << "built for another machine and emulated: the native builds measure the memory bound";
    const struct {
        const char* name;
        Bytes bytes;
        const char* jsonPiece;
        const char* textPiece;
    } cases[] = {
        {"elf", HostileElf(), "\"name_length\": 499999", "AAAA\\...[499999 bytes]"},
        {"wasm", HostileWasm(), "\"custom_name\": \"\"", "Type"},
        {"flac", HostileFlac(), "\"comments\": [\n", "[259999] \n"},
        {"png", HostilePng(), "\"type\": \"abCd\", \"length\": 0", "abCd"},
        {"midi", HostileMidi(), "\"running_status\": true, \"program\": 5}", "program_change"},
        {"mp4", HostileMp4(), "\"type\": \"free\"", ": free at 248, 8 bytes\n"},
        {"gzip", HostileGzip(), "\"compressed\": 2, \"blocks\": 1, \"size\": 0", "decompressed bytes: 0\n"},
        {"mp4-sps", HostileAvcConfigurations(31), "\"length\": 6, \"sps_shown\": false}",
         "sequence parameter set: checked, not shown (a file shows its first 32)\n"},
        {"mp4-avcC", HostileAvcConfigurations(0), "\"sps_list\": []", "sequence parameter sets: none\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_folder.write(std::string("hostile.") + c.name, c.bytes);
        for (const bool json : {true, false}) {
            // The output is not kept whole, as it may reach many times the input's size; the
            // pieces looked for have to be within the first MiB or the last 4 KiB.
            const Outcome outcome = json ? RunInspect({"--json", path}, Input(), false)
                                         : RunInspect({path}, Input(), false);
            ASSERT_EQ(outcome.status, 0) << outcome.err.substr(0, 500);
            EXPECT_TRUE(Has(outcome.out, json ? c.jsonPiece : c.textPiece)) << outcome.out.substr(0, 300) << "..." << outcome.out.size();
            // Output grows with the input, never with how its parts are shared.
            EXPECT_LT(outcome.outSize, 128 * c.bytes.size());
            if (json)
                ExpectOneJsonDocument(outcome.out);
            // The output and status checks above hold in a sanitizer build as well; just the
            // memory figure is left out.
            if (!SanitizedBuild()) {  // the sanitizers' shadow memory and quarantine are not the program's
                EXPECT_LT(outcome.peakKiB, kMemoryBoundKiB) << (json ? "json" : "text");
            }
            // Printed for passing runs too, so that a slow growth in memory or output can be seen
            // in the log before it reaches the bound.
            std::printf("[ measure  ] %s %s: %zu input bytes, %zu output bytes, peak %ld KiB\n", c.name,
                        json ? "json" : "text", c.bytes.size(), outcome.outSize, outcome.peakKiB);
        }
    }
}

// A failure after some facts leaves one JSON document, every container closed.
TEST_F(ZvinspectTest, FailureInsideATableEndsTheJsonDocument)
{
    ElfFile elf = MakeElf(true, false);
    // Section 1 claims 64 KiB in a file of 360 bytes. By then section 0 has been written, so the
    // failure comes inside an open list.
    elf.Put(elf.SizeField(1), 0x10000, elf.Word());
    const std::string path = m_folder.write("bad.elf", elf.bytes);
    const Outcome outcome = RunInspect({"--json", path});
    EXPECT_EQ(outcome.status, 1);
    ExpectOneJsonDocument(outcome.out);
    EXPECT_TRUE(Has(outcome.out, "\"name\": \"\", \"type\": 0")) << outcome.out;  // section 0 came first
    // The list has to be closed before the error object, on the level it was opened on, or the
    // document would not parse.
    EXPECT_TRUE(Has(outcome.out, "\n  ],\n  \"error\": {\"kind\": \"malformed\", \"message\": \"contents of section 1"))
        << outcome.out;

    const std::string good = m_folder.write("good.wasm", MakeWasm());
    const Outcome two = RunInspect({"--json", good, path});
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.out.substr(0, 2), "[\n");
    // With two files the array must be closed as well, although the second file failed.
    EXPECT_EQ(two.out.substr(two.out.size() - 3), "\n]\n");
}

// ---- Safe text -----------------------------------------------------------------

struct Hostile {
    const char* raw;
    const char* text;  // as the text report and standard error show it
    const char* json;  // inside a JSON string
};

// The cases are a terminal escape, a newline, DEL, a C1 control and two text-direction controls in
// UTF-8, bytes that are not UTF-8, a backslash and a plain accented letter. The backslash is
// doubled so that a name that spells out an escape cannot be taken for one. Some literals are
// split because a hex escape would swallow a digit that follows it.
const Hostile kHostileText[] = {
    {"esc\x1b[31m", "esc\\x1b[31m", "esc\\u001b[31m"},
    {"new\nline", "new\\x0aline", "new\\nline"},
    {"del\x7f", "del\\x7f", "del\\u007f"},
    {"c1\xc2\x9b" "2J", "c1\\u{009b}2J", "c1\\u009b2J"},
    {"bidi\xe2\x80\xae" "txt", "bidi\\u{202e}txt", "bidi\\u202etxt"},
    {"isolate\xe2\x81\xa6x", "isolate\\u{2066}x", "isolate\\u2066x"},
    {"bad\xff\xc3", "bad\\xff\\xc3", "bad\\ufffd\\ufffd"},
    {"back\\x1b", "back\\\\x1b", "back\\\\x1b"},
    {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
};

TEST_F(ZvinspectTest, BytesFromTheFileAreEscapedForATerminal)
{
    for (const Hostile& h : kHostileText) {
        SCOPED_TRACE(h.text);
        // A custom section named with the bytes.
        Bytes module = WasmPreamble();
        const std::string name = h.raw;
        // The name's length in bytes, not characters, is what the section stores.
        Bytes custom = Leb(static_cast<uint32_t>(name.size()));
        custom.insert(custom.end(), name.begin(), name.end());
        AddSection(module, 0, custom);
        const std::string path = m_folder.write("named.wasm", module);
        const Outcome text = RunInspect({path});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_TRUE(Has(text.out, std::string(h.text) + "\n")) << text.out;
        const Outcome json = RunInspect({"--json", path});
        EXPECT_TRUE(Has(json.out, "\"custom_name\": \"" + std::string(h.json) + "\"")) << json.out;
    }
}

TEST_F(ZvinspectTest, FileNamesAreEscapedOnStandardOutputAndError)
{
    for (const Hostile& h : kHostileText) {
        SCOPED_TRACE(h.text);
        // The name of the file itself carries the bytes, which works because none of them is a
        // slash or a zero.
        const std::string path = m_folder.write(std::string("name-") + h.raw, Bytes{'n', 'o', 'p', 'e'});
        const std::string shown = m_folder.path() + "/name-" + h.text;
        const Outcome outcome = RunInspect({path});
        EXPECT_EQ(outcome.status, 2);
        const std::vector<std::string> lines = Lines(outcome.err);
        ASSERT_EQ(lines.size(), 1u) << outcome.err;  // no forged second line
        // The name must appear in its escaped form right at the start of the line, and the line
        // count above shows that a newline in the name did not break the message in two.
        EXPECT_EQ(lines[0].rfind("zvinspect: " + shown + ": format not recognised (", 0), 0u) << lines[0];
        EXPECT_TRUE(Has(outcome.out, "file: " + shown + "\n")) << outcome.out;
        const Outcome json = RunInspect({"--json", path});
        EXPECT_TRUE(Has(json.out, "\"file\": \"" + m_folder.path() + "/name-" + h.json + "\"")) << json.out;
    }
    // An argument that is no file goes through the same escaping, since it too is echoed to the
    // terminal.
    const Outcome option = RunInspect({"--\x1b[2J"});
    EXPECT_EQ(option.status, 64);
    EXPECT_TRUE(Has(option.err, "unknown option --\\x1b[2J\n")) << option.err;
}

// ---- Standard input ------------------------------------------------------------

TEST_F(ZvinspectTest, StandardInputFromAPipeASocketOrAFile)
{
    // A big-endian 64-bit file, whose section table is at its end. A reader has to go there and
    // then back to the names, which a pipe cannot do, so the input must be kept somewhere first.
    const ElfFile elf = MakeElf(true, true);
    const std::string bytes(elf.bytes.begin(), elf.bytes.end());
    const std::string path = m_folder.write("stdin.elf", elf.bytes);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        Input input;
        // The name the report must use: "-" is shown as standard input, while a path is shown as
        // it was given even when it leads to the same place.
        const char* shown;
    } cases[] = {
        {"- from a pipe", {"--json", "-"}, Input::Pipe(bytes), "standard input"},
        {"- from a file", {"--json", "-"}, Input::File(path), "standard input"},
        {"- from a socket", {"--json", "-"}, Input::Socket(bytes), "standard input"},
        {"/dev/stdin from a socket", {"--json", "/dev/stdin"}, Input::Socket(bytes), "/dev/stdin"},
        {"/dev/stdin from a pipe", {"--json", "/dev/stdin"}, Input::Pipe(bytes), "/dev/stdin"},
        {"/dev/stdin from a file", {"--json", "/dev/stdin"}, Input::File(path), "/dev/stdin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = RunInspect(c.arguments, c.input);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_TRUE(Has(outcome.out, "\"file\": \"" + std::string(c.shown) + "\"")) << outcome.out;
        EXPECT_TRUE(Has(outcome.out, "\"size\": " + std::to_string(bytes.size())));
        EXPECT_TRUE(Has(outcome.out, "\"name\": \".shstrtab\""));
    }
    // An empty pipe, and a FIFO that no one writes: read as empty, at once.
    const Outcome empty = RunInspect({"-"}, Input::Pipe(""));
    EXPECT_EQ(empty.status, 2);
    EXPECT_TRUE(Has(empty.err, "zvinspect: standard input: format not recognised")) << empty.err;
    const std::string fifo = m_folder.scratch("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // An ordinary open of a FIFO waits for a writer. The program must not do that, or the time
    // limit would end the run with a signal.
    const Outcome unwritten = RunInspect({fifo});
    EXPECT_EQ(unwritten.signal, 0);
    EXPECT_EQ(unwritten.status, 2) << unwritten.err;
}

// True once the process `program` holds open a file whose path starts with
// `prefix` (an unlinked one included); false if it ends first or 20 seconds pass.
bool HoldsFileIn(pid_t program, const std::string& prefix)
{
    const std::string folder = "/proc/" + std::to_string(program);
    // 2,000 tries with 10 ms between them make the 20 seconds. Polling is needed because the
    // program makes its file at a moment of its own, some time after its input was written.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (DIR* open = opendir((folder + "/fd").c_str())) {
            bool found = false;
            while (const dirent* entry = readdir(open)) {
                char target[PATH_MAX];
                // readlink adds no terminating zero, so the length it returns is what bounds the
                // text. For an unlinked file the kernel puts a note after the path, which is why
                // just the start is compared.
                const ssize_t length =
                    readlink((folder + "/fd/" + entry->d_name).c_str(), target, sizeof target - 1);
                found = found || (length > 0 && std::string(target, static_cast<size_t>(length)).rfind(prefix, 0) == 0);
            }
            closedir(open);
            if (found)
                return true;
        }
        std::string state;
        // The third field is the state; the program's name, the second, has no space in it, so
        // reading by words works. A program that has ended stays as a zombie until RunInspect
        // waits for it, so the wait can be cut short here.
        std::ifstream(folder + "/stat") >> state >> state >> state;  // pid, (name), state
        if (state == "Z")
            return false;
        usleep(10000);
    }
    return false;
}

// The copy of a pipe goes into $TMPDIR, where the program holds it (unlinked)
// while it waits for the rest of its input. A TMPDIR where no file can be made
// is an error that names it, never a copy somewhere else.
TEST_F(ZvinspectTest, TheCopyOfAPipeIsMadeInTmpdir)
{
    const ElfFile elf = MakeElf(true, false);
    const std::string bytes(elf.bytes.begin(), elf.bytes.end());
    char real[PATH_MAX];
    // The links under /proc show paths with symbolic links resolved, so the folder has to be
    // resolved too before the two can be compared.
    ASSERT_NE(realpath(m_folder.path().c_str(), real), nullptr);
    const std::string folder = real;
    bool held = false;
    Input input = Input::Pipe(bytes);
    input.environment = {"TMPDIR=" + folder};
    // Runs while the test still holds its end of the pipe open, so the program cannot have
    // finished reading and must still have the copy. The result is kept and checked after the run,
    // once the program has ended.
    input.whileOpen = [&held, &folder](pid_t program) { held = HoldsFileIn(program, folder + "/"); };
    const Outcome outcome = RunInspect({"--json", "-"}, input);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(Has(outcome.out, "\"size\": " + std::to_string(bytes.size()) + ","));
    EXPECT_TRUE(held) << "the program held no file of " << folder;

    const std::string missing = folder + "/missing";
    Input nowhere = Input::Pipe(bytes);
    nowhere.environment = {"TMPDIR=" + missing};
    const Outcome refused = RunInspect({"-"}, nowhere);
    // Status 1 and the folder's name in the message show that the program did not fall back to
    // another folder.
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused.err, "zvinspect: standard input: cannot make a temporary file for the input in " +
                                     missing + ": No such file or directory"))
        << refused.err;
}

// A file of a file system that reports no true size is copied and read to its
// real end: the cgroup, cgroup2 and binfmt_misc ones mounted here are tried
// (procfs is above).
TEST_F(ZvinspectTest, FilesOfFileSystemsWithoutATrueSizeAreCopied)
{
    const struct {
        const char* type;
        const char* file;  // one every such mount holds
    } kinds[] = {{"cgroup", "cgroup.clone_children"}, {"cgroup2", "cgroup.controllers"}, {"binfmt_misc", "status"}};
    int tried = 0;
    for (const auto& kind : kinds) {
        // Opened again for each kind, so that the search starts from the first mount each time.
        std::ifstream mounts("/proc/mounts");
        std::string path;
        for (std::string line; path.empty() && std::getline(mounts, line);) {
            std::istringstream fields(line);
            std::string device, point, type;
            fields >> device >> point >> type;
            // A mount counts if its file can be read. A kind that is mounted but closed to this
            // user is passed over like one that is absent.
            if (type == kind.type && access((point + "/" + kind.file).c_str(), R_OK) == 0)
                path = point + "/" + kind.file;
        }
        if (path.empty())
            continue;
        SCOPED_TRACE(path);
        ++tried;
        const std::string content = ReadAll(path);
        const Outcome outcome = RunInspect({"--json", path});
        EXPECT_EQ(outcome.status, 2) << outcome.err;
        EXPECT_TRUE(Has(outcome.err, "zvinspect: " + path + ": format not recognised")) << outcome.err;
        // The size in the report is that of the bytes really read, compared with what the test
        // reads from the same file.
        EXPECT_TRUE(Has(outcome.out, "\"size\": " + std::to_string(content.size()) + ",")) << outcome.out;
    }
    if (tried == 0)
        GTEST_SKIP() << "no cgroup, cgroup2 or binfmt_misc file system is mounted here";
}

// ---- Every truncation and many corruptions --------------------------------------

// Runs zvinspect once over every file of `variants`: it must end normally, with
// each file either inspected or refused with its one error line.
void ExpectNoCrash(TempFolder& folder, const std::string& stem, const std::vector<Bytes>& variants)
{
    // All variants go to one process, which saves thousands of starts. It also shows that a bad
    // file leaves nothing behind that disturbs the next.
    std::vector<std::string> arguments{"--json"};
    for (size_t i = 0; i < variants.size(); ++i)
        arguments.push_back(folder.write(stem + std::to_string(i), variants[i]));
    const Outcome outcome = RunInspect(arguments);
    ASSERT_EQ(outcome.signal, 0) << "ended by signal " << outcome.signal;
    ASSERT_TRUE(outcome.status == 0 || outcome.status == 1 || outcome.status == 2) << outcome.status;
    size_t errors = 0;
    size_t at = 0;
    // Each failed file has one error object in the JSON. Moving one character on after a match
    // keeps the search from finding it again.
    while ((at = outcome.out.find("\"error\": {", at)) != std::string::npos) {
        ++errors;
        ++at;
    }
    const std::vector<std::string> lines = Lines(outcome.err);
    // The two reports must agree: as many lines on standard error as error objects, so no file
    // fails silently and none complains twice.
    EXPECT_EQ(lines.size(), errors) << outcome.err;
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("zvinspect: " + folder.path() + "/" + stem, 0), 0u) << line;
}

std::vector<Bytes> Truncations(const Bytes& bytes, size_t step)
{
    std::vector<Bytes> cut;
    // Goes from the empty file up to one step short of the whole; the full file is not among them,
    // as it is not cut.
    for (size_t length = 0; length < bytes.size(); length += step)
        cut.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    return cut;
}

// The seed makes the damage the same in each run, so a failure can be repeated. The input must not
// be empty, since its size is used as a divisor.
std::vector<Bytes> Corruptions(const Bytes& bytes, size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<Bytes> changed;
    for (size_t i = 0; i < count; ++i) {
        Bytes copy = bytes;
        const size_t flips = 1 + random() % 3;
        for (size_t f = 0; f < flips; ++f) {
            const size_t at = random() % copy.size();
            // A quarter of the new bytes are 0xFF, which makes large lengths and counts much more
            // likely than chance would. A new byte may equal the old one, so a variant can turn
            // out undamaged; the check allows a file that is accepted.
            copy[at] = static_cast<uint8_t>(random() % 4 == 0 ? 0xFF : random());
        }
        changed.push_back(copy);
    }
    return changed;
}

TEST_F(ZvinspectTest, EveryTruncationAndCorruptionEndsCleanly)
{
    std::vector<std::pair<std::string, Bytes>> fixtures = {{"flac", MakeFlac().bytes},
                                                           {"flac-frames", MakeFlacFrames(2, 16, StereoFrames()).bytes},
                                                           {"wasm", MakeWasm()},
                                                           {"png", MakePng().bytes}, {"midi", MakeMidi().bytes},
                                                           {"mp4", MakeMp4().bytes}, {"gzip", MakeGzip().bytes}};
    for (const bool wide : {false, true})
        for (const bool big : {false, true})
            fixtures.push_back({std::string("elf") + (wide ? "64" : "32") + (big ? "be" : "le"),
                                MakeElf(wide, big).bytes});
    unsigned seed = 1;
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.first);
        std::vector<Bytes> variants = Truncations(fixture.second, 1);
        // The seed goes up with each fixture, so that each gets its own pattern of damage.
        const std::vector<Bytes> corrupted = Corruptions(fixture.second, 300, seed++);
        variants.insert(variants.end(), corrupted.begin(), corrupted.end());
        ExpectNoCrash(m_folder, fixture.first + "-", variants);
    }
}

}  // namespace
