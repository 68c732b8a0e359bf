// vantrel-host: drives a sink plug-in library the way the sound engine does.
// It loads the library, finds the plug-in's registration record through the
// exported list head g_pAKPluginList, lists the output devices, creates the
// parameter object and a sink, and runs engine ticks woken by the sink's
// SignalAudioThread, feeding a test tone.
#include <AK/SoundEngine/Common/IAkPlugin.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "HostEngine.h"
#include "HostOptions.h"
#include "HostPlatform.h"
#include "TestSignal.h"

namespace {

constexpr AkPluginType kSinkType = AkPluginTypeSink;
constexpr AkUInt32 kCompanyId = 419;
constexpr AkUInt32 kPluginId = 29183;

struct RunSummary {
    unsigned ticks = 0;
    unsigned buffers = 0;
    unsigned long long frames = 0;
    unsigned starvationReports = 0;
    unsigned starvationAfterStartup = 0;
    unsigned failures = 0;
    std::string firstFailure;

    void Fail(const std::string& what)
    {
        ++failures;
        if (firstFailure.empty())
            firstFailure = what;
    }
};

const char* StateName(AkAudioDeviceState state)
{
    switch (state) {
    case AkDeviceState_Active: return "active";
    case AkDeviceState_Disabled: return "disabled";
    case AkDeviceState_NotPresent: return "not present";
    case AkDeviceState_Unplugged: return "unplugged";
    default: return "unknown";
    }
}

AK::PluginRegistration* FindRecord(void* library)
{
    auto head = static_cast<AK::PluginRegistration**>(host::FindSymbol(library, "g_pAKPluginList"));
    if (head == nullptr)
        return nullptr;
    for (AK::PluginRegistration* record = *head; record != nullptr; record = record->pNext)
        if (record->m_eType == kSinkType && record->m_ulCompanyID == kCompanyId && record->m_ulPluginID == kPluginId)
            return record;
    return nullptr;
}

void ListDevices(AK::PluginRegistration& record, RunSummary& summary)
{
    if (record.m_pGetDeviceListFunc == nullptr) {
        summary.Fail("the record has no device-list callback");
        return;
    }
    AkUInt32 count = 0;
    AKRESULT result = record.m_pGetDeviceListFunc(count, nullptr);
    std::printf("Devices: %u (count query: result %d)\n", unsigned(count), int(result));
    if (count == 0)
        return;
    std::vector<AkDeviceDescription> devices(count);
    result = record.m_pGetDeviceListFunc(count, devices.data());
    if (result != AK_Success) {
        summary.Fail("device list fill returned " + std::to_string(int(result)));
        return;
    }
    for (AkUInt32 i = 0; i < count && i < devices.size(); ++i) {
        const AkDeviceDescription& d = devices[i];
        std::printf("  0x%08X  %-9s %-8s " HOST_OS_STRING_FORMAT "\n", unsigned(d.idDevice), StateName(d.deviceStateMask),
                    d.isDefaultDevice ? "default" : "", d.deviceName);
    }
}

void PrintFormat(const AkAudioFormat& format)
{
    const AkChannelConfig& config = format.channelConfig;
    std::printf("Format: %u Hz, %u channels, ", unsigned(format.uSampleRate), unsigned(config.uNumChannels));
    if (config.eConfigType == AK_ChannelConfigType_Standard)
        std::printf("standard layout, mask 0x%X\n", unsigned(config.uChannelMask));
    else
        std::printf("anonymous layout\n");
}

// Keeps every buffer handed to Consume, so that a test can compute what the
// device must have received. The file: "VSNT", then channels, frames per
// buffer and sample rate (32-bit each), then per buffer the ramp's fPrev and
// fNext and the buffer's planes (32-bit floats, channel after channel).
class SentRecorder {
public:
    SentRecorder(const std::string& path, AkUInt32 channels, AkUInt32 frames, AkUInt32 rate)
    {
        if (path.empty())
            return;
        m_file = std::fopen(path.c_str(), "wb");
        const AkUInt32 header[] = {0x544E5356u, channels, frames, rate};
        if (m_file)
            std::fwrite(header, sizeof header, 1, m_file);
    }
    ~SentRecorder()
    {
        if (m_file)
            std::fclose(m_file);
    }
    bool Failed(const std::string& path) const { return !path.empty() && m_file == nullptr; }
    void Write(AkAudioBuffer& buffer, AkRamp ramp)
    {
        if (!m_file)
            return;
        const float gains[] = {ramp.fPrev, ramp.fNext};
        std::fwrite(gains, sizeof gains, 1, m_file);
        for (AkUInt32 c = 0; c < buffer.NumChannels(); ++c)
            std::fwrite(buffer.GetChannel(c), sizeof(float), buffer.MaxFrames(), m_file);
    }

private:
    std::FILE* m_file = nullptr;
};

// The engine's audio thread: each wake-up asks the sink how many buffers it
// wants; a tick renders that many into Consume and ends with OnFrameEnd. A
// wake-up that needs nothing is not a tick.
void Play(AK::IAkSinkPlugin& sink, HostSinkContext& context, const HostOptions& options,
          const AkAudioFormat& format, RunSummary& summary)
{
    const AkUInt32 rate = format.uSampleRate ? format.uSampleRate : options.sampleRate;
    const AkUInt32 channels = format.channelConfig.uNumChannels;
    const unsigned long long total = (unsigned long long)(options.seconds * rate);
    const unsigned long long startupFrames = rate / 2;
    TestSignal signal(rate, options.frequency, options.level, total);
    SentRecorder sent(options.recordSent, channels, options.bufferFrames, rate);
    if (sent.Failed(options.recordSent)) {
        summary.Fail("cannot write " + options.recordSent);
        return;
    }

    std::vector<float> samples(size_t(channels) * options.bufferFrames);
    AkAudioBuffer buffer;
    AkChannelConfig config = format.channelConfig;
    const unsigned timeoutMs = unsigned(std::max<double>(10.0, 4000.0 * options.bufferFrames / rate));
    // Give up on a device that stops asking long before the tone could end.
    const double deadline = host::NowMs() + options.seconds * 4000.0 + 10000.0;

    while (signal.FramesRendered() < total) {
        if (host::NowMs() > deadline) {
            summary.Fail("the device stopped asking for data");
            break;
        }
        context.WaitForSignal(timeoutMs);
        AkUInt32 needed = 0;
        const AKRESULT result = sink.IsDataNeeded(needed);
        if (result != AK_Success) {
            std::printf("IsDataNeeded failed %.0f ms after the device's last wake-up (%ld wake-ups)\n",
                        HostSinkContext::NowMs() - context.LastSignalMs(), context.Signals());
            summary.Fail("IsDataNeeded returned " + std::to_string(int(result)));
            break;
        }
        if (needed > 0) {
            ++summary.ticks;
            for (AkUInt32 i = 0; i < needed && signal.FramesRendered() < total; ++i) {
                buffer.AttachContiguousDeinterleavedData(samples.data(), AkUInt16(options.bufferFrames),
                                                         AkUInt16(options.bufferFrames), config);
                const AkRamp ramp = signal.Render(buffer, options.bufferFrames);
                sent.Write(buffer, ramp);
                sink.Consume(&buffer, ramp);
                ++summary.buffers;
                summary.frames += options.bufferFrames;
            }
            sink.OnFrameEnd();
        }
        if (sink.IsStarved()) {
            std::printf("Starvation reported at %.1f ms (frame %llu)\n", context.MsSinceStart(), summary.frames);
            ++summary.starvationReports;
            if (signal.FramesRendered() > startupFrames)
                ++summary.starvationAfterStartup;
            sink.ResetStarved();
        }
    }
}

// A second sink for the same device while the first one plays: it must be
// refused without disturbing the first.
void TrySecondSink(AK::PluginRegistration& record, HostSinkContext& context, AkUInt32 sampleRate)
{
    HostAllocator allocator;
    AK::IAkPluginParam* params = record.m_pCreateParamFunc(&allocator);
    auto sink = static_cast<AK::IAkSinkPlugin*>(record.m_pCreateFunc(&allocator));
    if (params == nullptr || sink == nullptr)
        return;
    params->Init(&allocator, nullptr, 0);
    AkAudioFormat format;
    format.uSampleRate = sampleRate;
    std::printf("Second sink Init: result %d\n", int(sink->Init(&allocator, &context, params, format)));
    sink->Term(&allocator);
    params->Term(&allocator);
}

int Finish(const RunSummary& summary, bool listed)
{
    std::printf("Summary: ticks %u, buffers %u, frames %llu, starvation reports %u (after start-up %u), "
                "failures %u\n",
                summary.ticks, summary.buffers, summary.frames, summary.starvationReports,
                summary.starvationAfterStartup, summary.failures);
    if (summary.failures == 0)
        std::printf(listed ? "PASS: devices listed\n" : "PASS: tone played\n");
    else
        std::printf("FAIL: %s\n", summary.firstFailure.c_str());
    // A loaded driver can leave threads behind that make a normal exit hang or
    // lose the status; the summary above is already out.
    host::ExitNow(summary.failures == 0 ? 0 : 1);
    return summary.failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vantrel-host: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(HostUsage(), stdout);
        return 0;
    }

