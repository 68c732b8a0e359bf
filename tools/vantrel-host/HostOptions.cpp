/*
 * Turns the host's command line into a HostOptions and holds the help text that describes it.
 * ParseHostOptions walks the arguments once: flags are set on the spot, while an option with a
 * value takes the next argument and passes it to a strict parser with that option's range. The
 * first bad argument ends the walk with a message in the caller's error string. Defaults come from
 * HostOptions' own initialisers, so an option that is not given leaves its field alone. Nothing
 * here prints or exits; that is left to the caller.
 */
#include "HostOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Accepts the text only if all of it is one number from low to high, both ends included. On
// failure value keeps what it had.
bool ParseNumber(const char* text, double low, double high, double& value)
{
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const double parsed = std::strtod(text, &end);
    // Empty text leaves end at text, "3s" leaves it at the "s", and "1e999" sets errno. The range
    // test is written as a negation so that "nan", for which every comparison is false, is
    // rejected too.
    if (errno != 0 || end == text || *end != '\0' || !(parsed >= low && parsed <= high))
        return false;
    value = parsed;
    return true;
}

// The cast at the end loses nothing only while high fits in 32 bits, as it does for every caller
// here. In base 16 an optional 0x prefix is accepted, so "1F" and "0x1F" both give 31.
bool ParseUnsigned(const char* text, int base, uint64_t high, uint32_t& value)
{
    char* end = nullptr;
    errno = 0;
    // strtoull itself takes a sign and wraps negative numbers: "-18446744073709551615" would come
    // back as 1 and pass the range test.
    if (*text == '-' || *text == '+')
        return false;
    const unsigned long long parsed = std::strtoull(text, &end, base);
    if (errno != 0 || end == text || *end != '\0' || parsed > high)
        return false;
    value = uint32_t(parsed);
    return true;
}

// none, sta or mta; only none where there is no COM.
bool ParseApartment(const std::string& text, host::EngineApartment& apartment)
{
    // The if chain runs on across the #ifdef. Outside Windows the final else follows this test
    // directly, so "sta" and "mta" are bad values there.
    if (text == "none")
        apartment = host::EngineApartment::None;
#ifdef _WIN32
    else if (text == "sta")
        apartment = host::EngineApartment::Sta;
    else if (text == "mta")
        apartment = host::EngineApartment::Mta;
#endif
    else
        return false;
    return true;
}

} // namespace

const char* HostUsage()
{
    // Adjacent literals join into one static string, which the caller must not free. The defaults
    // and ranges are typed out by hand, so a change to HostOptions' initialisers or to the limits
    // in ParseHostOptions has to be repeated here.
    return "Usage: vantrel-host [options]\n"
           "Loads a sink plug-in library the way the sound engine does, lists its output devices,\n"
           "and plays a test tone through one of them.\n"
           "\n"
#ifdef _WIN32
           "  --library PATH       plug-in library to load (default: Vantrel.dll)\n"
#else
           "  --library PATH       plug-in library to load; a name without a slash is searched for\n"
           "                       the way dlopen searches (default: libVantrel.so in this program's\n"
           "                       folder if it is there, else libVantrel.so searched for by dlopen)\n"
           "  --pipewire           play through PipeWire: load PipeWire's JACK client library\n"
           "                       (pipewire-jack) before the plug-in library, as pw-jack does\n"
#endif
           "  --list               list the devices and stop\n"
           "  --device ID          device identifier from the list, in hex (default: the default device)\n"
           "  --seconds S          how long to play (default: 3; 0.1 to 3600)\n"
           "  --frequency HZ       tone of channel 0; channel c plays HZ x (1 + c/4) (default: 440)\n"
           "  --level L            peak level, 0 to 1 (default: 0.25)\n"
           "  --auto-detect 0|1    the plug-in's AutoDetect parameter (default: 1)\n"
           "  --buffer-frames N    engine frames per buffer, 16 to 8192 (default: 512)\n"
           "  --sample-rate HZ     engine sample rate, 8000 to 384000 (default: 48000)\n"
           "  --record-sent FILE   write every buffer handed to the sink, with its gain ramp, to FILE\n"
           "  --second-sink        while playing, try to open a second sink on the same device\n"
#ifdef _WIN32
           "  --engine-com MODE    COM on the engine's thread (the one that calls Init, Reset, IsDataNeeded,\n"
           "                       Consume and Term) from before Init to after Term: none (default), sta\n"
           "                       or mta (CoInitializeEx, apartment-threaded or multithreaded)\n"
#else
           "  --engine-com none    COM on the engine's thread: there is none on this system\n"
#endif
           "  --linger-seconds S   stay S seconds after Term before exiting, so that whatever the plug-in\n"
           "                       or a driver still does later happens inside the process (default: 0;\n"
           "                       0 to 600)\n"
           "  --help               this text\n"
           "\n"
           "The host prints how long the engine's thread spent in Init, Reset and Term, and the COM\n"
           "apartment that thread was in before Init, after Init and after Term. The last line printed\n"
           "says whether the run passed; the exit status is 0 only if it did.\n";
}

