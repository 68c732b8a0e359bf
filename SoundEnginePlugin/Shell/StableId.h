// The stable device identifier every catalogue lists: 32-bit FNV-1a over
// bytes that name the device for good. 0 and 0xFFFFFFFF mean, to every sink,
// that no device was chosen; each catalogue says which of them it remaps.
#pragma once

#include <AK/SoundEngine/Common/AkTypes.h>

class Fnv1a {
public:
    void Add(unsigned char octet)
    {
        m_hash ^= octet;
        m_hash *= 0x01000193u;
    }
    void Add(const char* text)
    {
        for (const char* p = text ? text : ""; *p != '\0'; ++p)
            Add(static_cast<unsigned char>(*p));
    }
    AkUInt32 Value() const { return m_hash; }

private:
    AkUInt32 m_hash = 0x811C9DC5u;
};

// True for the two identifiers that mean "no device chosen".
constexpr bool IsNoDeviceId(AkUInt32 id)
{
    return id == 0 || id == 0xFFFFFFFFu;
}

// A hash as a listed identifier: never one that means "no device chosen".
constexpr AkUInt32 ListedId(AkUInt32 hash)
{
    return IsNoDeviceId(hash) ? 1u : hash;
}
