/*
 * Turns the values of the driver's registry key into a DriverConfig. ReadDriverConfig starts from
 * the defaults, lets ReadNumber and ReadText overlay what the key holds, and closes the key before
 * it parses the two text settings. The first unusable value ends the read with its reason in
 * error, and config may then be partly filled. SampleWidth doubles as the test of which type
 * numbers exist.
 */
#include "DriverConfig.h"

#include <cwchar>

#include "DriverIdentity.h"

namespace {

constexpr AsioLong kMaxChannels = 512;

// Used for error texts: a character beyond ASCII becomes '?'.
std::string Narrow(const wchar_t* text)
{
    std::string narrow;
    for (; *text != 0; ++text)
        narrow.push_back(*text < 0x80 ? char(*text) : '?');
    return narrow;
}

// A REG_DWORD value within [low, high]; `value` keeps its default when absent.
bool ReadNumber(HKEY key, const wchar_t* name, AsioLong low, AsioLong high, AsioLong& value, std::string& error)
{
    DWORD number = 0;
    DWORD bytes = sizeof(number);
    // The flag makes a value of another type fail; that failure, like any other but a missing
    // value, gets the message below.
    const LSTATUS status = RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &number, &bytes);
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status != ERROR_SUCCESS) {
        error = Narrow(name) + " is not a REG_DWORD";
        return false;
    }
    // Compared unsigned, so 0xFFFFFFFF is out of range instead of passing as -1. The bounds must
    // not be negative.
    if (number < DWORD(low) || number > DWORD(high)) {
        error = Narrow(name) + " is out of range";
        return false;
    }
    value = AsioLong(number);
    return true;
}

// A REG_SZ value; `value` stays empty when absent.
bool ReadText(HKEY key, const wchar_t* name, std::wstring& value, std::string& error)
{
    DWORD bytes = 0;
    LSTATUS status = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status == ERROR_SUCCESS) {
        // One character more than the size reported keeps the text terminated; the resize below
        // then cuts the padding. For "init", 10 bytes give 6 characters, cut to 4.
        value.assign(bytes / sizeof(wchar_t) + 1, L'\0');
        status = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, &value[0], &bytes);
        value.resize(std::wcslen(value.c_str()));
    }
    if (status != ERROR_SUCCESS) {
        error = Narrow(name) + " is not a readable REG_SZ";
        return false;
    }
    return true;
}

bool KnownType(unsigned long type)
{
    // The limit comes before the cast, so a huge number, such as wcstoul returns on overflow,
    // cannot be cut down to a valid type.
    return type < 256 && SampleWidth(ASIOSampleType(type)) != 0;
}

// "19, 18,17": the types of output channels 0, 1, 2.
bool ParseTypes(const std::wstring& text, std::vector<ASIOSampleType>& types, std::string& error)
{
    const wchar_t* p = text.c_str();
    while (*p != 0) {
        wchar_t* end = nullptr;
        // wcstoul skips blanks before a number but not after it, hence the loop. No digits leave
        // end at p, so "19,,17" fails, while the comma in "19," may end the list.
        const unsigned long type = std::wcstoul(p, &end, 10);
        while (end != p && (*end == L' ' || *end == L'\t'))
            ++end;
        if (end == p || (*end != L',' && *end != 0) || !KnownType(type)) {
            error = "SampleTypes holds an entry that is no ASIO sample type";
            return false;
        }
        types.push_back(ASIOSampleType(type));
        p = *end == L',' ? end + 1 : end;
    }
    return true;
}

// "createBuffers": the call HangCall names; "" names none.
bool ParseHangCall(const std::wstring& text, HangCall& call, std::string& error)
{
    static const struct {
        const wchar_t* name;
        HangCall call;
    } kCalls[] = {{L"", HangCall::None},
                  {L"init", HangCall::Init},
                  {L"createBuffers", HangCall::CreateBuffers},
                  {L"start", HangCall::Start},
                  {L"stop", HangCall::Stop},
                  {L"disposeBuffers", HangCall::DisposeBuffers}};
    // The match is exact, case included: "Init" is an error.
    for (const auto& entry : kCalls)
        if (text == entry.name) {
            call = entry.call;
            return true;
        }
    error = "HangCall names no call that can hang";
    return false;
}

} // namespace

