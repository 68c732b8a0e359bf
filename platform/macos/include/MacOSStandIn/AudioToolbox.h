// macOS stand-in: the AudioUnit component, property and render-callback
// interface (AudioComponent.h, AUComponent.h, AudioUnitProperties.h) and the
// AUGraph calls of AudioToolbox (AUGraph.h) that the plug-in uses.
#pragma once

#include "CoreAudio.h"

// AudioComponent.h
struct AudioComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
};

// The struct behind this pointer is opaque here, so client code can only hold the handle and pass
// it back. AudioUnit below is the same type, so the compiler accepts either name.
typedef struct OpaqueAudioComponentInstance* AudioComponentInstance;

// AUComponent.h
typedef AudioComponentInstance AudioUnit;
typedef UInt32 AudioUnitPropertyID;
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitRenderActionFlags;

// A four-character code packs its letters into 32 bits, first letter highest: 'auou' is
// 0x61756F75.
enum : OSType {
    kAudioUnitType_Output = 'auou',
    kAudioUnitSubType_HALOutput = 'ahal',
    kAudioUnitManufacturer_Apple = 'appl',
};

enum : OSStatus {
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_CannotDoInCurrentContext = -10863,
    kAudioUnitErr_InvalidPropertyValue = -10851,
};

// ioData can be null, or hold a buffer whose mData is null, in the shapes the fake world can
// render, so test both before writing. inNumberFrames counts frames, not samples or bytes.
typedef OSStatus (*AURenderCallback)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                     AudioBufferList* ioData);

struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    // Handed back untouched as inRefCon. What it points at must outlive the last render cycle, not
    // just the call that registers it.
    void* inputProcRefCon;
};

// AudioUnitProperties.h
enum : AudioUnitScope {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
};

// Each property fixes the type behind inData: an AudioStreamBasicDescription for the format, an
// AURenderCallbackStruct for the callback, an AudioObjectID for the device.
enum : AudioUnitPropertyID {
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioOutputUnitProperty_CurrentDevice = 2000,
};

// AUGraph.h
typedef struct OpaqueAUGraph* AUGraph;
typedef SInt32 AUNode;

enum : OSStatus {
    kAUGraphErr_NodeNotFound = -10860,
    kAUGraphErr_InvalidConnection = -10861,
    kAUGraphErr_OutputNodeErr = -10862,
    // Same number as kAudioUnitErr_CannotDoInCurrentContext, so the status alone does not tell
    // which of the two was meant.
    kAUGraphErr_CannotDoInCurrentContext = -10863,
    kAUGraphErr_InvalidAudioUnit = -10864,
};

extern "C" {
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize);
OSStatus AudioUnitUninitialize(AudioUnit inUnit);

OSStatus NewAUGraph(AUGraph* outGraph);
OSStatus DisposeAUGraph(AUGraph inGraph);
OSStatus AUGraphAddNode(AUGraph inGraph, const AudioComponentDescription* inDescription, AUNode* outNode);
OSStatus AUGraphOpen(AUGraph inGraph);
OSStatus AUGraphClose(AUGraph inGraph);
// The unit exists only once the graph is open, so ask for it after AUGraphOpen and set its
// properties before AUGraphInitialize.
OSStatus AUGraphNodeInfo(AUGraph inGraph, AUNode inNode, AudioComponentDescription* outDescription,
                         AudioUnit* outAudioUnit);
OSStatus AUGraphSetNodeInputCallback(AUGraph inGraph, AUNode inDestNode, UInt32 inDestInputNumber,
                                     const AURenderCallbackStruct* inInputCallback);
OSStatus AUGraphInitialize(AUGraph inGraph);
OSStatus AUGraphStart(AUGraph inGraph);
// A success does not prove that rendering is over: with CycleAfterStop on, one more callback may
// still be running or yet to come when this returns.
OSStatus AUGraphStop(AUGraph inGraph);
}
