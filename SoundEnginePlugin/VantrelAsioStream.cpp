// The ASIO output stream of the Windows sink: opening the driver on the
// stream's driver thread (InitAsio) and the four callbacks, of which the
// switches drain the frame ring into the driver's half-buffers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AsioSampleConversion.h"
#include "AsioSampleKernels.h"
#include "ModuleAnchor.h"
#include "Shell/AnnounceOutputFormat.h"
#include "VantrelSink.h"

std::atomic<VantrelSink*> ActiveAsioSink{nullptr};
DeviceGate AsioStreamGate;
std::atomic<bool> AsioStreamAbandoned{false};
AsioStreamNoticeBoard AsioStreamNotices;
ASIOCallbacks AsioStreamCallbacks{AsioBufferSwitch, AsioSampleRateDidChange, AsioMessage, AsioBufferSwitchTimeInfo};

namespace {

// The engine's channel configuration holds at most 255 channels.
constexpr AsioLong kMaxChannels = 255;
constexpr double kFallbackRate = 48000.0;

} // namespace

AKRESULT VantrelSink::InitAsio(const std::vector<AsioDriverInfo>& catalogue, AkUInt32 deviceId,
                               AkAudioFormat& format)
{
    const AsioDriverInfo* entry = FindAsioDriver(catalogue, deviceId);
    if (entry == nullptr)
        return FailInit(AK_NotCompatible);
    // One ASIO stream per process: claimed before any driver is created, so
    // that a second sink never creates, initialises or reconfigures a second
    // instance of the driver the first one plays through.
    VantrelSink* expected = nullptr;
    if (!ActiveAsioSink.compare_exchange_strong(expected, this)) {
        m_streamBusy = true;
        return FailInit(AK_DeviceNotReady);
    }
    m_claimedAsioStream = true;
    UseGate(AsioStreamGate);
    // A driver left running by an earlier sink still holds the stream.
    if (AsioStreamAbandoned.load())
        return FailInit(AK_Fail);

    // The driver lives on a thread of the stream's own; every call below is
    // made there, and one that does not return within its bound fails the
    // opening with AK_DeviceNotReady.
    m_driverThread = AsioDriverThread::Launch(WatchAsioStream);
    if (m_driverThread == nullptr)
        return FailInit(AK_Fail);
    AsioDriverCall& io = m_driverThread->Io();
    io.clsid = entry->clsid;
    constexpr DWORD kBound = AsioDriverThread::kBringUpBoundMs;
    // An ASIO driver answers to its own class identifier as interface identifier.
    if (!CallDriver(
            [](AsioDriverCall& call) {
                call.created = CoCreateInstance(call.clsid, nullptr, CLSCTX_INPROC_SERVER, call.clsid,
                                                reinterpret_cast<void**>(&call.driver));
                if (FAILED(call.created))
                    call.driver = nullptr;
            },
            kBound))
        return FailInit(AK_DeviceNotReady);
    if (FAILED(io.apartment))
        return FailInit(AK_Fail);
    if (io.driver == nullptr)
        return FailInit(AK_NotCompatible);
    m_asioDriver = io.driver;

    if (!CallDriver(
            [](AsioDriverCall& call) {
                HWND window = GetForegroundWindow();
                if (window == nullptr)
                    window = GetDesktopWindow();
                call.initialized = call.driver->init(window);
            },
            kBound))
        return FailInit(AK_DeviceNotReady);
    if (io.initialized == ASIOFalse)
        return FailInit(AK_Fail);

    if (!CallDriver([](AsioDriverCall& call) { call.error = call.driver->getChannels(&call.inputs, &call.outputs); },
                    kBound))
        return FailInit(AK_DeviceNotReady);
    if (!IsAsioOk(io.error) || io.outputs < 1)
        return FailInit(AK_NotCompatible);
    m_numChannels = AkUInt32(std::min(io.outputs, kMaxChannels));

    if (!CallDriver([](AsioDriverCall& call) { call.error = call.driver->getSampleRate(&call.rate); }, kBound))
        return FailInit(AK_DeviceNotReady);
    // A rate that is missing, or too large for the engine's 32-bit rate, is replaced.
    if (!IsAsioOk(io.error) || !(io.rate >= 1.0 && io.rate < 4294967295.0)) {
        io.rate = kFallbackRate;
        if (!CallDriver([](AsioDriverCall& call) { call.error = call.driver->setSampleRate(call.rate); }, kBound))
            return FailInit(AK_DeviceNotReady);
        if (!IsAsioOk(io.error))
            return FailInit(AK_NotCompatible);
    }
    m_sampleRate = AkUInt32(io.rate + 0.5);

    if (!CallDriver(
            [](AsioDriverCall& call) {
                AsioLong minimum = 0, maximum = 0, granularity = 0;
                call.error = call.driver->getBufferSize(&minimum, &maximum, &call.preferredFrames, &granularity);
            },
            kBound))
        return FailInit(AK_DeviceNotReady);
    if (!IsAsioOk(io.error) || io.preferredFrames <= 0)
        return FailInit(AK_Fail);

    AnnounceOutputFormat(format, m_sampleRate, m_numChannels, AnonymousLayout());

    // An engine that reports no buffer length cannot be served: nothing would
    // size the ring or say how many buffers it needs.
    const AkUInt32 maxBufferLength = m_context->GlobalContext()->GetMaxBufferLength();
    if (maxBufferLength == 0)
        return FailInit(AK_InvalidParameter);
    const AkUInt32 refills = std::max<AkUInt32>(m_context->GetNumRefillsInVoice(), 4);
    const AKRESULT sized = SizeRing(m_numChannels, maxBufferLength, AkUInt32(io.preferredFrames), refills);
    if (sized != AK_Success)
        return FailInit(sized);
    if (AllocateRing() != AK_Success)
        return FailInit(AK_InsufficientMemory);

    io.channelInfos.resize(m_numChannels);
    io.bufferInfos.resize(m_numChannels);
    for (AkUInt32 c = 0; c < m_numChannels; ++c) {
        io.bufferInfos[c] = ASIOBufferInfo{};
        io.bufferInfos[c].isInput = ASIOFalse;
        io.bufferInfos[c].channelNum = AsioLong(c);
        io.channelInfos[c] = ASIOChannelInfo{};
        io.channelInfos[c].channel = AsioLong(c);
        io.channelInfos[c].isInput = ASIOFalse;
    }
    if (!CallDriver(
            [](AsioDriverCall& call) {
                call.error = ASE_OK;
                for (ASIOChannelInfo& info : call.channelInfos)
                    if (!IsAsioOk(call.error = call.driver->getChannelInfo(&info)))
                        break;
            },
            kBound))
        return FailInit(AK_DeviceNotReady);
    if (!IsAsioOk(io.error))
        return FailInit(AK_NotCompatible);
    for (const ASIOChannelInfo& info : io.channelInfos)
        if (!IsSupportedAsioSampleType(info.type))
            return FailInit(AK_NotCompatible);
    m_channelInfos = io.channelInfos;

    // The driver keeps these callbacks and calls them from a thread of its
    // own, which may outlive stop(), disposeBuffers() and the last Release
    // (many drivers end it asynchronously): from here on this library stays
    // loaded for the life of the process, so such a call never lands in
    // unloaded code.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, ModuleAnchor(), &module);
    io.bufferFrames = AsioLong(m_deviceBufferFrames);
    io.callbacks = &AsioStreamCallbacks;
    if (!CallDriver(
            [](AsioDriverCall& call) {
                call.error = call.driver->createBuffers(call.bufferInfos.data(), AsioLong(call.bufferInfos.size()),
                                                        call.bufferFrames, call.callbacks);
            },
            kBound))
        return FailInit(AK_DeviceNotReady);
    if (!IsAsioOk(io.error))
        return FailInit(AK_Fail);
    m_buffersCreated = true;
    m_bufferInfos = io.bufferInfos;
    // From here on the driver's callbacks reach the sink (silence until Reset
    // starts the stream; a reset request or a new rate marks it lost).
    AsioStreamNotices.resetRequested.store(false);
    AsioStreamNotices.rateChanged.store(false);
    AsioStreamNotices.overloads.store(0);
    AsioStreamNotices.streamRate.store(double(m_sampleRate));
    AsioStreamGate.Open();
    return AK_Success;
}

