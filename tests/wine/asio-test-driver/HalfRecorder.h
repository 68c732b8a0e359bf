// The record file the test driver appends every ready half-buffer to.
#pragma once

#include <windows.h>

#include <string>

class HalfRecorder {
public:
    HalfRecorder() = default;
    HalfRecorder(const HalfRecorder&) = delete;
    HalfRecorder& operator=(const HalfRecorder&) = delete;
    ~HalfRecorder() { Close(); }

    // Creates the file, or truncates it if it exists.
    bool Open(const std::wstring& path);
    bool Append(const void* bytes, size_t count);
    void Close();
    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
};
