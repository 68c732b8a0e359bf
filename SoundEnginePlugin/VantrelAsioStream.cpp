// The ASIO output stream of the Windows sink: opening the driver (InitAsio) and
// the four callbacks, which drain the frame ring into the driver's half-buffers.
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
ASIOCallbacks AsioStreamCallbacks{AsioBufferSwitch, AsioSampleRateDidChange, AsioMessage, AsioBufferSwitchTimeInfo};

namespace {

// The engine's channel configuration holds at most 255 channels.
constexpr AsioLong kMaxChannels = 255;
constexpr double kFallbackRate = 48000.0;

} // namespace

AKRESULT VantrelSink::InitAsio(const std::vector<AsioDriverInfo>& catalogue, AkUInt32 deviceId,
                               AkAudioFormat& format)
{
    // COM in a single-threaded apartment for the life of the sink.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_comInitialized = SUCCEEDED(com);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE)
        return AK_Fail;

    const AsioDriverInfo* entry = FindAsioDriver(catalogue, deviceId);
    if (entry == nullptr)
        return FailInit(AK_NotCompatible);
    // One ASIO stream per process: claimed before any driver is created, so
    // that a second sink never creates, initialises or reconfigures a second
    // instance of the driver the first one plays through.
    VantrelSink* expected = nullptr;
    if (!ActiveAsioSink.compare_exchange_strong(expected, this))
        return FailInit(AK_DeviceNotReady);
    m_claimedAsioStream = true;
    UseGate(AsioStreamGate);
    // A driver left running by an earlier sink still holds the stream.
    if (AsioStreamAbandoned.load())
        return FailInit(AK_Fail);
    // An ASIO driver answers to its own class identifier as interface identifier.
    if (FAILED(CoCreateInstance(entry->clsid, nullptr, CLSCTX_INPROC_SERVER, entry->clsid,
                                reinterpret_cast<void**>(&m_asioDriver))) ||
        m_asioDriver == nullptr)
        return FailInit(AK_NotCompatible);

    HWND window = GetForegroundWindow();
    if (window == nullptr)
        window = GetDesktopWindow();
    if (m_asioDriver->init(window) == ASIOFalse)
        return FailInit(AK_Fail);

    AsioLong inputs = 0;
    AsioLong outputs = 0;
    if (!IsAsioOk(m_asioDriver->getChannels(&inputs, &outputs)) || outputs < 1)
        return FailInit(AK_NotCompatible);
    m_numChannels = AkUInt32(std::min(outputs, kMaxChannels));

    ASIOSampleRate rate = 0.0;
    // A rate that is missing, or too large for the engine's 32-bit rate, is replaced.
    if (!IsAsioOk(m_asioDriver->getSampleRate(&rate)) || !(rate >= 1.0 && rate < 4294967295.0)) {
        rate = kFallbackRate;
        if (!IsAsioOk(m_asioDriver->setSampleRate(kFallbackRate)))
            return FailInit(AK_NotCompatible);
    }
    m_sampleRate = AkUInt32(rate + 0.5);

    AsioLong minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    if (!IsAsioOk(m_asioDriver->getBufferSize(&minimum, &maximum, &preferred, &granularity)) || preferred <= 0)
        return FailInit(AK_Fail);

    AnnounceOutputFormat(format, m_sampleRate, m_numChannels, AnonymousLayout());

    // An engine that reports no buffer length cannot be served: nothing would
    // size the ring or say how many buffers it needs.
    const AkUInt32 maxBufferLength = m_context->GlobalContext()->GetMaxBufferLength();
    if (maxBufferLength == 0)
        return FailInit(AK_InvalidParameter);
    const AkUInt32 refills = std::max<AkUInt32>(m_context->GetNumRefillsInVoice(), 4);
    const AKRESULT sized = SizeRing(m_numChannels, maxBufferLength, AkUInt32(preferred), refills);
    if (sized != AK_Success)
        return FailInit(sized);
    if (AllocateRing() != AK_Success)
        return FailInit(AK_InsufficientMemory);

    m_bufferInfos.resize(m_numChannels);
    m_channelInfos.resize(m_numChannels);
    for (AkUInt32 c = 0; c < m_numChannels; ++c) {
        m_bufferInfos[c] = ASIOBufferInfo{};
        m_bufferInfos[c].isInput = ASIOFalse;
        m_bufferInfos[c].channelNum = AsioLong(c);
        m_channelInfos[c] = ASIOChannelInfo{};
        m_channelInfos[c].channel = AsioLong(c);
        m_channelInfos[c].isInput = ASIOFalse;
        if (!IsAsioOk(m_asioDriver->getChannelInfo(&m_channelInfos[c])) ||
            !IsSupportedAsioSampleType(m_channelInfos[c].type))
            return FailInit(AK_NotCompatible);
    }

    // The driver keeps these callbacks and calls them from a thread of its
    // own, which may outlive stop(), disposeBuffers() and the last Release
    // (many drivers end it asynchronously): from here on this library stays
    // loaded for the life of the process, so such a call never lands in
    // unloaded code.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, ModuleAnchor(), &module);
    if (!IsAsioOk(m_asioDriver->createBuffers(m_bufferInfos.data(), AsioLong(m_numChannels),
                                              AsioLong(m_deviceBufferFrames), &AsioStreamCallbacks)))
        return FailInit(AK_Fail);
    m_buffersCreated = true;
    // From here on the driver's callbacks reach the sink (silence until Reset
    // starts the stream; a reset request or a new rate marks it lost).
    AsioStreamGate.Open();
    return AK_Success;
}

