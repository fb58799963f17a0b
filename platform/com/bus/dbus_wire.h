#pragma once
// How COM values travel in a bus message: one D-Bus type per kind of value, written and read
// with sd-bus's message API, with out values allocated from the task allocator on the
// receiving side exactly as an in-process callee would hand them out.
//
//   unsigned 32 bits "u", signed 32 bits (BOOL, HRESULT, enumerations) "i", VARTYPE and WORD "q",
//   FLOAT "d" (exact both ways), strings "s" (UTF-8 of the UTF-16 text), IIDs "s" in their
//   braced form, FILETIME "t", VARIANT "(qv)": the exact VARTYPE and a value of the D-Bus type
//   that matches it (arrays "(ia…)": lower bound and a typed array), interface pointers
//   "(sot)": owner's unique bus name, object path ("/" for null) and the mask of the known
//   interfaces the object answers, OPC records as structures of their fields, blobs "ay".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/connpoint.h"
#include "platform/com/opcda.h"
#include "platform/text.h"

struct sd_bus_message;

namespace com::bus {

// Largest element count the transport passes or allocates for: one call cannot make a
// process allocate more than a few hundred bytes times this.
inline constexpr std::uint32_t kMaxArrayCount = 1u << 20;
// Largest blob of an OPC record that is sent along.
inline constexpr std::uint32_t kMaxBlobSize = 1u << 16;

enum class WireType : std::uint8_t {
    U32,
    I32,
    U16,
    F32,
    Str,
    Iid,
    FileTime,
    Variant,
    Itf,
    ItemDef,
    ItemResult,
    ItemState,
    ItemAttributes,
    ServerStatus,
    ConnectData,
};

// The D-Bus signature of one element.
constexpr const char* signatureOf(WireType t)
{
    switch (t) {
    case WireType::U32:
        return "u";
    case WireType::I32:
        return "i";
    case WireType::U16:
        return "q";
    case WireType::F32:
        return "d";
    case WireType::Str:
    case WireType::Iid:
        return "s";
    case WireType::FileTime:
        return "t";
    case WireType::Variant:
        return "(qv)";
    case WireType::Itf:
        return "(sot)";
    case WireType::ItemDef:
        return "(ssiuayqq)";
    case WireType::ItemResult:
        return "(uqquay)";
    case WireType::ItemState:
        return "(utqq(qv))";
    case WireType::ItemAttributes:
        return "(ssiuuuayqqi(qv))";
    case WireType::ServerStatus:
        return "(tttiuuqqqqs)";
    case WireType::ConnectData:
        return "((sot)u)";
    }
    return "";
}

// A single D-Bus value, not a structure.
constexpr bool isBasic(WireType t)
{
    return t <= WireType::FileTime;
}

// An interface pointer as it travels.
struct InterfaceRef {
    std::string owner;
    std::string path = "/";
    std::uint64_t interfaces = 0;

    bool isNull() const { return path == "/"; }
};

// Turns interface pointers into references for the message's other end and back; the
// transport implements it for each message.
class InterfaceMarshaller {
public:
    // A reference the receiver can call; it carries one remote reference for the receiver.
    virtual HRESULT marshal(IUnknown* object, InterfaceRef& ref) = 0;
    // A pointer of interface iid, owned by the caller; null for a null reference.
    virtual HRESULT unmarshal(const InterfaceRef& ref, REFIID iid, void** object) = 0;

protected:
    ~InterfaceMarshaller() = default;
};

struct WireContext {
    InterfaceMarshaller* marshaller = nullptr;
    // The interface a decoded interface pointer is given as.
    const IID* iid = &IID_IUnknown;
};

// Bytes of one element in memory.
std::size_t elementSize(WireType t);

// One element. encode appends it to m; a failure leaves m half written, to be dropped. decode
// reads it from m (whose signature was checked) into a zero-filled element and leaves nothing
// owned when it fails; release frees what an element owns (task memory, interfaces) and
// zero-fills it.
HRESULT encode(sd_bus_message* m, WireType t, const void* element, WireContext& ctx);
HRESULT decode(sd_bus_message* m, WireType t, void* element, WireContext& ctx);
void release(WireType t, void* element);
void releaseArray(WireType t, void* first, std::size_t count);

// Whether encode can write the element (its VARIANTs can travel, its blobs are not too
// large), checked before anything is written.
HRESULT checkElement(WireType t, const void* element);

// An array "a…" of count elements.
HRESULT encodeArray(sd_bus_message* m, WireType t, const void* first, std::size_t count, WireContext& ctx);
// Decodes an array into out, which holds room for capacity elements (zero-filled); more
// elements than that is E_INVALIDARG. On failure nothing decoded stays owned.
HRESULT decodeArrayInto(sd_bus_message* m, WireType t, void* out, std::size_t capacity, std::size_t& count, WireContext& ctx);
// The same into a buffer that grows as elements come, up to maxCount of them; out holds
// count elements afterwards (nothing on failure).
HRESULT decodeArray(sd_bus_message* m, WireType t, std::size_t maxCount, std::vector<std::byte>& out, std::size_t& count,
                    WireContext& ctx);

// The VARIANT alone, for tests and tools: the "(qv)" of v, and back.
HRESULT encodeVariant(sd_bus_message* m, const VARIANT& v);
HRESULT decodeVariant(sd_bus_message* m, VARIANT& v);

// The text of a D-Bus string (UTF-8) as a string in task memory or as a BSTR.
HRESULT taskStringOf(const char* utf8, LPWSTR& out);
HRESULT bstrOf(const char* utf8, BSTR& out);

}  // namespace com::bus
