// The stand-in's Windows functions, served from the fake world.
#include "../testing/FakeWindowsWorld.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <set>

// Identifiers, with Windows' values.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID CLSID_MMDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const IID IID_IMMDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const IID IID_IAudioClient = {0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
const IID IID_IAudioRenderClient = {0xF294ACFC, 0x3146, 0x4483, {0xA7, 0xBF, 0xAD, 0xDC, 0xA7, 0xC2, 0x60, 0xE2}};
const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010,
                                              {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const PROPERTYKEY PKEY_Device_FriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

namespace fakewin {

namespace {

// Registry paths are compared without regard to case, as Windows does.
std::wstring Lower(std::wstring text)
{
    // Taking the text by value lets it be lowered in place, so callers can pass literals, parts of
    // paths or null-guarded names alike.
    for (wchar_t& c : text)
        c = wchar_t(std::towlower(wint_t(c)));
    return text;
}

// The bytes are kept exactly as given, with no check that they suit the type, so a string can be
// stored without its terminator.
struct RegValue {
    DWORD type;
    std::vector<BYTE> data;
};

// Map lookups use lower-case text. The key's own name keeps its spelling because enumeration has
// to hand back the name as it was created.
struct RegKey {
    std::wstring name; // as created, for enumeration
    std::map<std::wstring, RegValue> values; // by lower-case name
};

// A key handle given out by RegOpenKeyExW.
struct OpenKey {
    std::wstring path; // lower-case full path
};

// One scripted failure for one function name. The index counts that function's calls since the
// last reset, starting at 0. Without andAfter the rule fires on that call alone; with it, on that
// call and each later one.
struct FailRule {
    unsigned from; // absolute call index
    bool andAfter;
    long code;
};

// COM initialization state of one thread. The mta flag means something only while depth is above
// 0, because CoUninitialize lowers depth and leaves the flag as it was.
struct Apartment {
    int depth = 0;
    bool mta = false;
    unsigned initCalls = 0; // CoInitializeEx calls made on the thread, answered or not
};
// Thread-local because COM is initialized per thread. World::Reset does not clear it, so the depth
// a thread has built up carries across a reset.
thread_local Apartment t_apartment;

// Turns a predefined root into the first part of a stored path. The empty result doubles as the
// answer "not a predefined root", which Find relies on to treat the handle as an opened key
// instead.
std::wstring RootPrefix(HKEY root)
{
    if (root == HKEY_LOCAL_MACHINE)
        return L"hklm";
    if (root == HKEY_CLASSES_ROOT)
        return L"hkcr";
    return L"";
}

} // namespace

// State behind World. The methods here take no lock themselves: callers hold the world's lock
// around them, and it is not recursive.
struct World::Impl {
    std::map<std::wstring, RegKey> keys; // by lower-case full path
    // Owns each OpenKey handed out as an HKEY. Membership is what makes a handle valid, so an
    // unknown handle is rejected by its address without being dereferenced.
    std::set<OpenKey*> handles;
    struct ComClass {
        CLSID clsid;
        ClassFactory create;
        std::wstring threadingModel;
    };
    std::vector<ComClass> classes;
    std::vector<Endpoint> endpoints;
    // Stays -1, which is no valid index, until SetDefaultEndpoint is called.
    int defaultEndpoint = -1;
    std::map<std::string, unsigned> calls;
    std::map<std::string, std::vector<FailRule>> failures;
    // Blocks from CoTaskMemAlloc that have not been freed yet. Reset frees whatever is left here.
    std::set<void*> taskMem;

    // Creates the key and each missing parent, so enumeration works at every level. With prefix
    // hklm, the path Software\ASIO\Foo yields hklm\software, hklm\software\asio and
    // hklm\software\asio\foo.
    void AddKeyPath(const std::wstring& prefix, const std::wstring& path)
    {
        std::wstring full = prefix;
        size_t start = 0;
        while (start <= path.size()) {
            // On the last part find returns npos, which min cuts to the path's length. The next
            // start is then one past that length and ends the loop.
            const size_t end = std::min(path.find(L'\\', start), path.size());
            const std::wstring part = path.substr(start, end - start);
            full += L"\\" + Lower(part);
            RegKey& key = keys[full];
            // The first spelling wins: naming an existing key again in another case leaves its
            // enumeration name alone.
            if (key.name.empty())
                key.name = part;
            start = end + 1;
        }
    }

    // The key a handle (predefined root or open key) and a sub path name, or null.
    RegKey* Find(HKEY base, LPCWSTR sub, std::wstring* fullOut = nullptr)
    {
        // A base is either a predefined root, recognised by its non-empty prefix, or a pointer
        // that must be in handles. An unknown handle returns before fullOut is written, so a
        // caller's empty string stays empty and tells a bad handle from a missing key.
        std::wstring full = RootPrefix(base);
        if (full.empty()) {
            auto* open = reinterpret_cast<OpenKey*>(base);
            if (handles.count(open) == 0)
                return nullptr;
            full = open->path;
        }
        if (sub != nullptr && *sub != 0)
            full += L"\\" + Lower(sub);
        if (fullOut)
            *fullOut = full;
        // True only for a predefined root with no sub path. Roots exist even when nothing was
        // created under them, so the entry is made on demand.
        if (RootPrefix(base) == full)
            return &keys[full];
        const auto found = keys.find(full);
        return found == keys.end() ? nullptr : &found->second;
    }

    // Lists direct children only. Under hklm\software\asio, the path hklm\software\asio\foo
    // matches, but hklm\software\asio\foo\bar does not, as it has a further backslash after the
    // prefix. The map is sorted, so the order stays the same between calls while no keys are
    // added.
    std::vector<std::wstring> Children(const std::wstring& full)
    {
        std::vector<std::wstring> names;
        const std::wstring prefix = full + L"\\";
        for (const auto& [path, key] : keys)
            if (path.compare(0, prefix.size(), prefix) == 0 && path.find(L'\\', prefix.size()) == std::wstring::npos)
                names.push_back(key.name);
        return names;
    }
};

ULONG FakeComObject::AddRefImpl()
{
    return ULONG(++m_refs);
}

// Remembers whether COM was initialized on the creating thread. Objects made without it are left
// out of the late-release count in ReleaseImpl.
FakeComObject::FakeComObject() : m_madeInApartment(t_apartment.depth > 0) {}

// Counts down but never deletes, since the world owns the object through m_objects until Reset. A
// release too many therefore touches live memory and can be counted.
ULONG FakeComObject::ReleaseImpl()
{
    const long refs = --m_refs;
    if (refs < 0)
        World::Get().m_badReleases++;
    // A last release on a thread with no COM initialization left is counted. The depth checked is
    // that of the releasing thread, which may differ from the creating one.
    if (refs == 0 && m_madeInApartment && t_apartment.depth == 0)
        World::Get().m_releasesAfterApartment++;
    return ULONG(std::max(refs, 0L));
}

World& World::Get()
{
    static World world;
    return world;
}

// Impl has to exist before Reset runs, because Reset walks its handles and memory blocks before
// replacing it.
World::World() : m_impl(new Impl)
{
    Reset();
}

void RegisterMMDeviceEnumerator(World& world);
void ResetThreadingAccounting();
void JoinClosedThreads();

void World::Reset()
{
    // Threads whose handles were closed may still be using fake objects.
    JoinClosedThreads();
    // The objects are moved out under the lock and destroyed after it is released. Destroying them
    // inside would deadlock if a destructor waits for a thread that needs the same lock.
    std::vector<std::unique_ptr<FakeComObject>> objects;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        objects.swap(m_objects);
        m_streams.clear();
        for (OpenKey* open : m_impl->handles)
            delete open;
        for (void* block : m_impl->taskMem)
            std::free(block);
        // A fresh Impl also drops the registry, registered classes, endpoints, call counts and
        // failure rules.
        m_impl.reset(new Impl);
    }
    objects.clear(); // outside the lock: a fake driver may join its threads
    // The counters are cleared after the objects are gone, so anything counted during their
    // destruction does not leak into the next run.
    m_badReleases = 0;
    m_outstandingComInits = 0;
    m_badUninits = 0;
    m_releasesAfterApartment = 0;
    m_badTaskMemFrees = 0;
    m_openKeys = 0;
    ResetThreadingAccounting();
    m_foreground = nullptr;
    // The class list was emptied above, so the enumerator is registered again. The world is passed
    // in because Reset also runs inside the constructor, when Get() cannot yet return its static.
    RegisterMMDeviceEnumerator(*this);
}

void World::CreateKey(HKEY root, const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_impl->AddKeyPath(RootPrefix(root), path);
}

void World::SetValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
                     const std::vector<BYTE>& data)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_impl->AddKeyPath(RootPrefix(root), path);
    // AddKeyPath has already created this entry with its name, so the lookup finds it. Setting the
    // same value name again, in any case, replaces the old type and data.
    m_impl->keys[RootPrefix(root) + L"\\" + Lower(path)].values[Lower(name)] = RegValue{type, data};
}

