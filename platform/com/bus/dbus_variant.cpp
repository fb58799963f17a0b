// VARIANTs on the bus: "(qv)", the exact VARTYPE and a value of the D-Bus type that matches it.
#include "dbus_variant.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dbus_wire.h"
#include "platform/com/safearray.h"

namespace com::bus {

namespace {

// The D-Bus type of one value of a VARIANT's base type, alone or as an array element.
const char* scalarSignature(VARTYPE base)
{
    // VT_I1 widens to "n" because D-Bus has no signed byte, and VT_R4 widens to "d". VT_CY travels
    // as its 64-bit integer and VT_DATE as its double. VT_VARIANT maps to the "(qv)" of
    // encodeVariant. Every other VARTYPE gives null and so cannot travel, including VT_EMPTY,
    // VT_NULL and interfaces.
    switch (base) {
    case VT_I1:
    case VT_I2:
        return "n";
    case VT_UI1:
        return "y";
    case VT_UI2:
        return "q";
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
        return "i";
    case VT_UI4:
    case VT_UINT:
        return "u";
    case VT_I8:
    case VT_CY:
        return "x";
    case VT_UI8:
        return "t";
    case VT_R4:
    case VT_R8:
    case VT_DATE:
        return "d";
    case VT_BOOL:
        return "b";
    case VT_BSTR:
        return "s";
    case VT_DECIMAL:
        return "(yyut)";
    case VT_VARIANT:
        return "(qv)";
    default:
        return nullptr;
    }
}

// Base types laid out as their D-Bus type: a value goes (and comes) straight from the VARIANT,
// an array in one piece.
bool sameLayout(VARTYPE base)
{
    // VT_I1, VT_R4 and VT_BOOL are missing here because their wire size differs: "n" takes 2 bytes
    // against 1, "d" takes 8 against 4, and "b" is a 4-byte int against a 2-byte VARIANT_BOOL.
    // Strings, decimals and variants own or nest data, so they are never copied as raw bytes.
    switch (base) {
    case VT_I2:
    case VT_UI1:
    case VT_UI2:
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
    case VT_UI4:
    case VT_UINT:
    case VT_I8:
    case VT_CY:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
        return true;
    default:
        return false;
    }
}

HRESULT appendString(sd_bus_message* m, BSTR s)
{
    // A null BSTR is sent as the empty string. The length comes from SysStringLen, and the UTF-16
    // text is converted to UTF-8 before it is appended.
    return written(sd_bus_message_append_basic(m, 's', plat::utf16ToUtf8(std::u16string_view(s ? s : u"", SysStringLen(s))).c_str()));
}

HRESULT readBstr(sd_bus_message* m, BSTR& out)
{
    const char* s = nullptr;
    // When the read fails, out is left as it was; otherwise bstrOf makes the BSTR from the UTF-8
    // text.
    const HRESULT hr = read(sd_bus_message_read_basic(m, 's', &s));
    return FAILED(hr) ? hr : bstrOf(s, out);
}

HRESULT appendDecimal(sd_bus_message* m, const DECIMAL& d)
{
    // The struct holds scale, sign, Hi32 and Lo64, so wReserved never travels. Lo64 is cast to a
    // 64-bit value to match the "t" that the variadic append reads.
    return written(sd_bus_message_append(m, "(yyut)", d.scale, d.sign, d.Hi32, static_cast<std::uint64_t>(d.Lo64)));
}

HRESULT readDecimal(sd_bus_message* m, DECIMAL& d)
{
    // The reads go into fixed-width locals because sd_bus_message_read writes exactly the widths
    // its signature names. d stays untouched when the read fails.
    std::uint8_t scale = 0, sign = 0;
    std::uint32_t hi = 0;
    std::uint64_t lo = 0;
    if (const HRESULT hr = read(sd_bus_message_read(m, "(yyut)", &scale, &sign, &hi, &lo)); FAILED(hr))
        return hr;
    d.scale = scale;
    d.sign = sign;
    d.Hi32 = hi;
    d.Lo64 = lo;
    return S_OK;
}

// One value of base type at p, which the D-Bus type does not carry in its own layout.
HRESULT appendElement(sd_bus_message* m, VARTYPE base, const void* p)
{
    // The widened types are converted here. VT_I1 -5 goes out as int16 -5, and VT_R4 goes out as
    // an exact double. VARIANT_TRUE (-1) goes out as 1, since any nonzero VARIANT_BOOL becomes 1.
    switch (base) {
    case VT_I1: {
        const std::int16_t s = *static_cast<const signed char*>(p);
        return written(sd_bus_message_append_basic(m, 'n', &s));
    }
    case VT_R4: {
        const double d = *static_cast<const FLOAT*>(p);
        return written(sd_bus_message_append_basic(m, 'd', &d));
    }
    case VT_BOOL: {
        const int b = *static_cast<const VARIANT_BOOL*>(p) != 0;
        return written(sd_bus_message_append_basic(m, 'b', &b));
    }
    case VT_BSTR:
        return appendString(m, *static_cast<const BSTR*>(p));
    case VT_DECIMAL:
        return appendDecimal(m, *static_cast<const DECIMAL*>(p));
    case VT_VARIANT:
        return encodeVariant(m, *static_cast<const VARIANT*>(p));
    default:
        return DISP_E_BADVARTYPE;
    }
}

// Bytes of one SAFEARRAY element of the base type; 0 for a type that cannot travel.
std::size_t arrayElementSize(VARTYPE base)
{
    // Interface pointers never travel inside an array.
    if (base == VT_UNKNOWN || base == VT_DISPATCH)
        return 0;
    // Callers compare this size with cbElements to reject arrays whose element layout is not the
    // one expected for base.
    return com::safeArrayElementSize(base);
}

// A one-dimensional SAFEARRAY as "(ia…)": lower bound and elements.
HRESULT appendArray(sd_bus_message* m, VARTYPE base, const SAFEARRAY* psa)
{
    // The array is refused when it is null, has more than one dimension, has a base with no wire
    // type, or has an element size that does not match. The contents are "ia" plus the element:
    // VT_I4 gives "iai", and the longest, VT_DECIMAL, gives "ia(yyut)", which fits the 16 bytes.
    const char* element = scalarSignature(base);
    if (!psa || !element || SafeArrayGetDim(const_cast<SAFEARRAY*>(psa)) != 1 || psa->cbElements != arrayElementSize(base))
        return DISP_E_BADVARTYPE;
    const ULONG n = psa->rgsabound[0].cElements;
    const std::size_t size = psa->cbElements;
    char contents[16] = "ia";
    std::strcat(contents, element);
    HRESULT hr = written(sd_bus_message_open_container(m, 'r', contents));
    if (SUCCEEDED(hr))
        hr = written(sd_bus_message_append_basic(m, 'i', &psa->rgsabound[0].lLbound));
    if (SUCCEEDED(hr) && sameLayout(base)) {
        // An array with the same layout goes in one piece of n * size bytes; three VT_I4 elements
        // make 12 bytes.
        hr = written(sd_bus_message_append_array(m, element[0], psa->pvData, n * size));
    } else if (SUCCEEDED(hr)) {
        // Other arrays are written element by element inside an "a" container. The loop stops at
        // the first failure, and that error is returned with the containers left open.
        hr = written(sd_bus_message_open_container(m, 'a', element));
        for (ULONG i = 0; i < n && SUCCEEDED(hr); ++i)
            hr = appendElement(m, base, static_cast<const std::byte*>(psa->pvData) + i * size);
        if (SUCCEEDED(hr))
            hr = written(sd_bus_message_close_container(m));
    }
    return SUCCEEDED(hr) ? written(sd_bus_message_close_container(m)) : hr;
}

// Frees what one array element owns.
void clearElement(VARTYPE base, void* p)
{
    // The BSTR slot is set to null after it is freed, so clearing the same slot again does
    // nothing. A DECIMAL owns nothing.
    if (base == VT_BSTR) {
        SysFreeString(*static_cast<BSTR*>(p));
        *static_cast<BSTR*>(p) = nullptr;
    } else if (base == VT_VARIANT) {
        VariantClear(static_cast<VARIANT*>(p));
    }
}

// The elements of an array of a trivial D-Bus type, each turned into base type.
HRESULT readTrivialArray(sd_bus_message* m, VARTYPE base, std::size_t elemSize, LONG lbound, VARIANT& v)
{
    const void* data = nullptr;
    std::size_t bytes = 0;
    const char type = scalarSignature(base)[0];
    if (sd_bus_message_read_array(m, type, &data, &bytes) < 0)
        return E_INVALIDARG;
    // The wire width differs from elemSize only for the widened types: 2 bytes for VT_I1, 4 for
    // VT_BOOL and 8 for VT_R4. For example, 12 bytes of "n" make six VT_I1 elements.
    const std::size_t wireSize = type == 'n' ? 2 : type == 'b' ? 4 : type == 'd' ? 8 : elemSize;
    const std::size_t n = bytes / wireSize;
    // The upper bound must fit in a LONG. With lbound 2147483640 and 10 elements the last index
    // would be 2147483649, so the array is refused. An empty array is accepted with any lower
    // bound.
    if (n > kMaxArrayCount || (n > 0 && static_cast<long long>(lbound) + static_cast<long long>(n) - 1 > INT32_MAX))
        return E_INVALIDARG;
    // Checked before the array is made: a value out of range is the whole array's failure.
    for (std::size_t i = 0; i < n; ++i) {
        FLOAT f = 0;
        if (base == VT_I1 && (static_cast<const std::int16_t*>(data)[i] < -128 || static_cast<const std::int16_t*>(data)[i] > 127))
            return E_INVALIDARG;
        if (base == VT_R4 && FAILED(floatOf(static_cast<const double*>(data)[i], f)))
            return E_INVALIDARG;
    }
    SAFEARRAY* psa = SafeArrayCreateVector(base, lbound, static_cast<ULONG>(n));
    if (!psa)
        return E_OUTOFMEMORY;
    if (sameLayout(base)) {
        if (n > 0)
            std::memcpy(psa->pvData, data, n * elemSize);
    } else {
        // This is the narrowing copy, which relies on the range checks above. Any nonzero "b"
        // becomes VARIANT_TRUE.
        for (std::size_t i = 0; i < n; ++i) {
            if (base == VT_I1)
                static_cast<signed char*>(psa->pvData)[i] = static_cast<signed char>(static_cast<const std::int16_t*>(data)[i]);
            else if (base == VT_R4)
                static_cast<FLOAT*>(psa->pvData)[i] = static_cast<FLOAT>(static_cast<const double*>(data)[i]);
            else
                static_cast<VARIANT_BOOL*>(psa->pvData)[i] = static_cast<const int*>(data)[i] ? VARIANT_TRUE : VARIANT_FALSE;
        }
    }
    // v is written only on success; every failure leaves it as it came.
    v.vt = VT_ARRAY | base;
    v.parray = psa;
    return S_OK;
}

// Strings, decimals and variants, element by element.
HRESULT readElementArray(sd_bus_message* m, VARTYPE base, std::size_t elemSize, LONG lbound, VARIANT& v)
{
    // A return of 0 or less means there is no array here or the read failed; both are treated as
    // malformed input.
    if (sd_bus_message_enter_container(m, 'a', nullptr) <= 0)
        return E_INVALIDARG;
    // Elements go to a buffer first: the count is known only at the end.
    std::vector<std::byte> elements;
    std::size_t n = 0;
    HRESULT hr = S_OK;
    while (sd_bus_message_at_end(m, false) == 0) {
        if (n >= kMaxArrayCount) {
            hr = E_INVALIDARG;
            break;
        }
        // The new bytes are zeroed, so a failed readBstr leaves a null BSTR in the slot. p is
        // taken only after the resize because growing the buffer may move it. The elements are
        // plain C structs, so moving their bytes keeps them intact.
        elements.resize(elements.size() + elemSize);
        void* p = elements.data() + n * elemSize;
        if (base == VT_BSTR)
            hr = readBstr(m, *static_cast<BSTR*>(p));
        else if (base == VT_DECIMAL)
            hr = readDecimal(m, *static_cast<DECIMAL*>(p));
        else
            hr = decodeVariant(m, *static_cast<VARIANT*>(p));
        if (FAILED(hr))
            break;
        // A failed element is not counted, so the cleanup below frees only the elements that were
        // read in full.
        ++n;
    }
    if (SUCCEEDED(hr) && sd_bus_message_exit_container(m) < 0)
        hr = E_INVALIDARG;
    if (SUCCEEDED(hr) && n > 0 && static_cast<long long>(lbound) + static_cast<long long>(n) - 1 > INT32_MAX)
        hr = E_INVALIDARG;
    SAFEARRAY* psa = nullptr;
    if (SUCCEEDED(hr) && !(psa = SafeArrayCreateVector(base, lbound, static_cast<ULONG>(n))))
        hr = E_OUTOFMEMORY;
    // On any failure the elements read so far are freed and no array is made.
    if (FAILED(hr)) {
        for (std::size_t i = 0; i < n; ++i)
            clearElement(base, elements.data() + i * elemSize);
        return hr;
    }
    // The elements' strings and variants move into the array as they are.
    if (n > 0)
        std::memcpy(psa->pvData, elements.data(), n * elemSize);
    v.vt = VT_ARRAY | base;
    v.parray = psa;
    return S_OK;
}

HRESULT readArray(sd_bus_message* m, VARTYPE base, VARIANT& v)
{
    // A size of 0 rejects VT_UNKNOWN, VT_DISPATCH and any base with no known size before anything
    // is read.
    const std::size_t elemSize = arrayElementSize(base);
    if (elemSize == 0)
        return E_INVALIDARG;
    LONG lbound = 0;
    if (sd_bus_message_enter_container(m, 'r', nullptr) <= 0 || sd_bus_message_read_basic(m, 'i', &lbound) <= 0)
        return E_INVALIDARG;
    // Owning or nested types are read one by one; the others are read as one block of their D-Bus
    // type.
    const HRESULT hr = base == VT_BSTR || base == VT_DECIMAL || base == VT_VARIANT ? readElementArray(m, base, elemSize, lbound, v)
                                                                                   : readTrivialArray(m, base, elemSize, lbound, v);
    // When the closing struct is malformed, the array that was just built is freed.
    if (SUCCEEDED(hr) && sd_bus_message_exit_container(m) < 0) {
        VariantClear(&v);
        return E_INVALIDARG;
    }
    return hr;
}

// The contents a "v" must have for vt (an array's written into buffer); null for a VARTYPE that
// cannot travel.
const char* payloadSignature(VARTYPE vt, char (&buffer)[16])
{
    // Arrays carrying VT_BYREF, VT_VECTOR or VT_RESERVED are refused. VT_ARRAY|VT_BSTR gives
    // "(ias)", and the longest, VT_ARRAY|VT_DECIMAL, gives "(ia(yyut))", which fits the buffer.
    if (vt & VT_ARRAY) {
        const char* element = scalarSignature(vt & VT_TYPEMASK);
        if ((vt & (VT_BYREF | VT_VECTOR | VT_RESERVED)) || !element)
            return nullptr;
        std::strcpy(buffer, "(ia");
        std::strcat(buffer, element);
        std::strcat(buffer, ")");
        return buffer;
    }
    // A bare VT_VARIANT has no value of its own to carry, so it cannot travel.
    return vt == VT_VARIANT ? nullptr : scalarSignature(vt);
}

// One basic value in a "v" of its own type.
HRESULT inVariant(sd_bus_message* m, char type, const void* p)
{
    // The container signature is the single type character followed by its terminator.
    const char contents[2] = {type, 0};
    HRESULT hr = written(sd_bus_message_open_container(m, 'v', contents));
    if (SUCCEEDED(hr))
        hr = written(sd_bus_message_append_basic(m, type, p));
    return SUCCEEDED(hr) ? written(sd_bus_message_close_container(m)) : hr;
}

}  // namespace

HRESULT appendPayload(sd_bus_message* m, const VARIANT& v)
{
    // A D-Bus variant must hold some value, so EMPTY and NULL carry a zero byte, which readPayload
    // skips.
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
        const std::uint8_t none = 0;
        return inVariant(m, 'y', &none);
    }
    // Interfaces, references and the rest have no meaning in another process.
    char buffer[16];
    const char* contents = payloadSignature(v.vt, buffer);
    if (!contents)
        return DISP_E_BADVARTYPE;
    HRESULT hr = written(sd_bus_message_open_container(m, 'v', contents));
    if (SUCCEEDED(hr)) {
        // A value's bytes start where the union does; a DECIMAL's where the VARIANT does.
        if (v.vt & VT_ARRAY)
            hr = appendArray(m, v.vt & VT_TYPEMASK, v.parray);
        else if (sameLayout(v.vt))
            hr = written(sd_bus_message_append_basic(m, contents[0], &v.llVal));
        else
            hr = appendElement(m, v.vt, v.vt == VT_DECIMAL ? static_cast<const void*>(&v.decVal) : &v.llVal);
    }
    return SUCCEEDED(hr) ? written(sd_bus_message_close_container(m)) : hr;
}

