/*
 * Writes bytes in sequence to one owned file handle, which is INVALID_HANDLE_VALUE while closed,
 * so that Close may run twice.
 */
#include "HalfRecorder.h"

bool HalfRecorder::Open(const std::wstring& path)
{
    Close();
    m_file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    return IsOpen();
}

bool HalfRecorder::Append(const void* bytes, size_t count)
{
    DWORD written = 0;
    // A short write counts as failure too.
    return IsOpen() && WriteFile(m_file, bytes, DWORD(count), &written, nullptr) && written == DWORD(count);
}

void HalfRecorder::Close()
{
    if (IsOpen())
        CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
}
