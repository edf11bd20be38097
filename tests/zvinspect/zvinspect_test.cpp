// zvinspect run as a program on files built here: well-formed ELF (32/64-bit,
// both byte orders), FLAC and WebAssembly files give the right facts, and
// truncated or malformed ones give one clear error line naming the file and the
// offset, a non-zero status, and never a crash or a hang (every run has a time
// limit, and the sanitizer builds catch any read outside a buffer).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Running the program -------------------------------------------------------

struct Outcome {
    int status = -1;  // exit status, or -1 when a signal ended the program
    int signal = 0;
    std::string out;
    std::string err;
};

std::string ProgramPath()
{
    const char* root = std::getenv("ZV_TEST_BINARY_DIR");
    return std::string(root != nullptr ? root : ".") + "/examples/zvinspect/zvinspect";
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs zvinspect with `arguments`, stopped by SIGALRM after 60 seconds.
Outcome RunInspect(const std::vector<std::string>& arguments)
{
    TempFolder folder;
    const std::string outPath = folder.scratch("stdout");
    const std::string errPath = folder.scratch("stderr");
    const std::string program = ProgramPath();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        alarm(60);  // a pending alarm survives exec: a hang ends in SIGALRM
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Outcome outcome;
    int raw = 0;
    if (child < 0 || waitpid(child, &raw, 0) != child)
        return outcome;
    if (WIFEXITED(raw))
        outcome.status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        outcome.signal = WTERMSIG(raw);
    outcome.out = ReadAll(outPath);
    outcome.err = ReadAll(errPath);
    return outcome;
}

bool Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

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
    void Put(Bytes& bytes, size_t offset, uint64_t value, size_t size) const
    {
        if (bytes.size() < offset + size)
            bytes.resize(offset + size);
        for (size_t i = 0; i < size; ++i) {
            const size_t shift = 8 * (m_big ? size - 1 - i : i);
            bytes[offset + i] = static_cast<uint8_t>(value >> shift);
        }
    }

private:
    bool m_big;
};

