// The test programs' entry point on Windows. The libraries leave COM to
// their host, and the hosts they serve initialise it on their main thread
// (single-threaded apartment, as OleInitialize does) before calling in;
// the tests run on a thread set up the same way.
#include <gtest/gtest.h>

#define PLATFORM_WITH_SHELL
#include "platform/win32/windows_api.h"

int main(int argc, char** argv) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (SUCCEEDED(init)) CoUninitialize();
    return result;
}
