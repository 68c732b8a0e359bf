// vantrel-jack-recorder: a JACK client with physical playback ports that
// records what it is given into a WAV file, so that a player can be tested on
// a JACK server without a sound card (the dummy back end with no ports of its
// own). It prints "ready: ..." once its ports are active, records until
// SIGINT or SIGTERM, the server's end, or the room is full, then writes the
// file.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "JackRecorder.h"
#include "RecorderOptions.h"
#include "WavFile.h"

namespace {

// Waits up to `milliseconds` for one of `signals`; true when one came.
bool WaitForSignal(const sigset_t& signals, long milliseconds)
{
    const timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    return sigtimedwait(&signals, nullptr, &timeout) > 0;
}

} // namespace

int main(int argc, char** argv)
{
    RecorderOptions options;
    std::string error;
    if (!ParseRecorderOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vantrel-jack-recorder: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(RecorderUsage(), stdout);
        return 0;
    }

    // SIGINT and SIGTERM are blocked before libjack starts its threads, which
    // inherit the mask, and taken synchronously below with sigtimedwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    JackRecorder recorder;
    const bool opened = recorder.Open(options.clientName, options.channels, options.seconds, error);
    if (opened && options.holdEvery != 0)
        recorder.HoldGraph(options.holdEvery, options.holdMs, options.holdSeconds);
    if (!opened || !recorder.Start(error)) {
        std::fprintf(stderr, "vantrel-jack-recorder: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready: client %s, %u playback ports at %u Hz, room for %.1f s\n", recorder.ClientName().c_str(),
                recorder.Channels(), unsigned(recorder.SampleRate()), options.seconds);
    std::fflush(stdout);

    const char* reason = "the room is full";
    for (;;) {
        if (WaitForSignal(stopSignals, 100)) {
            reason = "stopped";
            break;
        }
        if (recorder.ServerGone()) {
            reason = "the server went away";
            break;
        }
        if (recorder.Full())
            break;
    }
    const bool serverGone = recorder.ServerGone();
    recorder.Close();

    const std::size_t frames = recorder.FramesRecorded();
    if (!WriteFloatWav(options.output, recorder.Channels(), recorder.SampleRate(), recorder.Samples(), frames, error)) {
        std::fprintf(stderr, "vantrel-jack-recorder: %s\n", error.c_str());
        return 1;
    }
    std::printf("late graphs while sound played: %u (held up the graph %u times; xrun notices %u)\n",
                recorder.LateGraphsWhileSounding(), recorder.Holds(), recorder.XrunNotices());
    std::printf("%s: wrote %zu frames (%.2f s) of %u channels at %u Hz to %s\n", reason, frames,
                double(frames) / double(recorder.SampleRate()), recorder.Channels(), unsigned(recorder.SampleRate()),
                options.output.c_str());
    return serverGone ? 1 : 0;
}
