/* The interface and class identifiers that MSVC finds in uuid.lib and
   ksuser.lib. mingw-w64's own libuuid.a and libksuser.a hold them as plain
   data, which lld-link (outside MinGW mode) reports as duplicates of the
   selectany copies that initguid.h puts into the objects that use them.
   Compiled as C, where DEFINE_GUID under INITGUID makes selectany copies too. */
#define INITGUID
#include <windows.h>
#include <objbase.h>
#include <unknwn.h>
#include <objidl.h>
#include <oaidl.h>
#include <propidl.h>
#include <mmdeviceapi.h>
#include <audioclient.h>

/* The float sub-format of WAVEFORMATEXTENSIBLE (ksuser.lib). */
const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