void Append(Bytes& bytes, const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// A small ELF file: sections null, .text, .bss (NOBITS, not in the file) and
// .shstrtab, the section table last. Offsets of the fields the tests change are
// kept.
struct ElfFile {
    bool wide = false;
    bool big = false;
    Bytes bytes;
    size_t textOffset = 0;
    size_t stringsOffset = 0;
    size_t stringsSize = 0;
    size_t tableOffset = 0;
    size_t entrySize = 0;

    size_t ShoffField() const { return wide ? 40 : 32; }
    size_t ShentsizeField() const { return wide ? 58 : 46; }
    size_t ShnumField() const { return wide ? 60 : 48; }
    size_t ShstrndxField() const { return wide ? 62 : 50; }
    size_t Header(size_t index) const { return tableOffset + index * entrySize; }
    // Offsets inside a section header.
    size_t OffsetField(size_t index) const { return Header(index) + (wide ? 24 : 16); }
    size_t SizeField(size_t index) const { return Header(index) + (wide ? 32 : 20); }
    size_t LinkField(size_t index) const { return Header(index) + (wide ? 40 : 24); }
    size_t Word() const { return wide ? 8 : 4; }
    void Put(size_t offset, uint64_t value, size_t size) { Writer(big).Put(bytes, offset, value, size); }
};

ElfFile MakeElf(bool wide, bool big)
{
    ElfFile elf;
    elf.wide = wide;
    elf.big = big;
    const size_t headerSize = wide ? 64 : 52;
    elf.entrySize = wide ? 64 : 40;
    const std::string strings = std::string("\0.text\0.bss\0.shstrtab\0", 22);
    elf.textOffset = headerSize;
    elf.stringsOffset = headerSize + 16;
    elf.stringsSize = strings.size();
    elf.tableOffset = (elf.stringsOffset + elf.stringsSize + 7) / 8 * 8;

    Bytes& b = elf.bytes;
    b.assign(elf.tableOffset + 4 * elf.entrySize, 0);
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', static_cast<uint8_t>(wide ? 2 : 1), static_cast<uint8_t>(big ? 2 : 1), 1};
    std::copy(std::begin(ident), std::end(ident), b.begin());
    const size_t w = elf.Word();
    elf.Put(16, 3, 2);                       // e_type: DYN
    elf.Put(18, big ? 22 : 62, 2);           // e_machine
    elf.Put(20, 1, 4);                       // e_version
    elf.Put(24, 0x1000, w);                  // e_entry
    elf.Put(24 + 2 * w, elf.tableOffset, w); // e_shoff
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
    const Section sections[] = {{0, 0, 0, 0, 0, 0},
                                {1, 1, 6, 0x1000, elf.textOffset, 16},
                                {7, 8, 3, 0x2000, elf.stringsOffset, 0x100000},
                                {12, 3, 0, 0, elf.stringsOffset, elf.stringsSize}};
    for (size_t i = 0; i < 4; ++i) {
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

FlacFile MakeFlac()
{
    FlacFile flac;
    Bytes& b = flac.bytes;
    Append(b, "fLaC");
    b.push_back(0x00);  // STREAMINFO, not last
    Writer(true).Put(b, b.size(), 34, 3);
    // min block 4096, max block 4608, min frame 14, max frame 2540, rate 96000,
    // 6 channels, 24 bits, 0x912345678 samples (above 32 bits), MD5 00 11 .. ff.
    const uint8_t info[18] = {0x10, 0x00, 0x12, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x09, 0xEC,
                              0x17, 0x70, 0x0B, 0x79, 0x12, 0x34, 0x56, 0x78};
    b.insert(b.end(), std::begin(info), std::end(info));
    for (int i = 0; i < 16; ++i)
        b.push_back(static_cast<uint8_t>(i * 0x11));

    flac.commentBlock = b.size();
    Bytes body;
    const Writer little(false);
    const std::string vendor = "zvinspect test";
    little.Put(body, 0, vendor.size(), 4);
    Append(body, vendor);
    flac.commentCount = flac.commentBlock + 4 + body.size();
    little.Put(body, body.size(), 2, 4);
    for (const std::string comment : {"TITLE=Tone", "ARTIST=Nobody"}) {
        little.Put(body, body.size(), comment.size(), 4);
        Append(body, comment);
    }
    b.push_back(0x04);
    Writer(true).Put(b, b.size(), body.size(), 3);
    b.insert(b.end(), body.begin(), body.end());

    flac.paddingBlock = b.size();
    b.push_back(0x81);  // PADDING, last
    Writer(true).Put(b, b.size(), 8, 3);
    b.insert(b.end(), 8, 0);
    const uint8_t frame[] = {0xFF, 0xF8, 0x69, 0x08, 0x00, 0x00};
    b.insert(b.end(), std::begin(frame), std::end(frame));
    return flac;
}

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
    Bytes module = WasmPreamble();
    AddSection(module, 1, Bytes{0x01, 0x60, 0x00, 0x00});
    Bytes functions = Leb(300);
    functions.insert(functions.end(), 300, 0x00);
    AddSection(module, 3, functions);
    AddSection(module, 8, Bytes{0x05});
    Bytes custom{0x04, 'n', 'a', 'm', 'e'};
    custom.insert(custom.end(), 3, 0xAA);
    AddSection(module, 0, custom);
    return module;
}

// ---- Checks --------------------------------------------------------------------

// The run failed with status 1 and one error line that names the file, the
// offset and `message`.
void ExpectMalformed(const Outcome& outcome, const std::string& path, uint64_t offset, const std::string& message)
{
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    const std::vector<std::string> lines = Lines(outcome.err);
    ASSERT_EQ(lines.size(), 1u) << outcome.err;
    EXPECT_TRUE(Has(lines[0], "zvinspect: " + path + ": malformed at " + HexOffset(offset) + ": ")) << lines[0];
    EXPECT_TRUE(Has(lines[0], message)) << lines[0];
    EXPECT_TRUE(outcome.out.empty()) << outcome.out;
}

class ZvinspectTest : public ::testing::Test {
protected:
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
            const ElfFile elf = MakeElf(wide, big);
            const std::string path = m_folder.write("good.elf", elf.bytes);
            const Outcome json = RunInspect({"--json", path});
            ASSERT_EQ(json.status, 0) << json.err;
            EXPECT_TRUE(Has(json.out, "\"byte_order\": \"" + std::string(big ? "big" : "little") + "-endian\""));
            EXPECT_TRUE(Has(json.out, "\"section_count\": 4"));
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
    elf.Put(elf.ShnumField(), 0, 2);        // the count lives in section 0's size
    elf.Put(elf.ShstrndxField(), 0xFFFF, 2);  // the index in section 0's link
    elf.Put(elf.SizeField(0), 4, 8);
    elf.Put(elf.LinkField(0), 3, 4);
    const std::string path = m_folder.write("extended.elf", elf.bytes);
    const Outcome good = RunInspect({"--json", path});
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(Has(good.out, "\"section_count\": 4"));
    EXPECT_TRUE(Has(good.out, "\"name\": \".shstrtab\""));

    elf.Put(elf.SizeField(0), 1000000, 8);
    const std::string huge = m_folder.write("extended-huge.elf", elf.bytes);
    ExpectMalformed(RunInspect({huge}), huge, elf.tableOffset, "section header table (1000000 entries of 64 bytes)");
}

TEST_F(ZvinspectTest, MalformedElfNamesFileAndOffset)
{
    struct Case {
        const char* name;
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
                ElfFile elf = MakeElf(wide, big);
                c.change(elf);
                const std::string path = m_folder.write("bad.elf", elf.bytes);
                ExpectMalformed(RunInspect({path}), path, c.offset(elf), c.message);
            }
        }
    }
}

