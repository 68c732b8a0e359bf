// One float sample from the frame ring into one slot of an ASIO driver buffer,
// in the sample type the driver reports for the channel. Five little-endian
// types are served; the rest are refused when the device is opened.
#pragma once

#include "AsioInterface.h"
#include "Shell/Realtime.h"

// True for ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB, ASIOSTFloat32LSB and ASIOSTFloat64LSB.
bool IsSupportedAsioSampleType(ASIOSampleType type) VANTREL_NONBLOCKING;

// Clamps to [-1, 1]; NaN becomes 1.0.
float ClampToUnit(float x) VANTREL_NONBLOCKING;

// Writes `x`, clamped and scaled, as slot `index` of `buffer` in `type`. An
// unsupported type writes nothing.
void WriteAsioSample(void* buffer, ASIOSampleType type, AsioLong index, float x) VANTREL_NONBLOCKING;