// Stores the text with its terminator, so "abc" takes four characters' worth of bytes. The lock is
// left to SetValue, as taking it here too would deadlock.
void World::SetString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text,
                      DWORD type)
{
    std::vector<BYTE> data((text.size() + 1) * sizeof(WCHAR));
    std::memcpy(data.data(), text.c_str(), data.size());
    SetValue(root, path, name, type, data);
}

void World::SetDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value)
{
    std::vector<BYTE> data(sizeof(DWORD));
    std::memcpy(data.data(), &value, sizeof(DWORD));
    SetValue(root, path, name, REG_DWORD, data);
}

void World::RegisterClass(const CLSID& clsid, ClassFactory create, const std::wstring& threadingModel)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_impl->classes.push_back(Impl::ComClass{clsid, std::move(create), threadingModel});
}

void World::AddEndpoint(const Endpoint& endpoint)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_impl->endpoints.push_back(endpoint);
}

void World::SetDefaultEndpoint(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_impl->defaultEndpoint = index;
}

// Returns a copy, so the caller can walk it without the lock. The shared pointers keep each stream
// alive even if the world is reset meanwhile.
std::vector<std::shared_ptr<AudioStream>> World::Streams() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_streams;
}

void World::AddStream(const std::shared_ptr<AudioStream>& stream)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_streams.push_back(stream);
}

