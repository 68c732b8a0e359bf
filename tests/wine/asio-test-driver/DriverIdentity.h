// Who the test driver is: its class identifier, its names and the registry
// key under which the ASIO catalogue finds it and from which it reads its
// configuration.
#pragma once

#include <windows.h>

constexpr CLSID kVantrelTestAsioClsid = {0x6B1E2C3D, 0x4A5F, 0x4E70, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};

constexpr const char* kDriverName = "Vantrel Test ASIO";
constexpr const wchar_t* kDriverDescription = L"Vantrel Test ASIO";
constexpr const wchar_t* kDriverKeyPath = L"SOFTWARE\\ASIO\\Vantrel Test ASIO";
constexpr long kDriverVersion = 1;
