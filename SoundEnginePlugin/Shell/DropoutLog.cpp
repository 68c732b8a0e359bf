#include "DropoutLog.h"

namespace {

// Appends `value` in decimal at `out`; returns the end.
char* AppendNumber(char* out, AkUInt64 value) VANTREL_NONBLOCKING
{
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

char* AppendText(char* out, const char* text) VANTREL_NONBLOCKING
{
    while (*text != '\0')
        *out++ = *text++;
    return out;
}

} // namespace

bool DropoutLog::Note(AkUInt64 frames, AkUInt64 period)
{
    // Frames first, so that whoever sees the event's count sees its frames.
    m_frames.fetch_add(frames, std::memory_order_release);
    // A signal within the window of the event's last one joins it and moves
    // the window on: a burst of late cycles is one glitch, however long.
    AkUInt64 last = m_lastEventPeriod.load(std::memory_order_acquire);
    for (;;) {
        const bool joins = last != kNone && period <= last + kSameEventPeriods;
        if (joins && period <= last)
            return false;
        if (m_lastEventPeriod.compare_exchange_weak(last, period, std::memory_order_acq_rel)) {
            if (joins)
                return false;
            break;
        }
    }
    m_events.fetch_add(1, std::memory_order_release);
    return true;
}

void DropoutLog::AddFrames(AkUInt64 frames)
{
    m_frames.fetch_add(frames, std::memory_order_release);
}

void DropoutLog::ExtendLastEvent(AkUInt64 period)
{
    AkUInt64 last = m_lastEventPeriod.load(std::memory_order_acquire);
    const AkUInt64 extended = period > kSameEventPeriods ? period - kSameEventPeriods : 0;
    while (last != kNone && last < extended &&
           !m_lastEventPeriod.compare_exchange_weak(last, extended, std::memory_order_acq_rel)) {
    }
}

void DropoutLog::Report(AK::IAkPluginContextBase* context, AkUInt64 period, bool all)
{
    const AkUInt64 events = m_events.load(std::memory_order_acquire);
    if (events == m_eventsPosted)
        return;
    const AkUInt64 last = m_lastEventPeriod.load(std::memory_order_acquire);
    if (!all && last != kNone && period <= last + kSameEventPeriods)
        return;
    const AkUInt64 frames = m_frames.load(std::memory_order_acquire);
    const AkUInt64 newEvents = events - m_eventsPosted;
    const AkUInt64 newFrames = frames - m_framesPosted;
    m_eventsPosted = events;
    m_framesPosted = frames;
    if (context == nullptr)
        return;
    // "Vantrel: dropout at the device, 512 frames", or for several at once
    // "Vantrel: 3 dropouts at the device, 1536 frames"; frames not known are
    // left out.
    char message[96];
    char* end = AppendText(message, "Vantrel: ");
    if (newEvents == 1) {
        end = AppendText(end, "dropout at the device");
    } else {
        end = AppendNumber(end, newEvents);
        end = AppendText(end, " dropouts at the device");
    }
    if (newFrames != 0) {
        end = AppendText(end, ", ");
        end = AppendNumber(end, newFrames);
        end = AppendText(end, " frames");
    }
    *end = '\0';
    context->PostMonitorMessage(message, AK::Monitor::ErrorLevel_Message);
}