std::vector<Endpoint> World::Endpoints() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_impl->endpoints;
}

int World::DefaultEndpoint() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_impl->defaultEndpoint;
}

// Here nth counts from the next call, starting at 0. After three calls so far, nth 0 gives index
// 3, the fourth call overall, and nth 1 gives the fifth.
void World::FailCall(const std::string& call, long code, unsigned nth)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_impl->failures[call].push_back(FailRule{m_impl->calls[call] + nth, false, code});
}

void World::FailCallsFrom(const std::string& call, long code, unsigned nth)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_impl->failures[call].push_back(FailRule{m_impl->calls[call] + nth, true, code});
}

// Counts the call and returns the code it should fail with, or nothing. Rules are tried in the
// order they were added and the first match wins. It takes the world's lock, so the functions
// below call it before locking.
std::optional<long> World::Inject(const std::string& call)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const unsigned index = m_impl->calls[call]++;
    const auto rules = m_impl->failures.find(call);
    if (rules != m_impl->failures.end())
        for (const FailRule& rule : rules->second)
            if (index == rule.from || (rule.andAfter && index > rule.from))
                return rule.code;
    return std::nullopt;
}

unsigned World::Calls(const std::string& call) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_impl->calls.find(call);
    return found == m_impl->calls.end() ? 0 : found->second;
}

