#pragma once
// VARIANTs on the bus, for the wire format's records and arguments (dbus_wire.cpp): the "v"
// of a "(qv)" pair for each VARTYPE, and back.
#include <cerrno>

#include "platform/com/variant.h"

struct sd_bus_message;

namespace com::bus {

// The result of an sd-bus call that appends a value (success from 0 on) or reads one (success
// from 1 on: 0 is a value that was not there), for both files of the wire code.
inline HRESULT written(int r)
{
    return r >= 0 ? S_OK : r == -ENOMEM ? E_OUTOFMEMORY : E_INVALIDARG;
}
inline HRESULT read(int r)
{
    return r > 0 ? S_OK : r == -ENOMEM ? E_OUTOFMEMORY : E_INVALIDARG;
}

// Appends the "v" that carries v's value; DISP_E_BADVARTYPE for what cannot travel
// (interfaces, references, types a VARIANT cannot hold), found before anything is written.
HRESULT appendPayload(sd_bus_message* m, const VARIANT& v);
// Reads the "v" into v (empty before) for its VARTYPE; E_INVALIDARG when they do not match,
// E_OUTOFMEMORY when the task allocator refuses. The "v" is read whole in any case.
HRESULT readPayload(sd_bus_message* m, VARTYPE vt, VARIANT& v);
// Whether appendPayload can carry v.
HRESULT checkVariant(const VARIANT& v);
// A FLOAT from the double it travels as; E_INVALIDARG beyond FLOAT's range.
HRESULT floatOf(double d, FLOAT& out);

}  // namespace com::bus
