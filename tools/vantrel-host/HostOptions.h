// Command line of the host program.
#pragma once

#include <cstdint>
#include <string>

#include "HostPlatform.h"

struct HostOptions {
    std::string library; // empty: the platform's default (host::DefaultLibrary)
    bool pipewire = false; // Linux: the plug-in's libjack is PipeWire's
    bool listOnly = false;
    bool hasDevice = false;
    uint32_t deviceId = 0; // 0: the default device
    double seconds = 3.0;
    double frequency = 440.0; // channel c plays frequency × (1 + c / 4)
    double level = 0.25;      // peak amplitude, 0 to 1
    bool autoDetect = true;
    uint32_t bufferFrames = 512;
    uint32_t sampleRate = 48000;
    std::string recordSent;  // file for every buffer handed to Consume; empty for none
    bool secondSink = false; // also try a second sink on the same device while the first plays
    host::EngineApartment engineCom = host::EngineApartment::None; // the engine thread's COM, Init to Term
    double lingerSeconds = 0.0; // how long the process stays after Term
    bool help = false;
};

// Parses argv[1..]. Returns false with a message in `error` on a bad option.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, std::string& error);

const char* HostUsage();