// Sums the references still held on objects the world owns. Counts driven below zero add 0, so an
// over-released object cannot hide a leak in another.
long World::LiveComReferences() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    long refs = 0;
    for (const auto& object : m_objects)
        refs += std::max(object->Refs(), 0L);
    return refs;
}

size_t World::LiveCoTaskMemBlocks() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_impl->taskMem.size();
}

int World::ThreadComDepth()
{
    return t_apartment.depth;
}

unsigned World::ThreadComInitCalls()
{
    return t_apartment.initCalls;
}

// The depth check is needed because the flag keeps its last value after the final CoUninitialize.
bool World::ThreadInMta()
{
    return t_apartment.depth > 0 && t_apartment.mta;
}

// Gives the registry form with braces and upper-case digits: 32 digits, 4 dashes and 2 braces make
// 38 characters, which fits the buffer with room for the terminator.
std::wstring GuidText(const GUID& guid)
{
    wchar_t text[64];
    std::swprintf(text, 64, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(guid.Data1),
                  unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

} // namespace fakewin

using fakewin::World;

namespace {

World& W()
{
    return World::Get();
}

std::optional<long> Inject(const char* call)
{
    return W().Inject(call);
}

} // namespace

// The registry.

extern "C" LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult)
{
    fakewin::PlatformCall platformCall;
    if (auto code = Inject("RegOpenKeyExW"))
        return LSTATUS(*code);
    std::lock_guard<std::mutex> lock(W().lock());
    std::wstring full;
    // Find fills the full path only once the handle has been accepted, so an empty path means a
    // bad handle and a filled one means the key is missing.
    if (W().impl().Find(hKey, lpSubKey, &full) == nullptr)
        return full.empty() ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND;
    // The handle is the address of this object. It stays valid until RegCloseKey or Reset deletes
    // it, and m_openKeys shows how many are still open.
    auto* open = new fakewin::OpenKey{full};
    W().impl().handles.insert(open);
    W().m_openKeys++;
    *phkResult = reinterpret_cast<HKEY>(open);
    return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR,
                                        LPDWORD, PFILETIME)
{
    fakewin::PlatformCall platformCall;
    if (auto code = Inject("RegEnumKeyExW"))
        return LSTATUS(*code);
    std::lock_guard<std::mutex> lock(W().lock());
    std::wstring full;
    if (W().impl().Find(hKey, nullptr, &full) == nullptr)
        return ERROR_INVALID_HANDLE;
    // The list is rebuilt on each call, so an index is stable only while no keys are added during
    // the enumeration.
    const std::vector<std::wstring> children = W().impl().Children(full);
    if (dwIndex >= children.size())
        return ERROR_NO_MORE_ITEMS;
    const std::wstring& name = children[dwIndex];
    // On entry the size is the buffer's capacity including the terminator; on success it becomes
    // the length without it. The name Foo needs 4 and reports 3. Too small a buffer leaves both
    // outputs untouched.
    if (name.size() + 1 > *lpcchName)
        return ERROR_MORE_DATA;
    std::wmemcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = DWORD(name.size());
    return ERROR_SUCCESS;
}