    RunSummary summary;
    std::string pipewireJack;
    if (options.pipewire && !host::UsePipeWireJack(pipewireJack, error)) {
        summary.Fail(error);
        return Finish(summary, options.listOnly);
    }
    const std::string path = options.library.empty() ? host::DefaultLibrary() : options.library;
    void* library = host::LoadPluginLibrary(path, error);
    if (library == nullptr) {
        summary.Fail(error);
        return Finish(summary, options.listOnly);
    }
    // Which JACK client library the plug-in calls: jackd's, or PipeWire's.
    const std::string jackLibrary = host::JackLibraryOf(library);
    if (!jackLibrary.empty())
        std::printf("JACK library: %s\n", jackLibrary.c_str());
    if (options.pipewire && !host::SameFile(jackLibrary, pipewireJack)) {
        summary.Fail("the plug-in library does not call " + pipewireJack);
        return Finish(summary, options.listOnly);
    }
    AK::PluginRegistration* record = FindRecord(library);
    if (record == nullptr) {
        summary.Fail("no sink 419/29183 in the library's g_pAKPluginList");
        return Finish(summary, options.listOnly);
    }
    ListDevices(*record, summary);
    if (options.listOnly)
        return Finish(summary, true);

    // The engine's thread, this one, in the COM apartment asked for from
    // before Init to after Term; the sink must leave it as it finds it.
    if (!host::EnterApartment(options.engineCom, error)) {
        summary.Fail(error);
        return Finish(summary, false);
    }
    const char* comBeforeInit = host::CurrentApartment();