void VantrelSink::RenderAsioBuffers(AsioLong doubleBufferIndex)
{
    // A driver names half 0 or 1; any other index would write through memory
    // that is not a buffer, so such a call is ignored.
    if (doubleBufferIndex != 0 && doubleBufferIndex != 1)
        return;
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

void VantrelSink::OnSampleRateChanged(ASIOSampleRate rate)
{
    // Drivers in external sync report the rate they already run at; only
    // another rate (or none that can be read) leaves the stream at a wrong rate.
    if (!(std::fabs(rate - double(m_sampleRate)) < 0.5))
        MarkDeviceLost();
}

void VantrelSink::OnResetRequest()
{
    // The driver's buffers and settings are no longer those the stream was opened with.
    MarkDeviceLost();
}

// Every callback passes the stream's gate before it looks for its sink: a
// closed gate means the sink is stopping or gone, and the callback touches
// nothing of it (not even the driver's outputReady, which the sink may have
// released). Until the gate closes, a stopping stream hands the driver silence.
void AsioBufferSwitch(AsioLong doubleBufferIndex, ASIOBool)
{
    if (!AsioStreamGate.Enter())
        return;
    if (VantrelSink* sink = ActiveAsioSink.load())
        sink->RenderAsioBuffers(doubleBufferIndex);
    AsioStreamGate.Leave();
}

ASIOTime* AsioBufferSwitchTimeInfo(ASIOTime* params, AsioLong doubleBufferIndex, ASIOBool directProcess)
{
    AsioBufferSwitch(doubleBufferIndex, directProcess);
    return params;
}

void AsioSampleRateDidChange(ASIOSampleRate sRate)
{
    // A stream opened at another rate is lost: the engine learns through
    // IsDataNeeded that it must open the sink again.
    if (!AsioStreamGate.Enter())
        return;
    if (VantrelSink* sink = ActiveAsioSink.load())
        sink->OnSampleRateChanged(sRate);
    AsioStreamGate.Leave();
}

AsioLong AsioMessage(AsioLong selector, AsioLong value, void*, double*)
{
    switch (selector) {
    case kAsioSelectorSupported:
        return (value == kAsioEngineVersion || value == kAsioSupportsTimeInfo || value == kAsioResetRequest) ? 1 : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest:
        if (AsioStreamGate.Enter()) {
            if (VantrelSink* sink = ActiveAsioSink.load())
                sink->OnResetRequest();
            AsioStreamGate.Leave();
        }
        return 1;
    default:
        return 0;
    }
}