HRESULT readPayload(sd_bus_message* m, VARTYPE vt, VARIANT& v)
{
    if (vt == VT_EMPTY || vt == VT_NULL) {
        // Whatever value came with it means nothing.
        if (sd_bus_message_skip(m, "v") < 0)
            return E_INVALIDARG;
        v.vt = vt;
        return S_OK;
    }
    // A "v" of other contents is not entered.
    char buffer[16];
    // The vt that the sender wrote decides what the "v" must contain; a vt that cannot travel is
    // refused before anything is entered.
    const char* want = payloadSignature(vt, buffer);
    if (!want || sd_bus_message_enter_container(m, 'v', want) <= 0)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    if (vt & VT_ARRAY) {
        hr = readArray(m, vt & VT_TYPEMASK, v);
    } else {
        switch (vt) {
        case VT_I1: {
            std::int16_t s = 0;
            hr = read(sd_bus_message_read_basic(m, 'n', &s));
            // A VT_I1 outside -128..127, such as 200, is refused rather than wrapped.
            if (SUCCEEDED(hr) && (s < -128 || s > 127))
                hr = E_INVALIDARG;
            v.cVal = static_cast<char>(s);
            break;
        }
        case VT_R4: {
            double d = 0;
            hr = read(sd_bus_message_read_basic(m, 'd', &d));
            // floatOf refuses finite doubles beyond the FLOAT range.
            if (SUCCEEDED(hr))
                hr = floatOf(d, v.fltVal);
            break;
        }
        case VT_BOOL: {
            int b = 0;
            hr = read(sd_bus_message_read_basic(m, 'b', &b));
            // Any nonzero "b" is read as VARIANT_TRUE.
            v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        }
        case VT_BSTR:
            hr = readBstr(m, v.bstrVal);
            break;
        case VT_DECIMAL: {
            DECIMAL d{};
            hr = readDecimal(m, d);
            v.decVal = d;  // overwrites vt with the decimal's wReserved
            break;
        }
        default:
            // The rest are laid out as their D-Bus type (want is one of theirs).
            hr = read(sd_bus_message_read_basic(m, want[0], &v.llVal));
            break;
        }
        // vt is set only after the value has been stored, so the DECIMAL copy, which overlaps vt,
        // ends up with VT_DECIMAL.
        if (SUCCEEDED(hr))
            v.vt = vt;
    }
    if (SUCCEEDED(hr) && sd_bus_message_exit_container(m) < 0)
        hr = E_INVALIDARG;
    // On failure, anything v came to own is freed and v is left VT_EMPTY.
    if (FAILED(hr)) {
        VariantClear(&v);
        VariantInit(&v);
    }
    return hr;
}