bool VantrelSink::CallDriver(AsioDriverThread::Call call, DWORD boundMs)
{
    return m_driverThread != nullptr && m_driverThread->Run(call, boundMs);
}

bool VantrelSink::StartDriver()
{
    m_driverMayRun = true;
    if (!CallDriver([](AsioDriverCall& call) { call.error = call.driver->start(); },
                    AsioDriverThread::kBringUpBoundMs))
        return false;
    if (!IsAsioOk(m_driverThread->Io().error)) {
        m_driverMayRun = false;
        return false;
    }
    return true;
}

bool VantrelSink::StopDriver()
{
    if (!CallDriver([](AsioDriverCall& call) { call.error = call.driver->stop(); },
                    AsioDriverThread::kTakeDownBoundMs))
        return false;
    if (!IsAsioOk(m_driverThread->Io().error))
        return false;
    m_driverMayRun = false;
    return true;
}

void VantrelSink::RenderAsioBuffers(AsioLong doubleBufferIndex, const ASIOTime* time)
{
    // A driver names half 0 or 1; any other index would write through memory
    // that is not a buffer, so such a call is ignored.
    if (doubleBufferIndex != 0 && doubleBufferIndex != 1)
        return;
    // The driver's clock: a position that skipped a period means the device
    // played a period this side never gave it (a late switch).
    if (time != nullptr && (time->timeInfo.flags & kSamplePositionValid) != 0) {
        const ASIOSamples& position = time->timeInfo.samplePosition;
        NoteDeviceClock((AkUInt64(position.hi) << 32) | position.lo, m_deviceBufferFrames);
    }
    if (AsioStreamNotices.overloads.exchange(0, std::memory_order_relaxed) != 0)
        NoteDeviceOverload();
    const RingPeriod period = BeginPeriod(m_deviceBufferFrames);
    const AkUInt32 channels = std::min<AkUInt32>(m_numChannels, AkUInt32(kMaxChannels));
    // Each channel's converter, chosen once for the period; a type that is not
    // served (refused when the device opened) has none and is left alone.
    // Channels 4q to 4q + 3 of one type also share a four-channel converter,
    // which reads them as neighbours within a frame of the interleaved ring.
    // (Under 4 KB of stack: a larger frame would need stack probes, which the
    // Windows build's runtime does not have.)
    const AkUInt32 stride = RingFrameStride();
    const bool interleaved = stride == m_numChannels;
    AsioRunKernel kernels[kMaxChannels];
    unsigned char widths[kMaxChannels];
    AsioQuadKernel quads[kMaxChannels / 4 + 1];
    for (AkUInt32 c = 0; c < channels; ++c) {
        const ASIOSampleType type = m_channelInfos[c].type;
        kernels[c] = AsioRunKernelFor(type);
        widths[c] = static_cast<unsigned char>(AsioSampleWidth(type));
        if (c % 4 == 3) {
            const bool shared = interleaved && m_channelInfos[c - 3].type == type &&
                                m_channelInfos[c - 2].type == type && m_channelInfos[c - 1].type == type;
            quads[c / 4] = shared ? AsioQuadKernelFor(type) : nullptr;
        }
    }
    if (channels % 4 != 0)
        quads[channels / 4] = nullptr;
    const ASIOBufferInfo* buffers = m_bufferInfos.data();
    auto half = [&](AkUInt32 c, AkUInt32 frame) VANTREL_NONBLOCKING {
        return static_cast<unsigned char*>(buffers[c].buffers[doubleBufferIndex]) + size_t(widths[c]) * frame;
    };
    // Channel by channel over blocks of frames small enough (about 16 KB of
    // ring) that the block stays in the first-level cache while every channel
    // reads its samples from it.
    constexpr AkUInt32 kBlockSamples = 4096;
    constexpr AkUInt32 kMinBlockFrames = 16;
    const AkUInt32 block = std::max(kMinBlockFrames, kBlockSamples / std::max<AkUInt32>(channels, 1));
    ForEachPeriodRun(period, [&](AkUInt32 slot, AkUInt32 offset, AkUInt32 count) VANTREL_NONBLOCKING {
        for (AkUInt32 done = 0; done < count; done += block) {
            const AkUInt32 frames = std::min(block, count - done);
            for (AkUInt32 c = 0; c < channels;) {
                if (c % 4 == 0 && quads[c / 4] != nullptr) {
                    void* const outs[4] = {half(c, offset + done), half(c + 1, offset + done),
                                           half(c + 2, offset + done), half(c + 3, offset + done)};
                    quads[c / 4](RingSample(c, slot + done), stride, outs, frames);
                    c += 4;
                    continue;
                }
                if (kernels[c] != nullptr)
                    kernels[c](RingSample(c, slot + done), stride, half(c, offset + done), frames);
                ++c;
            }
        }
    });
    // Silence after the frames the ring had: 0.0 is all zero bytes in every served type.
    const AkUInt32 silent = period.period - period.frames;
    for (AkUInt32 c = 0; c < channels; ++c)
        if (kernels[c] != nullptr && silent > 0)
            std::memset(half(c, period.frames), 0, size_t(widths[c]) * silent);
    // The slots go back to the engine side, then the driver hears that the
    // half is ready; only then does the half count as handed over (a stop
    // waits for its fade to be), and the engine is woken.
    ReleasePeriod(period);
    m_asioDriver->outputReady();
    PeriodHandedOver();
}