// ---- FLAC ----------------------------------------------------------------------

TEST_F(ZvinspectTest, FlacStreamInfoAndBlocks)
{
    const FlacFile flac = MakeFlac();
    const std::string path = m_folder.write("good.flac", flac.bytes);
    const Outcome json = RunInspect({"--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(Has(json.out, "\"streaminfo\": {\"min_blocksize\": 4096, \"max_blocksize\": 4608, "
                              "\"min_framesize\": 14, \"max_framesize\": 2540, \"sample_rate\": 96000, "
                              "\"channels\": 6, \"bits_per_sample\": 24, \"total_samples\": 38960125560, "
                              "\"md5\": \"00112233445566778899aabbccddeeff\"}"))
        << json.out;
    EXPECT_TRUE(Has(json.out, "\"vendor\": \"zvinspect test\""));
    EXPECT_TRUE(Has(json.out, "\"TITLE=Tone\",\n"));
    EXPECT_TRUE(Has(json.out, "\"ARTIST=Nobody\"\n"));
    EXPECT_TRUE(Has(json.out, "{\"index\": 2, \"type\": 1, \"type_name\": \"PADDING\", \"is_last\": true, "
                              "\"offset\": " +
                                  std::to_string(flac.paddingBlock) + ", \"length\": 8}"));
    const Outcome text = RunInspect({path});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(Has(text.out, "sample rate: 96000 Hz\n"));
    EXPECT_TRUE(Has(text.out, "[1] ARTIST=Nobody\n"));
}