HRESULT checkVariant(const VARIANT& v)
{
    // This applies appendPayload's rules without writing anything. For arrays of VARIANT it
    // recurses into every element, so a nested interface anywhere fails the whole value.
    if (v.vt & VT_ARRAY) {
        const VARTYPE base = v.vt & VT_TYPEMASK;
        SAFEARRAY* psa = v.parray;
        if ((v.vt & (VT_BYREF | VT_VECTOR | VT_RESERVED)) || !scalarSignature(base) || !psa || SafeArrayGetDim(psa) != 1 ||
            psa->cbElements != arrayElementSize(base))
            return DISP_E_BADVARTYPE;
        if (base == VT_VARIANT)
            for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i)
                if (const HRESULT hr = checkVariant(static_cast<const VARIANT*>(psa->pvData)[i]); FAILED(hr))
                    return hr;
        return S_OK;
    }
    // A bare VT_VARIANT is refused here even though scalarSignature has an entry for it, matching
    // payloadSignature.
    return v.vt == VT_EMPTY || v.vt == VT_NULL || (v.vt != VT_VARIANT && scalarSignature(v.vt)) ? S_OK : DISP_E_BADVARTYPE;
}

HRESULT floatOf(double d, FLOAT& out)
{
    // Only finite values beyond FLT_MAX fail, such as 1e39. Infinities and NaN convert as they
    // are, and tiny values round toward zero.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
        return E_INVALIDARG;
    out = static_cast<FLOAT>(d);
    return S_OK;
}

