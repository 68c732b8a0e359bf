/*
 * Turns the command line into a RecorderOptions, and holds the help text. The parser walks the
 * arguments once, from left to right, and stops at the first bad one with a message for the caller
 * to print. Numeric values go through two strict helpers that write their result only when the
 * whole text is a number in range, so a rejected value leaves the default in place. Options parsed
 * before a failure stay set.
 */
#include "RecorderOptions.h"

#include <cerrno>
#include <cstdlib>

namespace {

bool ParseNumber(const char* text, double low, double high, double& value)
{
    char* end = nullptr;
    // strtod reports overflow through errno alone and never clears it, so a stale value would
    // reject good input.
    errno = 0;
    const double parsed = std::strtod(text, &end);
    // The range test is written as a negation so that "nan", which strtod accepts, fails it too:
    // each comparison with NaN is false.
    if (errno != 0 || end == text || *end != '\0' || !(parsed >= low && parsed <= high))
        return false;
    value = parsed;
    return true;
}

bool ParseCount(const char* text, unsigned long low, unsigned long high, unsigned& value)
{
    char* end = nullptr;
    errno = 0;
    // strtoul accepts a minus sign and negates the result in unsigned arithmetic, so a large
    // enough negative number could wrap round into the allowed range.
    if (*text == '-' || *text == '+')
        return false;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = unsigned(parsed);
    return true;
}

} // namespace

const char* RecorderUsage()
{
    return "Usage: vantrel-jack-recorder [options] OUTPUT.wav\n"
           "Stands where a sound card's playback ports would be on a running JACK server: a client\n"
           "with physical, terminal input ports playback_1 .. playback_N that records every frame it\n"
           "is given. Prints a line starting with \"ready:\" once its ports are active, records until\n"
           "SIGINT or SIGTERM, the server's end, or the room is full, then writes OUTPUT.wav\n"
           "(interleaved 32-bit float samples at the server's rate).\n"
           "\n"
           "  --name NAME      exact client name (default: vantrel-recorder)\n"
           "  --channels N     number of playback ports, 1 to 255 (default: 2)\n"
           "  --seconds S      room to record, 0.1 to 3600 (default: 60)\n"
           "  --hold-every N   hold up the graph once every N cycles while sound plays (default: never)\n"
           "  --hold-ms M      for M milliseconds, 1 to 1000 (default: 20)\n"
           "  --hold-seconds S only during the first S seconds of sound, after its first half second\n"
           "                   (default: 2)\n"
           "It prints how many late graphs it saw while sound played (the server's xrun notices\n"
           "and cycles it ran without this client, those within eight cycles of each other counted\n"
           "once): the dropouts a player should have reported.\n"
           "  --help           this text\n"
           "\n"
           "It never starts a server; JACK_DEFAULT_SERVER chooses which one it joins.\n";
}

bool ParseRecorderOptions(int argc, char** argv, RecorderOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            // Parsing goes on after this, so a bad argument later in the line still makes the call
            // fail.
            options.help = true;
            continue;
        }
        if (name.empty() || name[0] != '-') {
            if (!options.output.empty()) {
                error = "more than one output file";
                return false;
            }
            options.output = name;
            continue;
        }
        // Checked before a value is taken. The chain below treats whatever is left as --seconds,
        // so a new option needs both an entry here and a branch there.
        if (name != "--name" && name != "--channels" && name != "--seconds" && name != "--hold-every" &&
            name != "--hold-ms" && name != "--hold-seconds") {
            error = "unknown option '" + name + "'";
            return false;
        }
        if (i + 1 >= argc) {
            error = "option " + name + " needs a value";
            return false;
        }
        // The next argument is taken as it stands, even with a leading dash: "--name --help" names
        // the client "--help". The extra increment keeps the loop from reading it again as an
        // option.
        const char* value = argv[++i];
        bool ok = true;
        if (name == "--name") {
            options.clientName = value;
            ok = *value != '\0';
        } else if (name == "--channels") {
            ok = ParseCount(value, 1, 255, options.channels);
        } else if (name == "--hold-every") {
            ok = ParseCount(value, 1, 1000000, options.holdEvery);
        } else if (name == "--hold-ms") {
            ok = ParseCount(value, 1, 1000, options.holdMs);
        } else if (name == "--hold-seconds") {
            ok = ParseNumber(value, 0.1, 3600.0, options.holdSeconds);
        } else {
            ok = ParseNumber(value, 0.1, 3600.0, options.seconds);
        }
        if (!ok) {
            error = "bad value '" + std::string(value) + "' for " + name;
            return false;
        }
    }
    // Asking for help is the one case that needs no output file.
    if (options.output.empty() && !options.help) {
        error = "no output file";
        return false;
    }
    return true;
}