// Fields are written as the walk goes, so after a false return options may hold a mix of new
// values and defaults. When an option is repeated, the last one wins.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            // Help does not end the walk: a bad option after it still makes the parse fail.
            options.help = true;
            continue;
        }
        if (name == "--list") {
            options.listOnly = true;
            continue;
        }
        if (name == "--second-sink") {
            options.secondSink = true;
            continue;
        }
#ifndef _WIN32
        if (name == "--pipewire") {
            options.pipewire = true;
            continue;
        }
#endif
        // Each name here needs a branch in the chain below. One without a branch would have its
        // value silently accepted, because ok starts as true.
        const bool takesValue = name == "--library" || name == "--device" || name == "--seconds" ||
                                name == "--frequency" || name == "--level" || name == "--auto-detect" ||
                                name == "--buffer-frames" || name == "--sample-rate" || name == "--record-sent" ||
                                name == "--engine-com" || name == "--linger-seconds";
        if (!takesValue) {
            error = "unknown option '" + name + "'";
            return false;
        }
        if (i + 1 >= argc) {
            error = "option " + name + " needs a value";
            return false;
        }
        // The next argument is taken whatever it looks like: "--library --list" names a library
        // called "--list" and lists nothing.
        const char* value = argv[++i];
        bool ok = true;
        uint32_t number = 0;
        if (name == "--record-sent") {
            options.recordSent = value;
            ok = *value != '\0';
        } else if (name == "--library") {
            options.library = value;
            ok = *value != '\0';
        } else if (name == "--device") {
            ok = ParseUnsigned(value, 16, 0xFFFFFFFFull, options.deviceId);
            // Kept apart from the identifier because 0 is also deviceId's default; "--device 0"
            // sets this flag and leaves the number at 0.
            options.hasDevice = ok;
        } else if (name == "--seconds") {
            ok = ParseNumber(value, 0.1, 3600.0, options.seconds);
        } else if (name == "--frequency") {
            ok = ParseNumber(value, 1.0, 20000.0, options.frequency);
        } else if (name == "--level") {
            ok = ParseNumber(value, 0.0, 1.0, options.level);
        } else if (name == "--auto-detect") {
            ok = ParseUnsigned(value, 10, 1, number);
            options.autoDetect = number != 0;
        } else if (name == "--buffer-frames") {
            // ParseUnsigned checks only an upper limit, so the lower one is tested afterwards. "8"
            // is therefore already stored in options when it is rejected. The sample rate below
            // works the same way.
            ok = ParseUnsigned(value, 10, 8192, options.bufferFrames) && options.bufferFrames >= 16;
        } else if (name == "--engine-com") {
            ok = ParseApartment(value, options.engineCom);
        } else if (name == "--linger-seconds") {
            ok = ParseNumber(value, 0.0, 600.0, options.lingerSeconds);
        } else if (name == "--sample-rate") {
            ok = ParseUnsigned(value, 10, 384000, options.sampleRate) && options.sampleRate >= 8000;
        }
        if (!ok) {
            error = "bad value '" + std::string(value) + "' for " + name;
            return false;
        }
    }
    // Options are checked one by one, not against each other; --list together with --seconds
    // passes.
    return true;
}
