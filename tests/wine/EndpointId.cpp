// Prints the default render endpoint's id string and its 32-bit FNV-1a hash
// over the string's UTF-16LE bytes: the identifier under which the plug-in
// must list it. An independent reading for the end-to-end tests.
#include <windows.h>

#include <mmdeviceapi.h>

#include <cstdint>
#include <cstdio>

int main()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    LPWSTR id = nullptr;
    int status = 1;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&enumerator))) &&
        SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device)) && SUCCEEDED(device->GetId(&id))) {
        std::uint32_t hash = 0x811C9DC5u;
        for (const wchar_t* p = id; *p; ++p) {
            const std::uint16_t unit = std::uint16_t(*p);
            const std::uint8_t bytes[] = {std::uint8_t(unit & 0xFF), std::uint8_t(unit >> 8)};
            for (const std::uint8_t octet : bytes) {
                hash ^= octet;
                hash *= 0x01000193u;
            }
        }
        if (hash == 0 || hash == 0xFFFFFFFFu)
            hash = 1;
        std::printf("endpoint %ls 0x%08X\n", id, unsigned(hash));
        status = 0;
    }
    if (id)
        CoTaskMemFree(id);
    if (device)
        device->Release();
    if (enumerator)
        enumerator->Release();
    CoUninitialize();
    return status;
}
