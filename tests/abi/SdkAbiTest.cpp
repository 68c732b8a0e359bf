// The engine SDK headers this build uses have the SDK's binary interface.
#include <gtest/gtest.h>

#include "SdkAbiChecks.h"

namespace {

void Report(const char* fact, bool ok, const char* detail)
{
    if (!ok)
        ADD_FAILURE() << fact << ": " << detail;
}

TEST(EngineSdkAbi, SlotsRecordsAndEnumsAreTheSdks)
{
    EXPECT_EQ(vantrel_abi::RunSdkAbiChecks(Report), 0);
}

} // namespace
