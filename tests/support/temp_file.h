// Temporary files for tests: a fresh folder under /tmp that goes away with the
// object, with the files made in it; a single file with given contents in one.
#ifndef ZV_TEST_TEMP_FILE_H
#define ZV_TEST_TEMP_FILE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

class TempFolder {
public:
    TempFolder()
    {
        char folder[] = "/tmp/zvtest-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            std::abort();
        m_path = folder;
    }
    ~TempFolder()
    {
        for (const std::string& file : m_files)
            unlink(file.c_str());
        rmdir(m_path.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // A file `name` in the folder holding `contents`; its path.
    std::string write(const std::string& name, const std::vector<uint8_t>& contents)
    {
        const std::string path = scratch(name);
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            std::abort();
        if (!contents.empty() && std::fwrite(contents.data(), 1, contents.size(), file) != contents.size())
            std::abort();
        if (std::fclose(file) != 0)
            std::abort();
        return path;
    }
    // The path of `name` in the folder, for a file that something else makes
    // (removed with the folder all the same).
    std::string scratch(const std::string& name)
    {
        m_files.push_back(m_path + "/" + name);
        return m_files.back();
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

// A file with given contents in a fresh temporary folder, removed afterwards.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& contents) : m_path(m_folder.write("data.bin", contents)) {}

    const uint8_t* name() const { return reinterpret_cast<const uint8_t*>(m_path.c_str()); }
    const uint8_t* folder() const { return reinterpret_cast<const uint8_t*>(m_folder.path().c_str()); }
    const std::string& path() const { return m_path; }

private:
    TempFolder m_folder;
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