void VantrelSink::ApplyDriverNotices()
{
    // Either leaves the open stream with buffers or a rate it was not opened with.
    const bool reset = AsioStreamNotices.resetRequested.exchange(false);
    const bool rate = AsioStreamNotices.rateChanged.exchange(false);
    if (reset || rate)
        MarkDeviceLost();
}

void WatchAsioStream()
{
    if (!AsioStreamNotices.resetRequested.load() && !AsioStreamNotices.rateChanged.load())
        return;
    if (!AsioStreamGate.Enter())
        return;
    if (VantrelSink* sink = ActiveAsioSink.load())
        sink->ApplyDriverNotices();
    AsioStreamGate.Leave();
}

// A switch passes the stream's gate before it looks for its sink: a closed
// gate means the sink is stopping or gone, and the switch touches nothing of
// it (not even the driver's outputReady, which the sink may have released).
// Until the gate closes, a stopping stream hands the driver silence.
void AsioBufferSwitch(AsioLong doubleBufferIndex, ASIOBool)
{
    if (!AsioStreamGate.Enter())
        return;
    if (VantrelSink* sink = ActiveAsioSink.load())
        sink->RenderAsioBuffers(doubleBufferIndex);
    AsioStreamGate.Leave();
}

ASIOTime* AsioBufferSwitchTimeInfo(ASIOTime* params, AsioLong doubleBufferIndex, ASIOBool)
{
    if (!AsioStreamGate.Enter())
        return params;
    if (VantrelSink* sink = ActiveAsioSink.load())
        sink->RenderAsioBuffers(doubleBufferIndex, params);
    AsioStreamGate.Leave();
    return params;
}