TEST_F(ZvinspectTest, FlacAfterAnId3Tag)
{
    Bytes tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x01, 0x02};  // a 130-byte tag body
    tagged.insert(tagged.end(), 130, 0);
    const FlacFile flac = MakeFlac();
    tagged.insert(tagged.end(), flac.bytes.begin(), flac.bytes.end());
    const std::string path = m_folder.write("tagged.flac", tagged);
    const Outcome json = RunInspect({"--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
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
    EXPECT_TRUE(Has(json.out, "\"name\": \"Start\", \"offset\": 321, \"size\": 1, \"start_function\": 5}"));
    EXPECT_TRUE(Has(json.out, "\"name\": \"Custom\", \"offset\": 324, \"size\": 8, \"custom_name\": \"name\"}"));
    const Outcome text = RunInspect({path});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(Has(text.out, "format: WebAssembly\n"));
}

TEST_F(ZvinspectTest, MalformedWasmNamesFileAndOffset)
{
    const auto module = [](const Bytes& tail) {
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

// ---- Other files and the command line ------------------------------------------

TEST_F(ZvinspectTest, UnrecognisedFilesAndUnreadableOnes)
{
    const std::string text = m_folder.write("notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string empty = m_folder.write("empty", Bytes{});
    for (const std::string& path : {text, empty}) {
        SCOPED_TRACE(path);
        const Outcome outcome = RunInspect({path});
        EXPECT_EQ(outcome.status, 2);
        ASSERT_EQ(Lines(outcome.err).size(), 1u) << outcome.err;
        EXPECT_TRUE(Has(outcome.err, "zvinspect: " + path + ": format not recognised")) << outcome.err;
        EXPECT_TRUE(outcome.out.empty());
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
}

TEST_F(ZvinspectTest, NoArgumentInspectsItsOwnExecutable)
{
    const Outcome text = RunInspect({});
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
    EXPECT_EQ(json.out.substr(0, 2), "[\n");
    EXPECT_TRUE(Has(json.out, "\"kind\": \"malformed\""));
    EXPECT_EQ(Lines(json.err).size(), 2u) << json.err;
    EXPECT_EQ(RunInspect({good, other}).status, 2);

    const Outcome option = RunInspect({"--bogus"});
    EXPECT_EQ(option.status, 64);
    EXPECT_TRUE(Has(option.err, "unknown option --bogus"));
    const Outcome help = RunInspect({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Has(help.out, "usage: zvinspect"));
}

// ---- Every truncation and many corruptions --------------------------------------

// Runs zvinspect once over every file of `variants`: it must end normally, with
// each file either inspected or refused with its one error line.
void ExpectNoCrash(TempFolder& folder, const std::string& stem, const std::vector<Bytes>& variants)
{
    std::vector<std::string> arguments{"--json"};
    for (size_t i = 0; i < variants.size(); ++i)
        arguments.push_back(folder.write(stem + std::to_string(i), variants[i]));
    const Outcome outcome = RunInspect(arguments);
    ASSERT_EQ(outcome.signal, 0) << "ended by signal " << outcome.signal;
    ASSERT_TRUE(outcome.status == 0 || outcome.status == 1 || outcome.status == 2) << outcome.status;
    size_t errors = 0;
    size_t at = 0;
    while ((at = outcome.out.find("\"error\": {", at)) != std::string::npos) {
        ++errors;
        ++at;
    }
    const std::vector<std::string> lines = Lines(outcome.err);
    EXPECT_EQ(lines.size(), errors) << outcome.err;
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("zvinspect: " + folder.path() + "/" + stem, 0), 0u) << line;
}

std::vector<Bytes> Truncations(const Bytes& bytes, size_t step)
{
    std::vector<Bytes> cut;
    for (size_t length = 0; length < bytes.size(); length += step)
        cut.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    return cut;
}

std::vector<Bytes> Corruptions(const Bytes& bytes, size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<Bytes> changed;
    for (size_t i = 0; i < count; ++i) {
        Bytes copy = bytes;
        const size_t flips = 1 + random() % 3;
        for (size_t f = 0; f < flips; ++f) {
            const size_t at = random() % copy.size();
            copy[at] = static_cast<uint8_t>(random() % 4 == 0 ? 0xFF : random());
        }
        changed.push_back(copy);
    }
    return changed;
}

TEST_F(ZvinspectTest, EveryTruncationAndCorruptionEndsCleanly)
{
    std::vector<std::pair<std::string, Bytes>> fixtures = {{"flac", MakeFlac().bytes}, {"wasm", MakeWasm()}};
    for (const bool wide : {false, true})
        for (const bool big : {false, true})
            fixtures.push_back({std::string("elf") + (wide ? "64" : "32") + (big ? "be" : "le"),
                                MakeElf(wide, big).bytes});
    unsigned seed = 1;
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.first);
        std::vector<Bytes> variants = Truncations(fixture.second, 1);
        const std::vector<Bytes> corrupted = Corruptions(fixture.second, 300, seed++);
        variants.insert(variants.end(), corrupted.begin(), corrupted.end());
        ExpectNoCrash(m_folder, fixture.first + "-", variants);
    }
}

}  // namespace
