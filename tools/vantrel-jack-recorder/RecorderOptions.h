// Command line of the JACK recorder.
#pragma once

#include <string>

struct RecorderOptions {
    std::string clientName = "vantrel-recorder";
    unsigned channels = 2;  // playback ports playback_1 .. playback_N
    double seconds = 60.0;  // room to record; recording stops when it is full
    std::string output;     // the WAV file
    bool help = false;
};

// Parses argv[1..]. Returns false with a message in `error` on a bad option.
bool ParseRecorderOptions(int argc, char** argv, RecorderOptions& options, std::string& error);

const char* RecorderUsage();