void AsioSampleRateDidChange(ASIOSampleRate sRate)
{
    // Drivers in external sync report the rate they already run at; only
    // another rate (or none that can be read) leaves the stream at a wrong
    // rate. Only the notice is stored: this may be any thread at all.
    if (!(std::fabs(sRate - AsioStreamNotices.streamRate.load()) < 0.5))
        AsioStreamNotices.rateChanged.store(true);
}

AsioLong AsioMessage(AsioLong selector, AsioLong value, void*, double*)
{
    switch (selector) {
    case kAsioSelectorSupported:
        return (value == kAsioEngineVersion || value == kAsioSupportsTimeInfo || value == kAsioResetRequest ||
                value == kAsioOverload || value == kAsioResyncRequest)
                   ? 1
                   : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioSupportsTimeInfo:
        // Yes: bufferSwitchTimeInfo carries the driver's clock, by which a
        // switch that never came is heard as a dropout.
        return 1;
    case kAsioResetRequest:
        // The driver's buffers and settings are no longer those the stream
        // was opened with. Drivers send this from any thread, some from one
        // Windows did not create: only the notice is stored.
        AsioStreamNotices.resetRequested.store(true);
        return 1;
    case kAsioOverload:
    case kAsioResyncRequest:
        // The driver lost samples (its host was late, or it fell out of
        // sync): a dropout, counted at the next switch.
        AsioStreamNotices.overloads.fetch_add(1, std::memory_order_relaxed);
        return 1;
    default:
        return 0;
    }
}
