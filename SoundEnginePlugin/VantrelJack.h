// The one place the Linux sources get JACK's names from: libjack's own
// headers, which serve a JACK server and PipeWire's JACK interface alike.
#pragma once

#include <jack/jack.h>
