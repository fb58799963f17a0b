/*
 * Encodes COM values (numbers, strings, GUIDs, FILETIMEs, VARIANTs, interface pointers and OPC
 * records) into sd-bus messages and decodes them back, one element or one array at a time. encode
 * switches on the WireType and appends through a Writer, where the first failure stops all later
 * calls. decode reads the same way through a Reader, copies strings and blobs into task memory,
 * and calls release on failure so the element owns nothing. Arrays of fixed-layout numbers travel
 * as one memory block; other arrays go element by element inside an "a" container, with
 * decodeElements shared by decodeArrayInto (fixed room) and decodeArray (a growing vector).
 * Interface pointers pass through the WireContext's marshaller, and ctx.iid picks the interface a
 * decoded pointer is given as.
 */
#include "dbus_wire.h"

#include <systemd/sd-bus.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "dbus_variant.h"
#include "platform/com/alloc.h"
#include "platform/com/enums.h"

namespace com::bus {

// FILETIME and the arrays of numbers travel in their memory layout.
static_assert(std::endian::native == std::endian::little);
// FILETIME is low DWORD then high DWORD, so on little-endian memory its bytes equal the uint64
// that fileTimeBits builds. That lets FileTime arrays be copied as one block and still match what
// encode writes for a single element.
static_assert(sizeof(FILETIME) == sizeof(std::uint64_t));

namespace {

// Appends basic values in turn; the first failure sticks.
class Writer {
public:
    explicit Writer(sd_bus_message* m) : m_(m) {}
    // Once r_ is negative, every later call is skipped. p points at the caller's parameter or
    // temporary, which lives until put returns.
    Writer& put(char type, const void* p)
    {
        if (r_ >= 0)
            r_ = sd_bus_message_append_basic(m_, type, p);
        return *this;
    }
    Writer& u(std::uint32_t v) { return put('u', &v); }
    Writer& i(std::int32_t v) { return put('i', &v); }
    Writer& q(std::uint16_t v) { return put('q', &v); }
    Writer& t(std::uint64_t v) { return put('t', &v); }
    // A null OLECHAR* goes out as the empty string, because a D-Bus string cannot be null. The
    // converted UTF-8 temporary lives to the end of the full expression, past the put call.
    Writer& s(const OLECHAR* text) { return put('s', plat::utf16ToUtf8(text ? std::u16string_view(text) : std::u16string_view()).c_str()); }
    Writer& blob(const BYTE* p, DWORD size)
    {
        if (r_ >= 0)
            r_ = sd_bus_message_append_array(m_, 'y', p && size ? p : reinterpret_cast<const BYTE*>(""), p ? size : 0);
        return *this;
    }
    Writer& open(const char* contents)
    {
        if (r_ >= 0)
            r_ = sd_bus_message_open_container(m_, 'r', contents);
        return *this;
    }
    Writer& close()
    {
        if (r_ >= 0)
            r_ = sd_bus_message_close_container(m_);
        return *this;
    }
    // Folds a check's HRESULT into the chain: a failure sets r_ negative so every later put, open
    // and close is skipped, and result reports that HRESULT instead of the generic mapping from
    // written.
    Writer& then(HRESULT hr)
    {
        if (r_ >= 0 && FAILED(hr))
            hr_ = hr, r_ = -EINVAL;
        return *this;
    }
    // A failure from then takes precedence; otherwise the sd-bus status is mapped by written
    // (-ENOMEM to E_OUTOFMEMORY, other negatives to E_INVALIDARG).
    HRESULT result() const { return FAILED(hr_) ? hr_ : written(r_); }

private:
    sd_bus_message* m_;
    int r_ = 0;
    HRESULT hr_ = S_OK;
};

// Reads basic values in turn; the first failure sticks.
class Reader {
public:
    explicit Reader(sd_bus_message* m) : m_(m) {}
    template <class T>
    Reader& get(char type, T& out)
    {
        // Only r_ > 0 goes on: a read that returns 0 (no value there) stops the chain just like an
        // error, and read turns it into E_INVALIDARG.
        if (r_ > 0)
            r_ = sd_bus_message_read_basic(m_, type, &out);
        return *this;
    }
    Reader& s(const char*& out) { return get('s', out); }
    Reader& blob(const void*& p, std::size_t& size)
    {
        if (r_ > 0)
            r_ = sd_bus_message_read_array(m_, 'y', &p, &size) < 0 ? -EINVAL : 1;
        return *this;
    }
    Reader& enter(const char* contents)
    {
        if (r_ > 0)
            r_ = sd_bus_message_enter_container(m_, 'r', contents);
        return *this;
    }
    Reader& exit()
    {
        if (r_ > 0)
            r_ = sd_bus_message_exit_container(m_) < 0 ? -EINVAL : 1;
        return *this;
    }
    HRESULT result() const { return read(r_); }

private:
    sd_bus_message* m_;
    // Starts at 1 because Reader treats only positive results as success; 0 would block the first
    // read.
    int r_ = 1;
};

HRESULT checkBlob(const BYTE* blob, DWORD size)
{
    // A null blob passes at any size, since Writer::blob sends nothing for it; a non-null blob of
    // 65537 bytes fails, and 65536 passes.
    return blob && size > kMaxBlobSize ? E_INVALIDARG : S_OK;
}

// The receiving side checks the size again because the sender's check cannot be relied on. Zero
// bytes give a null blob and size 0, with no allocation.
HRESULT toTaskBlob(const void* bytes, std::size_t size, BYTE*& blob, DWORD& blobSize)
{
    blob = nullptr;
    blobSize = 0;
    if (size == 0)
        return S_OK;
    if (size > kMaxBlobSize)
        return E_INVALIDARG;
    blob = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!blob)
        return E_OUTOFMEMORY;
    std::memcpy(blob, bytes, size);
    blobSize = static_cast<DWORD>(size);
    return S_OK;
}

std::uint64_t fileTimeBits(const FILETIME& ft)
{
    // High DWORD on top: high 1 and low 2 give 0x0000000100000002. fileTimeOf splits it back the
    // same way.
    return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME fileTimeOf(std::uint64_t bits)
{
    return FILETIME{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
}

// --- interface references

void writeRef(Writer& w, const InterfaceRef& ref)
{
    // A null reference goes out as an empty owner, path "/" and mask 0, which isNull recognises on
    // arrival.
    w.open("sot").put('s', ref.owner.c_str()).put('o', ref.path.c_str()).t(ref.interfaces).close();
}

HRESULT readRef(sd_bus_message* m, InterfaceRef& ref)
{
    const char* owner = nullptr;
    const char* path = nullptr;
    std::uint64_t mask = 0;
    // Reads into locals first, so ref is assigned only after the whole "(sot)" has been read and
    // exited.
    const HRESULT hr = Reader(m).enter("sot").s(owner).get('o', path).get('t', mask).exit().result();
    if (FAILED(hr))
        return hr;
    ref.owner = owner;
    ref.path = path;
    ref.interfaces = mask;
    return S_OK;
}

// A null pointer needs no marshaller and becomes the default reference; a non-null one without a
// marshaller is E_UNEXPECTED.
HRESULT refOf(IUnknown* p, InterfaceRef& ref, WireContext& ctx)
{
    if (!p) {
        ref = InterfaceRef();
        return S_OK;
    }
    if (!ctx.marshaller)
        return E_UNEXPECTED;
    return ctx.marshaller->marshal(p, ref);
}

// *out is cleared first, so the caller sees null on every failure path and for a null reference.
HRESULT pointerOf(const InterfaceRef& ref, REFIID iid, void** out, WireContext& ctx)
{
    *out = nullptr;
    if (ref.isNull())
        return S_OK;
    if (!ctx.marshaller)
        return E_UNEXPECTED;
    return ctx.marshaller->unmarshal(ref, iid, out);
}

template <class T>
const T& as(const void* p)
{
    return *static_cast<const T*>(p);
}
template <class T>
T& as(void* p)
{
    return *static_cast<T*>(p);
}

// Arrays of numbers in their memory layout, read and written in one piece.
bool inMemoryLayout(WireType t)
{
    // F32 is left out because a FLOAT is 4 bytes in memory but travels as an 8-byte double, so its
    // block must be converted value by value.
    return t == WireType::U32 || t == WireType::I32 || t == WireType::U16 || t == WireType::FileTime;
}

// Decodes the elements of an array; at(i) gives the zero-filled room of element i, or null
// when no more may come.
template <class At>
HRESULT decodeElements(sd_bus_message* m, WireType t, At at, std::size_t& count, WireContext& ctx)
{
    // Two paths: a fixed-layout block read at once, or a container read element by element. count
    // is reported only for elements that were fully decoded.
    count = 0;
    const std::size_t size = elementSize(t);
    if (inMemoryLayout(t) || t == WireType::F32) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (sd_bus_message_read_array(m, signatureOf(t)[0], &data, &bytes) < 0)
            return E_INVALIDARG;
        // For F32 the block is doubles: 24 bytes give 3 FLOATs. Every other type here divides by
        // its own element size.
        const std::size_t n = bytes / (t == WireType::F32 ? sizeof(double) : size);
        if (n == 0)
            return S_OK;
        // Asking for the last index first rejects an array too large for the room before anything
        // is written. In decodeArray this also grows the vector once to full size, so the pointer
        // from at(0) stays valid for the copy.
        if (!at(n - 1))
            return E_INVALIDARG;
        if (t != WireType::F32) {
            // Both callers give contiguous room, so the pointer from at(0) covers all n elements.
            std::memcpy(at(0), data, n * size);
        } else {
            // If floatOf fails part way, count stays 0; the floats already stored own nothing, so
            // no release is needed.
            for (std::size_t i = 0; i < n; ++i)
                if (const HRESULT hr = floatOf(static_cast<const double*>(data)[i], as<FLOAT>(at(i))); FAILED(hr))
                    return hr;
        }
        count = n;
        return S_OK;
    }
    if (sd_bus_message_enter_container(m, 'a', signatureOf(t)) <= 0)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    // With complete set to false, at_end returns 0 while elements remain in the current array
    // container.
    while (sd_bus_message_at_end(m, false) == 0) {
        void* e = at(count);
        if (!e) {
            hr = E_INVALIDARG;
            break;
        }
        // decode releases its own element when it fails, so the cleanup below only has to cover
        // the count elements already finished.
        if (FAILED(hr = decode(m, t, e, ctx)))
            break;
        ++count;
    }
    // The container is exited only after every element was read; an exit failure still rolls back
    // all decoded elements.
    if (SUCCEEDED(hr) && sd_bus_message_exit_container(m) < 0)
        hr = E_INVALIDARG;
    if (FAILED(hr)) {
        // release also zero-fills each element, so the room is left as the caller provided it.
        for (std::size_t i = 0; i < count; ++i)
            release(t, at(i));
        count = 0;
    }
    return hr;
}

}  // namespace

HRESULT taskStringOf(const char* utf8, LPWSTR& out)
{
    // out is null only when taskString gives nothing back, which is reported as out of memory.
    out = taskString(plat::utf8ToUtf16(utf8));
    return out ? S_OK : E_OUTOFMEMORY;
}

HRESULT bstrOf(const char* utf8, BSTR& out)
{
    const std::u16string text = plat::utf8ToUtf16(utf8);
    // The length comes from the converted text, so NUL characters inside the string are kept in
    // the BSTR.
    out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return out ? S_OK : E_OUTOFMEMORY;
}

// These are sizes in memory, not on the wire: F32 is 4 bytes although it travels as an 8-byte
// double. A value outside the enum gives 0.
std::size_t elementSize(WireType t)
{
    switch (t) {
    case WireType::U32:
    case WireType::I32:
    case WireType::F32:
        return 4;
    case WireType::U16:
        return 2;
    case WireType::Str:
    case WireType::Itf:
        return sizeof(void*);
    case WireType::Iid:
        return sizeof(GUID);
    case WireType::FileTime:
        return sizeof(FILETIME);
    case WireType::Variant:
        return sizeof(VARIANT);
    case WireType::ItemDef:
        return sizeof(OPCITEMDEF);
    case WireType::ItemResult:
        return sizeof(OPCITEMRESULT);
    case WireType::ItemState:
        return sizeof(OPCITEMSTATE);
    case WireType::ItemAttributes:
        return sizeof(OPCITEMATTRIBUTES);
    case WireType::ServerStatus:
        return sizeof(OPCSERVERSTATUS);
    case WireType::ConnectData:
        return sizeof(CONNECTDATA);
    }
    return 0;
}

// Only element types that carry a VARIANT or a blob can fail; every other type returns S_OK.
HRESULT checkElement(WireType t, const void* e)
{
    switch (t) {
    case WireType::Variant:
        return checkVariant(as<VARIANT>(e));
    case WireType::ItemState:
        return checkVariant(as<OPCITEMSTATE>(e).vDataValue);
    case WireType::ItemAttributes: {
        const auto& r = as<OPCITEMATTRIBUTES>(e);
        const HRESULT hr = checkVariant(r.vEUInfo);
        return FAILED(hr) ? hr : checkBlob(r.pBlob, r.dwBlobSize);
    }
    case WireType::ItemDef:
        return checkBlob(as<OPCITEMDEF>(e).pBlob, as<OPCITEMDEF>(e).dwBlobSize);
    case WireType::ItemResult:
        return checkBlob(as<OPCITEMRESULT>(e).pBlob, as<OPCITEMRESULT>(e).dwBlobSize);
    default:
        return S_OK;
    }
}

HRESULT encode(sd_bus_message* m, WireType t, const void* e, WireContext& ctx)
{
    Writer w(m);
    switch (t) {
    case WireType::U32:
        return w.u(as<std::uint32_t>(e)).result();
    case WireType::I32:
        return w.i(as<std::int32_t>(e)).result();
    case WireType::U16:
        return w.q(as<std::uint16_t>(e)).result();
    case WireType::F32: {
        // Widening FLOAT to double is exact, and floatOf narrows it back on the receiving side.
        const double d = as<FLOAT>(e);
        return w.put('d', &d).result();
    }
    case WireType::Str:
        return w.s(as<const OLECHAR*>(e)).result();
    case WireType::Iid:
        return w.put('s', guidToString(as<GUID>(e)).c_str()).result();
    case WireType::FileTime:
        return w.t(fileTimeBits(as<FILETIME>(e))).result();
    case WireType::Variant:
        return encodeVariant(m, as<VARIANT>(e));
    case WireType::Itf: {
        InterfaceRef ref;
        if (const HRESULT hr = refOf(as<IUnknown*>(e), ref, ctx); FAILED(hr))
            return hr;
        writeRef(w, ref);
        return w.result();
    }
    case WireType::ItemDef: {
        const auto& d = as<OPCITEMDEF>(e);
        // The blob check goes first through then, so an oversized blob fails before the structure
        // is even opened.
        return w.then(checkBlob(d.pBlob, d.dwBlobSize))
            .open("ssiuayqq")
            .s(d.szAccessPath)
            .s(d.szItemID)
            .i(d.bActive)
            .u(d.hClient)
            .blob(d.pBlob, d.dwBlobSize)
            .q(d.vtRequestedDataType)
            .q(d.wReserved)
            .close()
            .result();
    }
    case WireType::ItemResult: {
        const auto& r = as<OPCITEMRESULT>(e);
        return w.then(checkBlob(r.pBlob, r.dwBlobSize))
            .open("uqquay")
            .u(r.hServer)
            .q(r.vtCanonicalDataType)
            .q(r.wReserved)
            .u(r.dwAccessRights)
            .blob(r.pBlob, r.dwBlobSize)
            .close()
            .result();
    }
    case WireType::ItemState: {
        const auto& s = as<OPCITEMSTATE>(e);
        // The "(qv)" is written by encodeVariant straight into m, outside the Writer. The header's
        // status is therefore checked first, so no variant is appended after a failed header.
        w.open("utqq(qv)").u(s.hClient).t(fileTimeBits(s.ftTimeStamp)).q(s.wQuality).q(s.wReserved);
        if (const HRESULT hr = w.result(); FAILED(hr))
            return hr;
        // then carries a variant failure into the Writer, which then skips the close.
        return w.then(encodeVariant(m, s.vDataValue)).close().result();
    }
    case WireType::ItemAttributes: {
        const auto& r = as<OPCITEMATTRIBUTES>(e);
        w.then(checkBlob(r.pBlob, r.dwBlobSize))
            .open("ssiuuuayqqi(qv)")
            .s(r.szAccessPath)
            .s(r.szItemID)
            .i(r.bActive)
            .u(r.hClient)
            .u(r.hServer)
            .u(r.dwAccessRights)
            .blob(r.pBlob, r.dwBlobSize)
            .q(r.vtRequestedDataType)
            .q(r.vtCanonicalDataType)
            .i(r.dwEUType);
        if (const HRESULT hr = w.result(); FAILED(hr))
            return hr;
        return w.then(encodeVariant(m, r.vEUInfo)).close().result();
    }
    case WireType::ServerStatus: {
        const auto& s = as<OPCSERVERSTATUS>(e);
        return w.open("tttiuuqqqqs")
            .t(fileTimeBits(s.ftStartTime))
            .t(fileTimeBits(s.ftCurrentTime))
            .t(fileTimeBits(s.ftLastUpdateTime))
            .i(s.dwServerState)
            .u(s.dwGroupCount)
            .u(s.dwBandWidth)
            .q(s.wMajorVersion)
            .q(s.wMinorVersion)
            .q(s.wBuildNumber)
            .q(s.wReserved)
            .s(s.szVendorInfo)
            .close()
            .result();
    }
    case WireType::ConnectData: {
        const auto& c = as<CONNECTDATA>(e);
        InterfaceRef ref;
        if (const HRESULT hr = refOf(c.pUnk, ref, ctx); FAILED(hr))
            return hr;
        // The outer structure is opened here, and writeRef opens the nested "(sot)" inside it
        // before the cookie.
        w.open("(sot)u");
        writeRef(w, ref);
        return w.u(c.dwCookie).close().result();
    }
    }
    // Reached only for a value outside the enum.
    return E_UNEXPECTED;
}

// Basic types return at once. The structured cases break to the shared cleanup at the end, which
// needs e to be zero-filled on entry so that fields never reached stay null.
HRESULT decode(sd_bus_message* m, WireType t, void* e, WireContext& ctx)
{
    HRESULT hr = S_OK;
    Reader r(m);
    switch (t) {
    case WireType::U32:
        return r.get('u', as<std::uint32_t>(e)).result();
    case WireType::I32:
        return r.get('i', as<std::int32_t>(e)).result();
    case WireType::U16:
        return r.get('q', as<std::uint16_t>(e)).result();
    case WireType::F32: {
        double d = 0;
        const HRESULT rhr = r.get('d', d).result();
        return FAILED(rhr) ? rhr : floatOf(d, as<FLOAT>(e));
    }
    case WireType::Str: {
        const char* s = nullptr;
        const HRESULT rhr = r.s(s).result();
        // s points into the message and is converted into task memory before the message moves on.
        return FAILED(rhr) ? rhr : taskStringOf(s, as<LPWSTR>(e));
    }
    case WireType::Iid: {
        const char* s = nullptr;
        if (const HRESULT rhr = r.s(s).result(); FAILED(rhr))
            return rhr;
        // A string that is not a valid GUID is rejected as E_INVALIDARG, and the element is left
        // unchanged.
        const auto g = guidFromString(s);
        if (!g)
            return E_INVALIDARG;
        as<GUID>(e) = *g;
        return S_OK;
    }
    case WireType::FileTime: {
        std::uint64_t bits = 0;
        const HRESULT rhr = r.get('t', bits).result();
        // The FILETIME is set even when the read failed; bits then stay 0, so it becomes zero.
        as<FILETIME>(e) = fileTimeOf(bits);
        return rhr;
    }
    case WireType::Variant:
        return decodeVariant(m, as<VARIANT>(e));
    case WireType::Itf: {
        InterfaceRef ref;
        const HRESULT rhr = readRef(m, ref);
        // The interface the pointer is given as comes from ctx.iid, which the caller sets for the
        // argument being decoded.
        return FAILED(rhr) ? rhr : pointerOf(ref, *ctx.iid, static_cast<void**>(e), ctx);
    }
    case WireType::ItemDef: {
        auto& d = as<OPCITEMDEF>(e);
        const char *path = nullptr, *id = nullptr;
        const void* blob = nullptr;
        std::size_t blobSize = 0;
        hr = r.enter("ssiuayqq")
                 .s(path)
                 .s(id)
                 .get('i', d.bActive)
                 .get('u', d.hClient)
                 .blob(blob, blobSize)
                 .get('q', d.vtRequestedDataType)
                 .get('q', d.wReserved)
                 .exit()
                 .result();
        // Task memory is taken only after the whole structure was read. If the second string or
        // the blob fails, the cleanup below frees what was already allocated.
        if (SUCCEEDED(hr) && SUCCEEDED(hr = taskStringOf(path, d.szAccessPath)) && SUCCEEDED(hr = taskStringOf(id, d.szItemID)))
            hr = toTaskBlob(blob, blobSize, d.pBlob, d.dwBlobSize);
        break;
    }
    case WireType::ItemResult: {
        auto& res = as<OPCITEMRESULT>(e);
        const void* blob = nullptr;
        std::size_t blobSize = 0;
        hr = r.enter("uqquay")
                 .get('u', res.hServer)
                 .get('q', res.vtCanonicalDataType)
                 .get('q', res.wReserved)
                 .get('u', res.dwAccessRights)
                 .blob(blob, blobSize)
                 .exit()
                 .result();
        if (SUCCEEDED(hr))
            hr = toTaskBlob(blob, blobSize, res.pBlob, res.dwBlobSize);
        break;
    }
    case WireType::ItemState: {
        auto& s = as<OPCITEMSTATE>(e);
        std::uint64_t time = 0;
        // The Reader is not exited here: decodeVariant reads the "(qv)" straight from m while the
        // outer structure is still open, and r.exit closes it afterwards.
        hr = r.enter("utqq(qv)").get('u', s.hClient).get('t', time).get('q', s.wQuality).get('q', s.wReserved).result();
        s.ftTimeStamp = fileTimeOf(time);
        if (SUCCEEDED(hr))
            hr = decodeVariant(m, s.vDataValue);
        if (SUCCEEDED(hr))
            hr = r.exit().result();
        break;
    }
    case WireType::ItemAttributes: {
        auto& a = as<OPCITEMATTRIBUTES>(e);
        const char *path = nullptr, *id = nullptr;
        const void* blob = nullptr;
        std::size_t blobSize = 0;
        std::int32_t euType = 0;
        hr = r.enter("ssiuuuayqqi(qv)")
                 .s(path)
                 .s(id)
                 .get('i', a.bActive)
                 .get('u', a.hClient)
                 .get('u', a.hServer)
                 .get('u', a.dwAccessRights)
                 .blob(blob, blobSize)
                 .get('q', a.vtRequestedDataType)
                 .get('q', a.vtCanonicalDataType)
                 .get('i', euType)
                 .result();
        // Read as int32 and then cast, since the wire field is "i" whatever the size of the enum
        // field.
        a.dwEUType = static_cast<OPCEUTYPE>(euType);
        if (SUCCEEDED(hr))
            hr = decodeVariant(m, a.vEUInfo);
        if (SUCCEEDED(hr))
            hr = r.exit().result();
        // Strings and blob are copied only once the structure and its variant were read in full.
        if (SUCCEEDED(hr) && SUCCEEDED(hr = taskStringOf(path, a.szAccessPath)) && SUCCEEDED(hr = taskStringOf(id, a.szItemID)))
            hr = toTaskBlob(blob, blobSize, a.pBlob, a.dwBlobSize);
        break;
    }
    case WireType::ServerStatus: {
        auto& s = as<OPCSERVERSTATUS>(e);
        std::uint64_t start = 0, current = 0, last = 0;
        std::int32_t state = 0;
        const char* vendor = nullptr;
        hr = r.enter("tttiuuqqqqs")
                 .get('t', start)
                 .get('t', current)
                 .get('t', last)
                 .get('i', state)
                 .get('u', s.dwGroupCount)
                 .get('u', s.dwBandWidth)
                 .get('q', s.wMajorVersion)
                 .get('q', s.wMinorVersion)
                 .get('q', s.wBuildNumber)
                 .get('q', s.wReserved)
                 .s(vendor)
                 .exit()
                 .result();
        // These fields are set even after a failed read; they then come from the zero-initialised
        // locals.
        s.ftStartTime = fileTimeOf(start);
        s.ftCurrentTime = fileTimeOf(current);
        s.ftLastUpdateTime = fileTimeOf(last);
        s.dwServerState = static_cast<OPCSERVERSTATE>(state);
        if (SUCCEEDED(hr))
            hr = taskStringOf(vendor, s.szVendorInfo);
        break;
    }
    case WireType::ConnectData: {
        auto& c = as<CONNECTDATA>(e);
        InterfaceRef ref;
        hr = r.enter("(sot)u").result();
        if (SUCCEEDED(hr))
            hr = readRef(m, ref);
        if (SUCCEEDED(hr))
            hr = r.get('u', c.dwCookie).exit().result();
        if (SUCCEEDED(hr)) {
            // ctx.iid is switched to IUnknown for the pointer's decode and then restored, so later
            // elements still use the caller's iid.
            const IID* iid = ctx.iid;
            ctx.iid = &IID_IUnknown;
            hr = pointerOf(ref, IID_IUnknown, reinterpret_cast<void**>(&c.pUnk), ctx);
            ctx.iid = iid;
        }
        break;
    }
    }
    // Frees whatever the failed case had already allocated and zero-fills the element, leaving
    // nothing owned.
    if (FAILED(hr))
        release(t, e);
    return hr;
}

// Frees what the element owns and then zero-fills it, so a second release finds only nulls and an
// empty VARIANT.
void release(WireType t, void* e)
{
    switch (t) {
    case WireType::Str:
        CoTaskMemFree(as<LPWSTR>(e));
        break;
    case WireType::Variant:
        VariantClear(&as<VARIANT>(e));
        break;
    case WireType::Itf:
        if (IUnknown* p = as<IUnknown*>(e))
            p->Release();
        break;
    case WireType::ItemDef: {
        auto& d = as<OPCITEMDEF>(e);
        CoTaskMemFree(d.szAccessPath);
        CoTaskMemFree(d.szItemID);
        CoTaskMemFree(d.pBlob);
        break;
    }
    case WireType::ItemResult: {
        // A blob of size 0 is not the callee's to hand over (the server passes a client's pointer back).
        auto& r = as<OPCITEMRESULT>(e);
        if (r.dwBlobSize > 0)
            CoTaskMemFree(r.pBlob);
        break;
    }
    case WireType::ItemState:
        VariantClear(&as<OPCITEMSTATE>(e).vDataValue);
        break;
    case WireType::ItemAttributes: {
        auto& r = as<OPCITEMATTRIBUTES>(e);
        CoTaskMemFree(r.szAccessPath);
        CoTaskMemFree(r.szItemID);
        // The same rule as for OPCITEMRESULT: a blob of size 0 is not freed.
        if (r.dwBlobSize > 0)
            CoTaskMemFree(r.pBlob);
        VariantClear(&r.vEUInfo);
        break;
    }
    case WireType::ServerStatus:
        CoTaskMemFree(as<OPCSERVERSTATUS>(e).szVendorInfo);
        break;
    case WireType::ConnectData:
        if (IUnknown* p = as<CONNECTDATA>(e).pUnk)
            p->Release();
        break;
    default:
        break;
    }
    // The zero-fill covers elementSize(t) bytes, so it depends on t matching the element's real
    // type.
    std::memset(e, 0, elementSize(t));
}

// Elements sit elementSize(t) bytes apart, the same stride the encode and decode paths use.
void releaseArray(WireType t, void* first, std::size_t count)
{
    const std::size_t size = elementSize(t);
    for (std::size_t i = 0; i < count; ++i)
        release(t, static_cast<std::byte*>(first) + i * size);
}

HRESULT encodeArray(sd_bus_message* m, WireType t, const void* first, std::size_t count, WireContext& ctx)
{
    const std::size_t size = elementSize(t);
    if (inMemoryLayout(t))
        return written(sd_bus_message_append_array(m, signatureOf(t)[0], count ? first : "", count * size));
    HRESULT hr = written(sd_bus_message_open_container(m, 'a', signatureOf(t)));
    for (std::size_t i = 0; i < count && SUCCEEDED(hr); ++i)
        hr = encode(m, t, static_cast<const std::byte*>(first) + i * size, ctx);
    // The container is closed only if every element was encoded; otherwise the first failure is
    // returned and m is left half written.
    return SUCCEEDED(hr) ? written(sd_bus_message_close_container(m)) : hr;
}

// Past capacity the lambda returns null, so with capacity 2 a third element makes decodeElements
// fail with E_INVALIDARG.
HRESULT decodeArrayInto(sd_bus_message* m, WireType t, void* out, std::size_t capacity, std::size_t& count, WireContext& ctx)
{
    const std::size_t size = elementSize(t);
    return decodeElements(
        m, t, [&](std::size_t i) -> void* { return i < capacity ? static_cast<std::byte*>(out) + i * size : nullptr; }, count, ctx);
}

// Elements are appended after what out already holds, which starts at before. Room is added only
// as elements arrive, up to maxCount.
HRESULT decodeArray(sd_bus_message* m, WireType t, std::size_t maxCount, std::vector<std::byte>& out, std::size_t& count,
                    WireContext& ctx)
{
    const std::size_t size = elementSize(t);
    const std::size_t before = out.size();
    const HRESULT hr = decodeElements(
        m, t,
        [&](std::size_t i) -> void* {
            if (i >= maxCount)
                return nullptr;
            // resize value-initialises the new bytes to zero, which gives decode the zero-filled
            // element it requires.
            if (out.size() < before + (i + 1) * size)
                out.resize(before + (i + 1) * size);
            // The pointer stays valid only until the next resize; decodeElements uses each one
            // before asking for the next.
            return out.data() + before + i * size;
        },
        count, ctx);
    // On failure the decoded elements have already been released, so shrinking back to before just
    // drops their zeroed bytes.
    if (FAILED(hr))
        out.resize(before);
    return hr;
}

}  // namespace com::bus
