// Dropouts: frames a device played that the ring never handed it, because the
// device's clock moved on past a period of ours, the platform reported an
// overload, or the clock paused. Signals close together are one event (a
// platform's overload notices and the jump of the clock they caused; a pause
// and the clock's jump when it resumes): each signal within a few periods of
// the last one joins its event. The device side notes them; the engine's
// thread reports each event to the engine's monitor once no later signal can
// join it.
#pragma once

#include <AK/SoundEngine/Common/IAkPlugin.h>

#include <atomic>

#include "Realtime.h"

class DropoutLog {
public:
    // A signal within this many device periods of the event's last signal belongs to it.
    static constexpr AkUInt64 kSameEventPeriods = 8;

    // Device side (any thread), or the engine's for a pause: a dropout of
    // `frames` frames (0: not known) noticed at the device's period count
    // `period`. True when it begins an event of its own.
    bool Note(AkUInt64 frames, AkUInt64 period) VANTREL_NONBLOCKING;
    // Frames found to belong to the last event (a pause's length once it ends).
    void AddFrames(AkUInt64 frames) VANTREL_NONBLOCKING;
    // Engine side: signals up to the device's period count `period` join the
    // last event (a device settling after a pause: a server that was stopped
    // reports late cycles for a while once it runs again).
    void ExtendLastEvent(AkUInt64 period) VANTREL_NONBLOCKING;
    // Engine side: posts one message to the engine's monitor for the events
    // no later signal can join (the device is past their window, or `all`).
    void Report(AK::IAkPluginContextBase* context, AkUInt64 period, bool all) VANTREL_NONBLOCKING;

    AkUInt64 Events() const { return m_events.load(std::memory_order_acquire); }
    AkUInt64 Frames() const { return m_frames.load(std::memory_order_acquire); }

private:
    static constexpr AkUInt64 kNone = ~AkUInt64(0);
    std::atomic<AkUInt64> m_lastEventPeriod{kNone};
    std::atomic<AkUInt64> m_events{0};
    std::atomic<AkUInt64> m_frames{0};
    // Engine side: what the monitor has been told.
    AkUInt64 m_eventsPosted = 0;
    AkUInt64 m_framesPosted = 0;
};