namespace {

// Copies a value's data as RegQueryValueExW and RegGetValueW do.
LSTATUS CopyValue(const std::vector<BYTE>& data, void* out, LPDWORD size)
{
    // A null buffer is a size query: it succeeds and reports the bytes needed, so callers can ask
    // first and allocate afterwards.
    if (out == nullptr) {
        if (size != nullptr)
            *size = DWORD(data.size());
        return ERROR_SUCCESS;
    }
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    // The needed size is reported and nothing is copied, so the caller can retry with a larger
    // buffer.
    if (*size < data.size()) {
        *size = DWORD(data.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, data.data(), data.size());
    *size = DWORD(data.size());
    return ERROR_SUCCESS;
}

} // namespace

extern "C" LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                                       PVOID pvData, LPDWORD pcbData)
{
    fakewin::PlatformCall platformCall;
    if (auto code = Inject("RegGetValueW"))
        return LSTATUS(*code);
    std::lock_guard<std::mutex> lock(W().lock());
    fakewin::RegKey* key = W().impl().Find(hkey, lpSubKey);
    if (key == nullptr)
        return ERROR_FILE_NOT_FOUND;
    // A null name stands for the key's default value, stored under the empty name.
    const auto found = key->values.find(fakewin::Lower(lpValue ? lpValue : L""));
    if (found == key->values.end())
        return ERROR_FILE_NOT_FOUND;
    const fakewin::RegValue& value = found->second;
    if ((dwFlags & RRF_RT_REG_SZ) != 0 && value.type != REG_SZ)
        return ERROR_UNSUPPORTED_TYPE;
    if (pdwType != nullptr)
        *pdwType = value.type;
    // Works on a copy, so a terminator added for the caller never alters the stored value. The
    // added bytes also count in the size that CopyValue reports.
    std::vector<BYTE> data = value.data;
    // String data comes back terminated even when stored without a terminator.
    if (value.type == REG_SZ) {
        const WCHAR zero = 0;
        if (data.size() < sizeof(WCHAR) || std::memcmp(data.data() + data.size() - sizeof(WCHAR), &zero, sizeof(WCHAR)))
            data.insert(data.end(), sizeof(WCHAR), 0);
    }
    return CopyValue(data, pvData, pcbData);
}

extern "C" LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                           LPDWORD lpcbData)
{
    fakewin::PlatformCall platformCall;
    if (auto code = Inject("RegQueryValueExW"))
        return LSTATUS(*code);
    std::lock_guard<std::mutex> lock(W().lock());
    fakewin::RegKey* key = W().impl().Find(hKey, nullptr);
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    const auto found = key->values.find(fakewin::Lower(lpValueName ? lpValueName : L""));
    if (found == key->values.end())
        return ERROR_FILE_NOT_FOUND;
    if (lpType != nullptr)
        *lpType = found->second.type;
    // Hands back the raw bytes. Unlike RegGetValueW it adds no terminator, so a string stored
    // without one arrives without one.
    return CopyValue(found->second.data, lpData, lpcbData);
}

extern "C" LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    fakewin::PlatformCall platformCall;
    // An injected failure returns before the handle is touched, so the key stays open and stays
    // counted in m_openKeys.
    if (auto code = Inject("RegCloseKey"))
        return LSTATUS(*code);
    std::lock_guard<std::mutex> lock(W().lock());
    auto* open = reinterpret_cast<fakewin::OpenKey*>(hKey);
    // Erasing first proves the handle is a live one before it is deleted. A second close finds
    // nothing to erase and gets the error instead of a double delete.
    if (W().impl().handles.erase(open) == 0)
        return ERROR_INVALID_HANDLE;
    delete open;
    W().m_openKeys--;
    return ERROR_SUCCESS;
}

// COM.

extern "C" HRESULT WINAPI CoInitializeEx(LPVOID, DWORD dwCoInit)
{
    fakewin::PlatformCall platformCall;
    // Counted before the injection check so that failed attempts are included too.
    fakewin::t_apartment.initCalls++;
    if (auto code = Inject("CoInitializeEx"))
        return HRESULT(*code);
    fakewin::Apartment& apartment = fakewin::t_apartment;
    // COINIT_MULTITHREADED is zero, so the multithreaded apartment is recognised by the
    // apartment-threaded bit being absent.
    const bool mta = (dwCoInit & COINIT_APARTMENTTHREADED) == 0;
    // A thread cannot switch apartment type while initialized. This failure leaves the depth
    // alone, so the caller owes no CoUninitialize for it. S_FALSE below is a success and does owe
    // one.
    if (apartment.depth > 0 && apartment.mta != mta)
        return RPC_E_CHANGED_MODE;
    const HRESULT result = apartment.depth == 0 ? S_OK : S_FALSE;
    apartment.mta = mta;
    apartment.depth++;
    W().m_outstandingComInits++;
    return result;
}

