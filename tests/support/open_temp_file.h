// A temporary file with given contents, open through ZVOpenFile for the life of
// the object: the handle is closed at its end, also when an assertion ends the
// test early, unless the test closed it itself with close().
#ifndef ZV_TEST_OPEN_TEMP_FILE_H
#define ZV_TEST_OPEN_TEMP_FILE_H

#include <zvplatform.h>

#include <cstdint>
#include <vector>

#include "temp_file.h"

class OpenTempFile {
public:
    explicit OpenTempFile(const std::vector<uint8_t>& contents)
        : m_temp(contents), m_file(ZVOpenFile(m_temp.name(), 0))
    {
    }
    ~OpenTempFile()
    {
        if (m_file != nullptr)
            ZVCloseFile(m_file);
    }
    OpenTempFile(const OpenTempFile&) = delete;
    OpenTempFile& operator=(const OpenTempFile&) = delete;

    // The handle (null when the open failed), also where a platform call takes one.
    _ZVfile* handle() const { return m_file; }
    operator _ZVfile*() const { return m_file; }
    const TempFile& temp() const { return m_temp; }

    // Closes the handle now; the status ZVCloseFile gave.
    ZVresult close()
    {
        const ZVresult status = ZVCloseFile(m_file);
        m_file = nullptr;
        return status;
    }

private:
    TempFile m_temp;
    _ZVfile* m_file;
};

#endif
