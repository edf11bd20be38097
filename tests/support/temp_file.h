// A file with given contents in a fresh temporary folder, removed afterwards.
#ifndef ZV_TEST_TEMP_FILE_H
#define ZV_TEST_TEMP_FILE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& contents)
    {
        char folder[] = "/tmp/zvtest-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            std::abort();
        m_folder = folder;
        m_path = m_folder + "/data.bin";
        FILE* file = std::fopen(m_path.c_str(), "wb");
        if (file == nullptr)
            std::abort();
        if (!contents.empty() && std::fwrite(contents.data(), 1, contents.size(), file) != contents.size())
            std::abort();
        std::fclose(file);
    }
    ~TempFile()
    {
        unlink(m_path.c_str());
        rmdir(m_folder.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const uint8_t* name() const { return reinterpret_cast<const uint8_t*>(m_path.c_str()); }
    const uint8_t* folder() const { return reinterpret_cast<const uint8_t*>(m_folder.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

// Bytes 0, 1, 2, ... modulo 251, so that every offset can be checked.
inline std::vector<uint8_t> patternBytes(size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

#endif
