// The factories and the registration record, which every library defines the
// same way (in the manner of the SDK's own factory macros): the sink's
// factory, the parameter object's, and the record that names them with the
// library's device-list callback. Used once, in the platform sink's source.
#pragma once

#include "../VantrelSinkParams.h"
#include "VantrelPluginIdentity.h"

#define VANTREL_SINK_REGISTRATION(SinkClass, DeviceListFunction)                                                   \
    AK::IAkPlugin* CreateVantrelSink(AK::IAkPluginMemAlloc* in_pAllocator)                                         \
    {                                                                                                              \
        return AK_PLUGIN_NEW(in_pAllocator, SinkClass());                                                          \
    }                                                                                                              \
    AK::IAkPluginParam* CreateVantrelSinkParams(AK::IAkPluginMemAlloc* in_pAllocator)                              \
    {                                                                                                              \
        return AK_PLUGIN_NEW(in_pAllocator, VantrelSinkParams());                                                  \
    }                                                                                                              \
    AK::PluginRegistration VantrelSinkRegistration(kVantrelPluginType, kVantrelCompanyId, kVantrelPluginId,        \
                                                   CreateVantrelSink, CreateVantrelSinkParams, DeviceListFunction, \
                                                   nullptr, nullptr);                                              \
    AK::PluginRegistration* VantrelSink_linkonceonly = &VantrelSinkRegistration
