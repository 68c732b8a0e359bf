// vantrel-sdk-abi-check [Vantrel.dll]: the engine SDK facts checked with this
// compiler's ABI (on Windows, the Microsoft ABI of the shipped Vantrel.dll).
// Given the library, it also reads the library's registration record and
// drives its sink by raw vtable entries, as an engine built with MSVC would:
// GetPluginInfo at entry 3, Term at entry 1. Prints one line per failed fact
// and a closing summary line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <AK/SoundEngine/Common/IAkPlugin.h>

#include "SdkAbiChecks.h"

#if defined(_WIN32)
// The program stands where a plug-in library does: it holds the list head
// that the registration record checks link into.
DEFINE_PLUGIN_REGISTER_HOOK
#endif

namespace {
int g_checked = 0;
int g_failed = 0;

void Report(const char* fact, bool ok, const char* detail)
{
    ++g_checked;
    if (!ok) {
        ++g_failed;
        std::printf("FAIL %s: %s\n", fact, detail);
    }
}

#if defined(_WIN32)
// Counts the blocks the library holds.
class CountingAllocator : public AK::IAkPluginMemAlloc {
public:
    void* Malloc(size_t size, const char*, AkUInt32) override { return ++blocks, std::malloc(size ? size : 1); }
    void Free(void* block) override { --blocks, std::free(block); }
    void* Malign(size_t, size_t, const char*, AkUInt32) override { return nullptr; }
    void* Realloc(void*, size_t, const char*, AkUInt32) override { return nullptr; }
    void* ReallocAligned(void*, size_t, size_t, const char*, AkUInt32) override { return nullptr; }
    int blocks = 0;
};

template <class T>
T At(const void* record, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}

void CheckLibrary(const char* path)
{
    HMODULE library = LoadLibraryA(path);
    Report("the library loads", library != nullptr, path);
    if (library == nullptr)
        return;
    void* const* head = reinterpret_cast<void* const*>(GetProcAddress(library, "g_pAKPluginList"));
    const void* record = head ? *head : nullptr;
    Report("g_pAKPluginList names a record", record != nullptr, "no record");
    if (record == nullptr)
        return;
    Report("record: type 7 @8, company 419 @12, plug-in 29183 @16",
           At<AkUInt8>(record, 8) == 7 && At<AkUInt32>(record, 12) == 419 && At<AkUInt32>(record, 16) == 29183,
           "other values");
    Report("record: device-list callback @72", At<void*>(record, 72) != nullptr, "null");

    typedef void* (*Create)(void* allocator);
    const Create createSink = At<Create>(record, 24);
    CountingAllocator allocator;
    void* sink = createSink ? createSink(static_cast<AK::IAkPluginMemAlloc*>(&allocator)) : nullptr;
    Report("the sink factory @24 creates a sink", sink != nullptr, "null");
    if (sink == nullptr)
        return;
    void* const* vtable = *static_cast<void* const* const*>(sink);
    AkPluginInfo info;
    typedef AKRESULT (*GetPluginInfoEntry)(void*, AkPluginInfo*);
    const AKRESULT infoResult = reinterpret_cast<GetPluginInfoEntry>(vtable[3])(sink, &info);
    Report("sink entry 3 is GetPluginInfo (sink type, 2024.1, not in place)",
           infoResult == AK_Success && info.eType == AkPluginTypeSink && info.uBuildVersion == 518145 && !info.bIsInPlace,
           "other answers");
    typedef AKRESULT (*TermEntry)(void*, AK::IAkPluginMemAlloc*);
    const AKRESULT termResult = reinterpret_cast<TermEntry>(vtable[1])(sink, &allocator);
    Report("sink entry 1 is Term (frees the sink through the allocator it is given)",
           termResult == AK_Success && allocator.blocks == 0, "the sink's memory is still held");
}
#endif
} // namespace

int main(int argc, char** argv)
{
    vantrel_abi::RunSdkAbiChecks(Report);
#if defined(_WIN32)
    if (argc > 1)
        CheckLibrary(argv[1]);
#else
    (void)argc;
    (void)argv;
#endif
    std::printf("sdk abi: %d passed, %d failed\n", g_checked - g_failed, g_failed);
    std::fflush(stdout);
    return g_failed == 0 ? 0 : 1;
}
