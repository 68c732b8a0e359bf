/*
 * Plays the engine's side for a set of sinks and turns what was captured back into numbered
 * frames. RunEngines numbers frames through each feed's running `produced` count, so with the
 * default `sample` the frame number and channel travel through the sink inside one float.
 * ReadStream recovers that number from the recording and checks it against the frame before,
 * trying silence, exact sound and fade in that order. PortsMatching stands apart and asks the
 * server through a short-lived client.
 */
#include "JackFixtures.h"

#include <algorithm>
#include <cmath>

namespace jack_test {

std::vector<std::string> PortsMatching(const char* pattern)
{
    std::vector<std::string> names;
    jack_status_t status{};
    jack_client_t* client = jack_client_open("vantrel-test-ports", JackNoStartServer, &status);
    // The failure is recorded here because an empty list is also a valid answer: a test expecting
    // no ports would otherwise pass with no server running.
    if (client == nullptr) {
        ADD_FAILURE() << "no server to list the ports of";
        return names;
    }
    const char** ports = jack_get_ports(client, pattern, nullptr, 0);
    for (const char** p = ports; p != nullptr && *p != nullptr; ++p)
        names.emplace_back(*p);
    // The names are copied into strings first, as the array belongs to libjack and ends here.
    jack_free(ports);
    jack_client_close(client);
    return names;
}

void RunEngines(const std::vector<EngineFeed*>& feeds, AkUInt16 framesPerBuffer, std::chrono::milliseconds duration,
                bool untilFailure)
{
    using std::chrono::steady_clock;
    std::vector<std::unique_ptr<vantrel_test::TestAudioBuffer>> buffers;
    // Feeds that are not fed get a buffer too, which keeps buffers[f] matched to feeds[f].
    for (EngineFeed* feed : feeds)
        buffers.push_back(std::make_unique<vantrel_test::TestAudioBuffer>(feed->channels, framesPerBuffer, framesPerBuffer));
    const auto end = steady_clock::now() + duration;
    // Like the engine, a sink that does not signal is still asked now and then.
    const auto poll = std::chrono::milliseconds(10);
    auto lastAsked = steady_clock::now();
    while (steady_clock::now() < end) {
        bool woken = false;
        for (EngineFeed* feed : feeds)
            woken = woken || (feed->fed && feed->context->Signals() != feed->lastSignal);
        // One signal, or 10 ms without a pass, leads to a pass over every fed sink, not only the
        // one that signalled.
        if (!woken && steady_clock::now() - lastAsked < poll) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        lastAsked = steady_clock::now();
        for (size_t f = 0; f < feeds.size(); ++f) {
            EngineFeed& feed = *feeds[f];
            if (!feed.fed)
                continue;
            // Taken before the sink is asked, so a signal arriving while it is being fed still
            // differs from lastSignal and wakes the next pass.
            feed.lastSignal = feed.context->Signals();
            AkUInt32 count = 0;
            if (feed.sink->IsDataNeeded(count) != AK_Success) {
                ++feed.failures;
                if (untilFailure)
                    return;
            }
            if (count == 0)
                continue;
            vantrel_test::TestAudioBuffer& buffer = *buffers[f];
            for (AkUInt32 i = 0; i < count; ++i) {
                // Fill passes channel then frame, `sample` takes them the other way round. With
                // 480-frame buffers the first carries 0 to 479 and the second starts at 480.
                buffer.Fill([&](AkUInt32 c, AkUInt32 k) { return feed.sample(feed.produced + k, c); });
                feed.sink->Consume(&buffer, AkRamp());
                feed.produced += framesPerBuffer;
            }
            feed.sink->OnFrameEnd();
            if (feed.sink->IsStarved()) {
                ++feed.starvation;
                // Cleared so that one starvation is not counted again on the next pass.
                feed.sink->ResetStarved();
            }
        }
    }
}

namespace {

// The frame number all channels of `values` carry, if they carry one.
bool SoundNumber(const std::vector<float>& values, AkUInt64& n)
{
    const float first = values[0] - kChannelStep;
    // Written as a negation so that NaN is turned away too. On channel 0, 1049056 gives 480;
    // channel 1 must then hold 2097632.
    if (!(first >= 0.0f) || first != std::floor(first))
        return false;
    n = AkUInt64(first);
    for (size_t c = 0; c < values.size(); ++c)
        if (values[c] != Sample(n, AkUInt32(c)))
            return false;
    return true;
}

// Needs a nonzero period and a recording that starts on a period boundary, since `place` alone
// fixes the scale: with 256 frames, place 256 scales by 255/256 and place 511 by 0, which
// ReadStream has already taken as silent. The tolerance of 4 absorbs rounding but cannot tell
// neighbouring frame numbers apart, so the caller supplies n.
bool FadedFrame(const std::vector<float>& values, AkUInt64 n, size_t place, AkUInt32 period)
{
    const double scale = double(period - 1 - place % period) / double(period);
    for (size_t c = 0; c < values.size(); ++c) {
        const double expected = double(Sample(n, AkUInt32(c))) * scale;
        if (std::fabs(double(values[c]) - expected) > 4.0)
            return false;
    }
    return true;
}

} // namespace

StreamReading ReadStream(const std::vector<std::vector<float>>& recording, AkUInt32 period, AkUInt64 first,
                         const std::vector<float>& extra)
{
    StreamReading reading;
    const size_t channels = recording.size();
    const size_t frames = channels == 0 ? 0 : recording[0].size();
    std::vector<float> values(channels);
    bool any = false;
    AkUInt64 last = 0;
    size_t pendingSilence = 0;
    for (size_t k = 0; k < frames; ++k) {
        StreamReading::Frame frame{StreamReading::Frame::Garbled, 0, false};
        size_t withExtra = 0;
        for (size_t c = 0; c < channels; ++c) {
            values[c] = recording[c][k];
            // Presence is judged by size alone, so extra[c] must exceed every value the stream
            // itself can have on that channel.
            if (!extra.empty() && values[c] >= extra[c]) {
                values[c] -= extra[c];
                ++withExtra;
            }
        }
        frame.extra = withExtra == channels && channels > 0;
        // After a jump, counting goes on from the new number: 99 followed by 150, 151 is one jump,
        // not two.
        const AkUInt64 expected = any ? last + 1 : first;
        bool silent = true;
        for (float v : values)
            silent = silent && v == 0.0f;
        AkUInt64 n = 0;
        // Tested before silence, because taking the extra off can leave zeros on every channel.
        if (withExtra != 0 && withExtra != channels) {
            frame.kind = StreamReading::Frame::Garbled;
        } else if (silent) {
            frame.kind = StreamReading::Frame::Silent;
            ++pendingSilence;
        } else if (SoundNumber(values, n)) {
            frame.kind = StreamReading::Frame::Sound;
            frame.n = n;
            ++reading.sound;
            if (n != expected)
                reading.jumps.push_back(k);
        } else if (FadedFrame(values, expected, k, period)) {
            frame.kind = StreamReading::Frame::Faded;
            frame.n = n = expected;
            ++reading.faded;
        }
        if (frame.kind == StreamReading::Frame::Sound || frame.kind == StreamReading::Frame::Faded) {
            // Silence is counted only once a later frame carries sound, which leaves out the
            // silence before the stream and after its end.
            if (any)
                reading.innerSilence += pendingSilence;
            pendingSilence = 0;
            any = true;
            last = n;
        }
        // The count rises for every garbled frame, but only the first is kept, with its samples as
        // recorded, before any extra was taken off.
        if (frame.kind == StreamReading::Frame::Garbled && reading.garbled++ == 0) {
            reading.firstGarbled = k;
            for (size_t c = 0; c < channels; ++c)
                reading.firstGarbledSamples.push_back(recording[c][k]);
        }
        reading.frames.push_back(frame);
    }
    return reading;
}

std::string StreamReading::Garbled() const
{
    // Until a garbled frame is met, firstGarbled is SIZE_MAX and would make no sense in the
    // message.
    if (garbled == 0)
        return "nothing garbled";
    std::string text = std::to_string(garbled) + " garbled frames, the first at " + std::to_string(firstGarbled) + ":";
    for (float v : firstGarbledSamples)
        text += " " + std::to_string(v);
    return text;
}

} // namespace jack_test