extern "C" void WINAPI CoUninitialize()
{
    fakewin::PlatformCall platformCall;
    // The function returns nothing, so an injected code cannot be reported and the uninitialize
    // goes ahead. The call is still counted.
    Inject("CoUninitialize");
    fakewin::Apartment& apartment = fakewin::t_apartment;
    // An unmatched call is recorded and otherwise ignored, which keeps the depth from going
    // negative.
    if (apartment.depth == 0) {
        W().m_badUninits++;
        return;
    }
    apartment.depth--;
    W().m_outstandingComInits--;
}

extern "C" HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN, DWORD, REFIID riid, LPVOID* ppv)
{
    fakewin::PlatformCall platformCall;
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (auto code = Inject("CoCreateInstance"))
        return HRESULT(*code);
    if (fakewin::t_apartment.depth == 0)
        return CO_E_NOTINITIALIZED;
    // The factory is copied out so that it runs after the lock is released. A factory that calls a
    // locking World method would otherwise deadlock.
    World::ClassFactory create;
    std::wstring model;
    {
        std::lock_guard<std::mutex> lock(W().lock());
        for (const auto& entry : W().impl().classes)
            if (IsEqualGUID(entry.clsid, rclsid)) {
                // The search goes on after a match, so the last registration of a class wins and a
                // test can replace an earlier one.
                create = entry.create;
                model = entry.threadingModel;
            }
    }
    if (!create)
        return REGDB_E_CLASSNOTREG;
    // An apartment-threaded object reached from the MTA needs a proxy for the
    // interface; a custom interface such as IASIO has none.
    if (fakewin::t_apartment.mta && (model == L"Apartment" || model.empty()))
        return E_NOINTERFACE;
    return create(riid, ppv);
}

extern "C" LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb)
{
    fakewin::PlatformCall platformCall;
    if (Inject("CoTaskMemAlloc"))
        return nullptr;
    // A request for zero bytes still allocates one, so null always means failure.
    void* block = std::malloc(cb == 0 ? 1 : cb);
    if (block != nullptr) {
        std::lock_guard<std::mutex> lock(W().lock());
        W().impl().taskMem.insert(block);
    }
    return block;
}

extern "C" void WINAPI CoTaskMemFree(LPVOID pv)
{
    fakewin::PlatformCall platformCall;
    if (pv == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(W().lock());
        // The block is forgotten before it is freed. In the other order, another thread could be
        // given the same address and have its new record erased. A pointer not in the set is
        // counted and never passed to free.
        if (W().impl().taskMem.erase(pv) == 0) {
            W().m_badTaskMemFrees++;
            return;
        }
    }
    std::free(pv);
}

