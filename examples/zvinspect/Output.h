// Output: where a report's text goes, as it is written.
//
// FileOutput writes through stdio (its buffer bounds what is held) and throws
// OutputError when the system refuses the bytes (a full disk, a closed pipe),
// so that zvinspect stops at once instead of parsing for nobody; StringOutput
// keeps the text, for the fuzz target and other in-process callers.
#ifndef ZVINSPECT_OUTPUT_H
#define ZVINSPECT_OUTPUT_H

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Output {
public:
    virtual ~Output() = default;
    virtual void Write(const std::string& text) = 0;
};

class FileOutput : public Output {
public:
    explicit FileOutput(std::FILE* file) : m_file(file) {}
    void Write(const std::string& text) override
    {
        if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
            Fail();
    }
    void Flush()
    {
        if (std::fflush(m_file) != 0)
            Fail();
    }

private:
    [[noreturn]] void Fail() const
    {
        throw OutputError(std::string("cannot write the output: ") + std::strerror(errno));
    }
    std::FILE* m_file;
};

class StringOutput : public Output {
public:
    void Write(const std::string& text) override { m_text += text; }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

#endif