size_t SampleWidth(ASIOSampleType type)
{
    switch (type) {
    case ASIOSTInt16MSB:
    case ASIOSTInt16LSB:
        return 2;
    case ASIOSTInt24MSB:
    case ASIOSTInt24LSB:
        return 3;
    case ASIOSTInt32MSB:
    case ASIOSTFloat32MSB:
    // The types with a bit count at the end hold fewer significant bits in a full 32-bit
    // container, so they still take 4 bytes.
    case ASIOSTInt32MSB16:
    case ASIOSTInt32MSB18:
    case ASIOSTInt32MSB20:
    case ASIOSTInt32MSB24:
    case ASIOSTInt32LSB:
    case ASIOSTFloat32LSB:
    case ASIOSTInt32LSB16:
    case ASIOSTInt32LSB18:
    case ASIOSTInt32LSB20:
    case ASIOSTInt32LSB24:
        return 4;
    case ASIOSTFloat64MSB:
    case ASIOSTFloat64LSB:
        return 8;
    case ASIOSTDSDInt8LSB1:
    case ASIOSTDSDInt8MSB1:
    case ASIOSTDSDInt8NER8:
        return 1;
    default:
        return 0;
    }
}

bool ReadDriverConfig(DriverConfig& config, std::string& error)
{
    config = DriverConfig{};
    HKEY key = nullptr;
    // A key that cannot be opened, for whatever reason, counts as nothing configured, yet
    // outputTypes still needs its entry per channel.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKeyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        config.outputTypes.assign(size_t(config.outputs), config.defaultType);
        return true; // nothing configured
    }
    AsioLong type = config.defaultType;
    std::wstring types;
    std::wstring hangCall;
    // The chain stops at the first failure, so error keeps the reason of that value.
    bool ok = ReadNumber(key, L"Outputs", 1, kMaxChannels, config.outputs, error) &&
              ReadNumber(key, L"Inputs", 0, kMaxChannels, config.inputs, error) &&
              ReadNumber(key, L"BufferSize", 16, 8192, config.bufferSize, error) &&
              ReadNumber(key, L"SampleRate", 1000, 768000, config.sampleRate, error) &&
              ReadNumber(key, L"SampleType", 0, ASIOSTLastEntry, type, error) &&
              ReadText(key, L"SampleTypes", types, error) && ReadText(key, L"RecordFile", config.recordFile, error) &&
              ReadNumber(key, L"ResetRequestAfterSwitches", 0, 0x7FFFFFFF, config.resetRequestAfterSwitches, error) &&
              ReadNumber(key, L"ClockStopsAfterSwitches", 0, 0x7FFFFFFF, config.clockStopsAfterSwitches, error) &&
              ReadNumber(key, L"SkipEverySwitches", 0, 0x7FFFFFFF, config.skipEverySwitches, error) &&
              ReadNumber(key, L"ClockPausesAfterSwitches", 0, 0x7FFFFFFF, config.clockPausesAfterSwitches, error) &&
              ReadNumber(key, L"ClockPauseMs", 0, 60000, config.clockPauseMs, error) &&
              ReadNumber(key, L"StopReturnsAtOnce", 0, 1, config.stopReturnsAtOnce, error) &&
              ReadText(key, L"HangCall", hangCall, error) && ReadNumber(key, L"HangMs", 0, 600000, config.hangMs, error);
    RegCloseKey(key);
    if (!ok || !ParseHangCall(hangCall, config.hangCall, error))
        return false;
    // The range check alone lets through numbers that lie between the defined types.
    if (!KnownType(static_cast<unsigned long>(type))) {
        error = "SampleType is no ASIO sample type";
        return false;
    }
    config.defaultType = type;
    std::vector<ASIOSampleType> named;
    if (!ParseTypes(types, named, error))
        return false;
    if (named.size() > size_t(config.outputs)) {
        error = "SampleTypes names more channels than Outputs";
        return false;
    }
    // Every channel gets the default first: with Outputs 4, SampleType 19 and SampleTypes "18,17"
    // the result is 18, 17, 19, 19.
    config.outputTypes.assign(size_t(config.outputs), config.defaultType);
    for (size_t c = 0; c < named.size(); ++c)
        config.outputTypes[c] = named[c];
    return true;
}
