// Command line of the JACK recorder.
#pragma once

#include <string>

struct RecorderOptions {
    std::string clientName = "vantrel-recorder";
    unsigned channels = 2;  // playback ports playback_1 .. playback_N
    double seconds = 60.0;  // room to record; recording stops when it is full
    std::string output;     // the WAV file
    // Holding up the graph, as a client doing too much would: once every
    // holdEvery cycles (0: never) the process callback takes holdMs, during
    // the first holdSeconds after the sound began (and not in its first
    // half second).
    unsigned holdEvery = 0;
    unsigned holdMs = 20;
    double holdSeconds = 2.0;
    bool help = false;
};

// Parses argv[1..]. Returns false with a message in `error` on a bad option.
bool ParseRecorderOptions(int argc, char** argv, RecorderOptions& options, std::string& error);

const char* RecorderUsage();
