/*
 * Stands in for the engine's side of the plug-in interface. The allocator logs each block it hands
 * out and flips that record on release, so leak and bad-free questions are answered from one list
 * under one mutex. The sink context keeps messages and signal counts in atomics and fixed storage,
 * with no lock. The audio buffer points the engine's buffer type at samples it owns.
 */
#include "EngineDoubles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vantrel_test {

TestAllocator::~TestAllocator()
{
    // Tests assert on leaks themselves; the memory still goes back to the heap.
    for (Allocation& a : m_allocations)
        if (!a.freed)
            std::free(a.address);
}

void* TestAllocator::Malloc(size_t in_uSize, const char* in_pszFile, AkUInt32 in_uLine)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The index is taken before the failure check, so refused calls count too. With
    // FailMallocAt(2) the third call returns null and the fourth has index 3.
    const size_t index = m_calls++;
    if (index >= m_failFrom || std::find(m_failAt.begin(), m_failAt.end(), index) != m_failAt.end())
        return nullptr;
    // A zero-byte request still gets a real address, so null only ever means failure; the record
    // keeps size 0.
    void* address = std::malloc(in_uSize == 0 ? 1 : in_uSize);
    if (address == nullptr)
        return nullptr;
    std::memset(address, kFreshByte, in_uSize);
    m_allocations.push_back(Allocation{in_uSize, in_pszFile ? in_pszFile : "", in_uLine, address, false});
    return address;
}

void TestAllocator::Free(void* in_pMemAddress)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (Allocation& a : m_allocations) {
        // Freed records stay in the list and the heap may hand the same address out again, so only
        // the live record matches.
        if (a.address == in_pMemAddress && !a.freed) {
            a.freed = true;
            std::memset(in_pMemAddress, kFreedByte, a.size);
            std::free(in_pMemAddress);
            return;
        }
    }
    // Reached for a second free, a foreign pointer or null, since null is never recorded. The heap
    // is not touched.
    ++m_badFrees;
}

void* TestAllocator::Malign(size_t, size_t, const char*, AkUInt32)
{
    ++m_otherCalls;
    return nullptr;
}

void* TestAllocator::Realloc(void*, size_t, const char*, AkUInt32)
{
    ++m_otherCalls;
    return nullptr;
}

void* TestAllocator::ReallocAligned(void*, size_t, size_t, const char*, AkUInt32)
{
    ++m_otherCalls;
    return nullptr;
}

void TestAllocator::FailMallocAt(size_t callIndex)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_failAt.push_back(callIndex);
}

void TestAllocator::FailMallocsFrom(size_t callIndex)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_failFrom = callIndex;
}

void TestAllocator::FailAllMallocs(bool fail)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // m_calls is the index of the next call: after 5 calls the threshold becomes 5. This replaces
    // one set by FailMallocsFrom, while indices from FailMallocAt stay in force.
    m_failFrom = fail ? m_calls : SIZE_MAX;
}

size_t TestAllocator::MallocCalls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

std::vector<TestAllocator::Allocation> TestAllocator::Allocations() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_allocations;
}

std::vector<TestAllocator::Allocation> TestAllocator::Unfreed() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<Allocation> unfreed;
    for (const Allocation& a : m_allocations)
        if (!a.freed)
            unfreed.push_back(a);
    return unfreed;
}

size_t TestAllocator::BadFrees() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_badFrees;
}

AKRESULT TestSinkContext::GetOutputID(AkUInt32& out_uOutputID, AkPluginID& out_uDevicePlugin) const
{
    out_uOutputID = outputId;
    out_uDevicePlugin = 0;
    return AK_Success;
}

AKRESULT TestSinkContext::PostMonitorMessage(const char* in_pszError, AK::Monitor::ErrorLevel)
{
    const size_t n = m_messageCount.load();
    if (in_pszError == nullptr || n == kMaxMessages)
        return AK_Fail;
    // Copies at most 127 characters; the zeroed array keeps the last byte as terminator. The count
    // is raised only afterwards, so a reader never sees a half-written slot. This relies on one
    // posting thread at a time.
    std::strncpy(m_messages[n], in_pszError, sizeof m_messages[n] - 1);
    m_messageCount.store(n + 1);
    return AK_Success;
}

AKRESULT TestSinkContext::SignalAudioThread()
{
    // Counted before the hook runs, so Signals() already includes this call while onSignal holds
    // it.
    m_signals.fetch_add(1);
    if (onSignal)
        onSignal();
    return AK_Success;
}

TestAudioBuffer::TestAudioBuffer(AkUInt32 numChannels, AkUInt16 maxFrames, AkUInt16 validFrames)
    : m_samples(size_t(numChannels) * maxFrames)
{
    AkChannelConfig config;
    config.SetAnonymous(numChannels);
    // Channels lie one after another, each maxFrames long whatever validFrames is: with 512
    // frames, channel 1 starts at sample 512.
    AttachContiguousDeinterleavedData(m_samples.data(), maxFrames, validFrames, config);
}

} // namespace vantrel_test
