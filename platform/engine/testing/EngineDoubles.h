// Test doubles of the engine's side of the plug-in interface: an accounting
// allocator, a scriptable sink context and engine buffers.
#pragma once

#include <AK/SoundEngine/Common/IAkPlugin.h>

#include <atomic>
#include <functional>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel_test {

// Records every Malloc (size, file, line), fails chosen calls and reports what
// was never freed. Safe to use from several threads. Like a debug heap, it
// hands out blocks filled with kFreshByte and fills blocks with kFreedByte
// before giving them back, so a read of memory nobody wrote shows as garbage.
class TestAllocator : public AK::IAkPluginMemAlloc {
public:
    struct Allocation {
        size_t size;
        std::string file;
        AkUInt32 line;
        void* address;
        bool freed;
    };

    static constexpr unsigned char kFreshByte = 0xCD;
    static constexpr unsigned char kFreedByte = 0xDD;

    TestAllocator() = default;
    ~TestAllocator() override;

    void* Malloc(size_t in_uSize, const char* in_pszFile, AkUInt32 in_uLine) override;
    void Free(void* in_pMemAddress) override;
    // The plug-in never asks for aligned or resized blocks: these answer
    // "out of memory" and only count the calls.
    void* Malign(size_t, size_t, const char*, AkUInt32) override;
    void* Realloc(void*, size_t, const char*, AkUInt32) override;
    void* ReallocAligned(void*, size_t, size_t, const char*, AkUInt32) override;
    size_t OtherCalls() const { return m_otherCalls.load(); }

    // Makes the Malloc call with this 0-based index (counted over the
    // allocator's life) return null.
    void FailMallocAt(size_t callIndex);
    // Makes every Malloc from this 0-based call index on return null.
    void FailMallocsFrom(size_t callIndex);
    // Makes every Malloc from now on return null, or stops doing so.
    void FailAllMallocs(bool fail);

    size_t MallocCalls() const;
    // Successful allocations, in order.
    std::vector<Allocation> Allocations() const;
    std::vector<Allocation> Unfreed() const;
    size_t LiveBlocks() const { return Unfreed().size(); }
    // Free calls with a pointer this allocator never handed out (or freed twice).
    size_t BadFrees() const;

private:
    mutable std::mutex m_lock;
    std::vector<Allocation> m_allocations;
    std::vector<size_t> m_failAt;
    size_t m_failFrom = SIZE_MAX;
    size_t m_calls = 0;
    size_t m_badFrees = 0;
    std::atomic<size_t> m_otherCalls{0};
};

// A second front end over an allocator: forwards every call and counts the
// Malloc and Free calls that came through it, so a test can tell which
// allocator a plug-in used for what while one allocator does the accounting.
class AllocatorFrontEnd : public AK::IAkPluginMemAlloc {
public:
    explicit AllocatorFrontEnd(AK::IAkPluginMemAlloc& backing) : m_backing(backing) {}

    void* Malloc(size_t in_uSize, const char* in_pszFile, AkUInt32 in_uLine) override
    {
        ++m_mallocs;
        return m_backing.Malloc(in_uSize, in_pszFile, in_uLine);
    }
    void Free(void* in_pMemAddress) override
    {
        ++m_frees;
        m_backing.Free(in_pMemAddress);
    }
    void* Malign(size_t in_uSize, size_t in_uAlign, const char* in_pszFile, AkUInt32 in_uLine) override
    {
        ++m_mallocs;
        return m_backing.Malign(in_uSize, in_uAlign, in_pszFile, in_uLine);
    }
    void* Realloc(void* in_pMem, size_t in_uSize, const char* in_pszFile, AkUInt32 in_uLine) override
    {
        return m_backing.Realloc(in_pMem, in_uSize, in_pszFile, in_uLine);
    }
    void* ReallocAligned(void* in_pMem, size_t in_uSize, size_t in_uAlign, const char* in_pszFile,
                         AkUInt32 in_uLine) override
    {
        return m_backing.ReallocAligned(in_pMem, in_uSize, in_uAlign, in_pszFile, in_uLine);
    }

    size_t Mallocs() const { return m_mallocs.load(); }
    size_t Frees() const { return m_frees.load(); }

private:
    AK::IAkPluginMemAlloc& m_backing;
    std::atomic<size_t> m_mallocs{0};
    std::atomic<size_t> m_frees{0};
};

// The engine's global context as a sink sees it.
class TestGlobalContext : public AK::IAkGlobalPluginContext {
public:
    AkUInt16 GetMaxBufferLength() const override { return maxBufferLength; }
    AkUInt16 maxBufferLength = 512;
};

// A sink context whose output id, buffer length and refill count a test sets,
// and which counts SignalAudioThread calls from any thread.
class TestSinkContext : public AK::IAkSinkPluginContext {
public:
    AK::IAkGlobalPluginContext* GlobalContext() const override { return &const_cast<TestSinkContext*>(this)->global; }
    AKRESULT GetOutputID(AkUInt32& out_uOutputID, AkPluginID& out_uDevicePlugin) const override;
    bool IsPrimary() override { return true; }
    AKRESULT SignalAudioThread() override;
    AkUInt16 GetNumRefillsInVoice() override { return numRefillsInVoice; }
    // Keeps the first kMaxMessages messages (without allocating: the sink
    // posts from the engine's real-time thread).
    AKRESULT PostMonitorMessage(const char* in_pszError, AK::Monitor::ErrorLevel in_eErrorLevel) override;
    static constexpr size_t kMaxMessages = 32;
    size_t Messages() const { return m_messageCount.load(); }
    std::string Message(size_t i) const { return i < Messages() ? m_messages[i] : std::string(); }

    void SetMaxBufferLength(AkUInt16 frames) { global.maxBufferLength = frames; }
    AkUInt64 Signals() const { return m_signals.load(); }

    AkUInt32 outputId = 0;
    AkUInt16 numRefillsInVoice = 4;
    // Runs inside every SignalAudioThread, on the signalling (device) thread:
    // a test holds a device callback in flight with it. Set it before the device runs.
    std::function<void()> onSignal;
    TestGlobalContext global;

private:
    std::atomic<AkUInt64> m_signals{0};
    char m_messages[kMaxMessages][128] = {};
    std::atomic<size_t> m_messageCount{0};
};

// An engine buffer of any channel count and valid-frame count, owning its samples.
class TestAudioBuffer : public AkAudioBuffer {
public:
    TestAudioBuffer(AkUInt32 numChannels, AkUInt16 maxFrames, AkUInt16 validFrames);

    // Sets every sample to fn(channel, frame).
    template <typename Fn>
    void Fill(Fn&& fn)
    {
        for (AkUInt32 c = 0; c < NumChannels(); ++c)
            for (AkUInt32 k = 0; k < MaxFrames(); ++k)
                GetChannel(c)[k] = fn(c, k);
    }

private:
    std::vector<float> m_samples;
};

} // namespace vantrel_test