extern "C" HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    fakewin::PlatformCall platformCall;
    if (auto code = Inject("CLSIDFromString"))
        return HRESULT(*code);
    // The text must be exactly 38 characters, with the braces at positions 0 and 37. Later steps
    // index it without further length checks.
    if (lpsz == nullptr || std::wcslen(lpsz) != 38 || lpsz[0] != L'{' || lpsz[37] != L'}')
        return CO_E_CLASSSTRING;
    // Hex digits at every place but the braces and the four dashes.
    unsigned digits[32];
    size_t n = 0;
    for (size_t i = 1; i < 37; ++i) {
        const wchar_t c = lpsz[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != L'-')
                return CO_E_CLASSSTRING;
            continue;
        }
        if (!std::iswxdigit(wint_t(c)))
            return CO_E_CLASSSTRING;
        // The 36 inner places less 4 dashes fill the 32 digits exactly. The digits 0 to 9 sort
        // before the letters, so one comparison splits the two cases: L'7' gives 7 and L'c' gives
        // 2 + 10 = 12.
        digits[n++] = unsigned(c <= L'9' ? c - L'0' : (std::towlower(wint_t(c)) - L'a' + 10));
    }
    // Reads a run of digits with the most significant first, so 1 and C give 1 * 16 + 12 = 28.
    auto hex = [&](size_t from, size_t count) {
        unsigned long value = 0;
        for (size_t i = from; i < from + count; ++i)
            value = value * 16 + digits[i];
        return value;
    };
    // The result is written only after the whole text has passed, so malformed input leaves the
    // caller's CLSID unchanged.
    pclsid->Data1 = DWORD(hex(0, 8));
    pclsid->Data2 = WORD(hex(8, 4));
    pclsid->Data3 = WORD(hex(12, 4));
    for (size_t i = 0; i < 8; ++i)
        pclsid->Data4[i] = BYTE(hex(16 + 2 * i, 2));
    return S_OK;
}

extern "C" int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    fakewin::PlatformCall platformCall;
    if (Inject("StringFromGUID2"))
        return 0;
    const std::wstring text = fakewin::GuidText(rguid);
    // The buffer must hold 38 characters and the terminator. A capacity of 38 returns 0 and writes
    // nothing, while 39 or more succeeds and returns 39.
    if (cchMax < int(text.size() + 1))
        return 0;
    std::wmemcpy(lpsz, text.c_str(), text.size() + 1);
    return int(text.size() + 1);
}

extern "C" HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar)
{
    fakewin::PlatformCall platformCall;
    if (pvar == nullptr)
        return S_OK;
    // Only a wide string is treated as owned memory here. It goes through CoTaskMemFree, so a
    // pointer that did not come from CoTaskMemAlloc shows up in m_badTaskMemFrees.
    if (pvar->vt == VT_LPWSTR)
        CoTaskMemFree(pvar->pwszVal);
    // Resetting the variant to empty makes a second clear harmless, because the freed pointer is
    // no longer there.
    PropVariantInit(pvar);
    return S_OK;
}

// The window manager.

extern "C" HWND WINAPI GetForegroundWindow()
{
    fakewin::PlatformCall platformCall;
    return W().Foreground();
}

extern "C" HWND WINAPI GetDesktopWindow()
{
    fakewin::PlatformCall platformCall;
    return World::Desktop();
}

// The secure CRT's bounded copy, with its _TRUNCATE rules.
extern "C" errno_t wcsncpy_s(wchar_t* strDest, size_t numberOfElements, const wchar_t* strSource, size_t count)
{
    fakewin::PlatformCall platformCall;
    if (strDest == nullptr || numberOfElements == 0)
        return EINVAL;
    if (strSource == nullptr) {
        strDest[0] = 0;
        return EINVAL;
    }
    // Measures the source but stops at count, so a source without a terminator is read no further
    // than that. _TRUNCATE is the largest size_t, so with it the terminator ends the loop.
    size_t length = 0;
    while (length < count && strSource[length] != 0)
        ++length;
    // Copying "abcdef" into 4 elements with _TRUNCATE leaves "abc" and returns STRUNCATE. With a
    // count of 6 the same copy empties the destination and returns ERANGE, and with a count of 2
    // it succeeds with "ab".
    if (count == _TRUNCATE && length >= numberOfElements) {
        std::wmemcpy(strDest, strSource, numberOfElements - 1);
        strDest[numberOfElements - 1] = 0;
        return STRUNCATE;
    }
    // Equality fails as well, because the terminator needs an element of its own.
    if (length >= numberOfElements) {
        strDest[0] = 0;
        return ERANGE;
    }
    std::wmemcpy(strDest, strSource, length);
    strDest[length] = 0;
    return 0;
}
