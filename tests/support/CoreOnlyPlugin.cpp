// A plug-in library holding the core-only sink: the registration record and the
// factories as each platform library defines them.
#include <AK/SoundEngine/Common/IAkPlugin.h>

#include "../../SoundEnginePlugin/Shell/VantrelPluginIdentity.h"
#include "../../SoundEnginePlugin/VantrelSinkParams.h"
#include "CoreOnlySink.h"

namespace {

AKRESULT GetCoreOnlyDeviceList(AkUInt32& io_maxNumDevices, AkDeviceDescription*)
{
    io_maxNumDevices = 0;
    return AK_Success;
}

} // namespace

AK::IAkPlugin* CreateVantrelSink(AK::IAkPluginMemAlloc* in_pAllocator)
{
    return AK_PLUGIN_NEW(in_pAllocator, CoreOnlySink());
}

AK::IAkPluginParam* CreateVantrelSinkParams(AK::IAkPluginMemAlloc* in_pAllocator)
{
    return AK_PLUGIN_NEW(in_pAllocator, VantrelSinkParams());
}

AK::PluginRegistration VantrelSinkRegistration(kVantrelPluginType, kVantrelCompanyId, kVantrelPluginId,
                                               CreateVantrelSink, CreateVantrelSinkParams, GetCoreOnlyDeviceList,
                                               nullptr, nullptr);
AK::PluginRegistration* VantrelSink_linkonceonly = &VantrelSinkRegistration;