HRESULT encodeVariant(sd_bus_message* m, const VARIANT& v)
{
    // The vt goes first as a uint16, flags included, so the receiver knows which payload signature
    // to expect.
    HRESULT hr = written(sd_bus_message_open_container(m, 'r', "qv"));
    if (SUCCEEDED(hr))
        hr = written(sd_bus_message_append_basic(m, 'q', &v.vt));
    if (SUCCEEDED(hr))
        hr = appendPayload(m, v);
    return SUCCEEDED(hr) ? written(sd_bus_message_close_container(m)) : hr;
}

HRESULT decodeVariant(sd_bus_message* m, VARIANT& v)
{
    // v is initialised first, so every early return leaves it VT_EMPTY; VariantInit frees nothing
    // that v held before.
    VariantInit(&v);
    VARTYPE vt = 0;
    if (sd_bus_message_enter_container(m, 'r', "qv") <= 0 || sd_bus_message_read_basic(m, 'q', &vt) <= 0)
        return E_INVALIDARG;
    HRESULT hr = readPayload(m, vt, v);
    // When the struct does not close, the decoded value is freed and v is reset to VT_EMPTY.
    if (SUCCEEDED(hr) && sd_bus_message_exit_container(m) < 0) {
        VariantClear(&v);
        VariantInit(&v);
        hr = E_INVALIDARG;
    }
    return hr;
}

}  // namespace com::bus