    HostAllocator allocator;
    HostSinkContext context(options.hasDevice ? options.deviceId : 0, AkUInt16(options.bufferFrames));
    AK::IAkPluginParam* params = record->m_pCreateParamFunc(&allocator);
    auto sink = static_cast<AK::IAkSinkPlugin*>(record->m_pCreateFunc(&allocator));
    if (params == nullptr || sink == nullptr) {
        summary.Fail("a factory returned null");
        return Finish(summary, false);
    }
    const float autoDetect = options.autoDetect ? 1.0f : 0.0f;
    params->Init(&allocator, &autoDetect, sizeof autoDetect);

    AkAudioFormat format;
    format.uSampleRate = options.sampleRate;
    // How long the engine's thread spends in each lifecycle call.
    double started = HostSinkContext::NowMs();
    const AKRESULT init = sink->Init(&allocator, &context, params, format);
    const double initMs = HostSinkContext::NowMs() - started;
    const char* comAfterInit = host::CurrentApartment();
    double resetMs = 0.0;
    std::printf("Init: result %d\n", int(init));
    if (init != AK_Success) {
        summary.Fail("Init returned " + std::to_string(int(init)));
    } else {
        PrintFormat(format);
        // The sink keeps the engine's refills of buffers (at least four) ahead
        // of the device, three device periods where those are longer: how
        // far behind the game the sound is.
        const unsigned ahead = unsigned(context.GetNumRefillsInVoice()) * options.bufferFrames;
        if (format.uSampleRate != 0)
            std::printf("Latency: at least %u refills x %u frames = %u frames, %.1f ms at %u Hz "
                        "(three device periods where those are longer)\n",
                        unsigned(context.GetNumRefillsInVoice()), unsigned(options.bufferFrames), ahead,
                        1000.0 * ahead / format.uSampleRate, unsigned(format.uSampleRate));
        started = HostSinkContext::NowMs();
        const AKRESULT reset = sink->Reset();
        resetMs = HostSinkContext::NowMs() - started;
        std::printf("Reset: result %d\n", int(reset));
        if (reset != AK_Success) {
            summary.Fail("Reset returned " + std::to_string(int(reset)));
        } else {
            if (options.secondSink)
                TrySecondSink(*record, context, options.sampleRate);
            Play(*sink, context, options, format, summary);
        }
    }
    started = HostSinkContext::NowMs();
    sink->Term(&allocator);
    const double termMs = HostSinkContext::NowMs() - started;
    const char* comAfterTerm = host::CurrentApartment();
    params->Term(&allocator);
    host::LeaveApartment(options.engineCom);
    std::printf("Engine thread in Init %.1f ms, Reset %.1f ms, Term %.1f ms\n", initMs, resetMs, termMs);
    std::printf("Engine thread COM: %s before Init, %s after Init, %s after Term\n", comBeforeInit, comAfterInit,
                comAfterTerm);
    std::printf("Device signals: %ld\n", context.Signals());
    std::printf("Dropouts the sink reported: %llu, %llu frames\n", context.Dropouts(), context.DroppedFrames());
    if (allocator.Outstanding() != 0)
        summary.Fail(std::to_string(allocator.Outstanding()) + " allocations not freed");
    if (options.lingerSeconds > 0.0) {
        // Whatever the sink or its driver left running (a call it gave up
        // on, a thread ending late) goes on inside the process meanwhile;
        // none of it may use the engine's allocator after Term.
        const long callsAtTerm = allocator.Calls();
        std::printf("Lingering %.1f s after Term\n", options.lingerSeconds);
        std::fflush(stdout);
        host::SleepMs(unsigned(options.lingerSeconds * 1000.0));
        if (allocator.Calls() != callsAtTerm)
            summary.Fail("the engine's allocator was called " + std::to_string(allocator.Calls() - callsAtTerm) +
                         " times after Term");
    }
    return Finish(summary, false);
}
