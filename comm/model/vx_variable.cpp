/*
 * Holds each variable's value and quality, turns text into values, and drives reads, writes and
 * simulation. A variable finds its station through its first non-folder ancestor; plain and
 * date-time reads and writes are queued on the station's channel through ChannelLink. The
 * station's DRW service variables run one block transfer through the buffer variable. WriteValue
 * starts it, and SetQuality, SetReadPending and SetWritePending settle the status variable as it
 * ends. InitValue builds Value and ClientValue from CanonicalType and ArrayCount, and
 * ArrayTooLarge keeps arrays beyond the limits from being allocated or transferred.
 */
#include "comm/model/vx_variable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "comm/model/vx_link.h"
#include "comm/model/vx_station.h"
#include "comm/settings/vx_def.h"
#include "comm/text/vx_lang.h"
#include "platform/clock.h"
#include "platform/com/locale.h"
#include "platform/com/safearray.h"

namespace vx {

namespace {

// One engine shared by every variable's simulation, seeded once from random_device on first use;
// SeedSimulation can reseed it.
std::mt19937& simRandom()
{
    static std::mt19937 rng(std::random_device{}());
    return rng;
}

// GetScaled and SetScaled use this, so a boolean, string, date or array variable never reports
// itself scaled even if Scaled was set.
bool isScalableType(VARTYPE t)
{
    switch (t) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
        return true;
    default:
        return false;
    }
}

// Kinds whose values come from the model rather than a PLC read; SetKind gives them good quality
// as soon as they are assigned.
bool isGoodAtOnce(std::int32_t kind)
{
    switch (kind) {
    case vkDrwAddress:
    case vkDrwLength:
    case vkDrwControl:
    case vkDrwStatus:
    case vkDrwZone:
    case vkPhoneNumber:
    case vkControlAlt:
    case vkDialState:
    case vkCallResult:
    case vkModemError:
    case vkDialStateText:
    case vkCallResultText:
    case vkModemErrorText:
    case vkModemNumber:
    case vkConControl:
    case vkStationField41:
    case vkModStatus:
    case vkModStatusStr:
    case vkModModemType:
        return true;
    default:
        return false;
    }
}

// Always throws, so a caller's result is left as it was whenever conversion fails.
[[noreturn]] void conversionFailed(const std::string& text, VARTYPE type)
{
    throw EConvertError("'" + text + "' is not a valid value of type " + std::to_string(type));
}

// Only spaces and tabs are removed; other whitespace stays and then fails parsing.
std::string trimBlanks(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return s.substr(a, b - a);
}

// Decimal with an optional sign, or hexadecimal after "$" or "0x".
bool parseInteger(const std::string& raw, long long& out)
{
    // Example: " -$1F " gives -31 and "0x10" gives 16. "-", "$" and "0x" alone fail because no
    // digit follows the prefix.
    const std::string s = trimBlanks(raw);
    if (s.empty())
        return false;
    std::size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-')
        negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size())
        return false;
    unsigned long long value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // Rejects before multiplying, so value * base + d can never wrap past 64 bits.
        if (value > (0xFFFFFFFFFFFFFFFFull - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
            return false;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    // A negative magnitude may reach 2^63, so the smallest 64-bit integer parses; 0 - value forms
    // its two's complement.
    if (negative) {
        if (value > 0x8000000000000000ull)
            return false;
        out = static_cast<long long>(0 - value);
    } else {
        if (value > 0x7FFFFFFFFFFFFFFFull)
            return false;
        out = static_cast<long long>(value);
    }
    return true;
}

// One scalar from text; the element rule of arrays uses it as well.
void textToScalar(const std::string& text, VARTYPE type, const TVariable& variable, com::Variant& result)
{
    // Built in a local so result changes only after every step has succeeded.
    com::Variant out;
    switch (type) {
    case VT_I2:
    case VT_I4:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    // Every integer type is parsed as a 64-bit integer first; the changeType below then converts
    // it to the target, and the text is rejected if that fails.
    case VT_UI8: {
        long long n = 0;
        if (!parseInteger(text, n))
            conversionFailed(text, type);
        out.setI8(n);
        break;
    }
    case VT_R4:
    case VT_R8:
    // Parsed with the user's default locale, so decimal separator and date format follow the
    // user's settings; VT_R4 is read as VT_R8 and narrowed below.
    case VT_DATE: {
        com::Variant s;
        s.setString(trimBlanks(text));
        if (FAILED(VariantChangeTypeEx(out.put(), s.get(), LOCALE_USER_DEFAULT, 0, type == VT_DATE ? VT_DATE : VT_R8)))
            conversionFailed(text, type);
        break;
    }
    case VT_BSTR:
        out.setString(text);
        break;
    // True only for an exact match with TrueText; any other text, even with padding, gives false
    // and never an error.
    case VT_BOOL:
        out.setBool(text == variable.TrueText);
        break;
    default:
        conversionFailed(text, type);
    }
    if (FAILED(out.changeType(type)))
        conversionFailed(text, type);
    result = std::move(out);
}

// Decides whether the character at pos belongs to the element being collected; TextToVariant drops
// the rest. length returns how many bytes were taken, which is more than one for a longer decimal
// separator. A minus is taken only as the first collected character, so "1-2" collects "12".
// Unsigned elements take digits only, so "-5" becomes "5". For element types not listed, nothing
// is collected.
bool collectsCharacter(VARTYPE elementType, const std::string& text, std::size_t pos, bool nothingYet,
                       const std::string& decimalSeparator, std::size_t& length)
{
    const char c = text[pos];
    length = 1;
    const bool digit = c >= '0' && c <= '9';
    switch (elementType) {
    case VT_I2:
    case VT_I4:
        return digit || (c == '-' && nothingYet);
    case VT_R4:
    case VT_R8:
        if (!decimalSeparator.empty() && text.compare(pos, decimalSeparator.size(), decimalSeparator) == 0) {
            length = decimalSeparator.size();
            return true;
        }
        return digit || (c == '-' && nothingYet);
    case VT_DATE:
        return digit || c == '.';
    case VT_BSTR:
    case VT_BOOL:
        return true;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
        return digit;
    default:
        return false;
    }
}

// The value is copied because the call needs a mutable pointer. A BSTR is passed as the string
// itself, other types as the address of the union's data.
void putElement(SAFEARRAY* psa, LONG index, const com::Variant& value)
{
    com::Variant v(value);
    LONG i = index;
    HRESULT hr;
    if (v.vt() == VT_BSTR)
        hr = SafeArrayPutElement(psa, &i, v.get()->bstrVal);
    else
        hr = SafeArrayPutElement(psa, &i, &v.get()->llVal);
    if (FAILED(hr))
        throw EConvertError("array element " + std::to_string(index) + " cannot be stored");
}

}  // namespace

TVariable::TVariable(TTreeObject* owner) : TTreeObject(owner)
{
    ObjectType = otVariable;
    // The default name is the localized text followed by the object's ID.
    Name = GetLangText(kMsgNewVariableName) + std::to_string(ID);
}

TVariable::~TVariable()
{
    // A station must not keep a binding to a variable that is gone.
    if (TStation* st = GetStation())
        st->UnbindServiceVariable(this);
}

// Folders between the variable and its owner are skipped; null when that first non-folder ancestor
// is not a station, for example a modem.
TStation* TVariable::GetStation() const
{
    TTreeObject* node = FirstNonFolderAncestor(Owner);
    return node && node->ObjectType == otStation ? static_cast<TStation*>(node) : nullptr;
}

// With no owner the result is Name alone; with only folders above, it starts with the folder
// names.
std::string TVariable::GetFullName() const
{
    std::string folders;
    TTreeObject* node = Owner;
    while (node && node->ObjectType == otFolder) {
        folders += node->Name + ".";
        node = node->Owner;
    }
    std::string name = node ? node->Name + "." : std::string();
    return name + folders + Name;
}

bool TVariable::GetScaled() const { return Scaled && isScalableType(CanonicalType); }

void TVariable::SetScaled(bool on) { Scaled = on && isScalableType(CanonicalType); }

void TVariable::SetActive(bool on)
{
    // Unchanged activity skips the station's recount.
    if (on == Active)
        return;
    Active = on;
    if (TStation* st = GetStation())
        st->RecountActive();
}

void TVariable::SetQuality(std::uint16_t quality)
{
    // Compared with the requested quality, so a comm failure repeated while last-known is stored
    // still runs the rules below.
    if (quality == Quality)
        return;
    TStation* st = GetStation();
    // Example: stored qGood and new qCommFailure give qLastKnown; on a blocked station the stored
    // quality stays as it was.
    if (st && st->State == ssBlocked && quality == qCommFailure) {
        // a blocked station's values are not failures of the line
    } else if ((Quality == qGood || Quality == qLastKnown) && quality == qCommFailure) {
        Quality = qLastKnown;
    } else {
        Quality = quality;
    }
    // Tests the quality passed in, not the one stored, so a DRW transfer still fails when a
    // blocked station kept its old quality. Only a status still reading or writing is turned into
    // a failure.
    if (Kind == vkDrwDataBuffer && (quality & 0xC0) == 0 && st && st->DRW_Status) {
        const std::int32_t status = VariableNumber(st->DRW_Status, drwIdle);
        if (status == drwReading)
            SetVariableNumber(st->DRW_Status, drwReadFailed);
        else if (status == drwWriting)
            SetVariableNumber(st->DRW_Status, drwWriteFailed);
    }
}

void TVariable::SetForced(bool on)
{
    // Forcing shows local override; releasing leaves uncertain until a new value arrives.
    Forced = on;
    SetQuality(on ? qLocalOverride : qUncertain);
}

void TVariable::SetKind(std::int32_t kind)
{
    if (kind == Kind)
        return;
    Kind = kind;
    // Changing to a kind outside that list keeps the current quality.
    if (isGoodAtOnce(kind))
        SetQuality(qGood);
}

void TVariable::SetReadPending(std::int32_t count)
{
    const std::int32_t before = ReadPending;
    // Negative counts clamp to 0.
    ReadPending = count > 0 ? count : 0;
    if (ReadPending != 0)
        return;
    TStation* st = GetStation();
    // Only the transition from pending to none of the station's buffer variable settles the DRW
    // status.
    if (before > 0 && st && st->DRW_DataBuffer == this && st->DRW_Status) {
        // "read done" only when this read was answered, never from an older good quality
        if (ReadAnswered)
            SetVariableNumber(st->DRW_Status, drwReadDone);
        else if (VariableNumber(st->DRW_Status, drwIdle) == drwReading)
            SetVariableNumber(st->DRW_Status, drwReadFailed);
    }
    // Multipart bookkeeping is cleared whenever nothing remains pending, even if nothing was
    // pending before.
    ReadOffset = ReadParts = ReadPartsDone = 0;
}

void TVariable::SetWritePending(std::int32_t count)
{
    const std::int32_t before = WritePending;
    WritePending = count > 0 ? count : 0;
    if (WritePending != 0)
        return;
    TStation* st = GetStation();
    // The acknowledgement sets "write done" before the packet goes; a write that ends still
    // "writing" was dropped or failed.
    if (before > 0 && st && st->DRW_DataBuffer == this && st->DRW_Status &&
        VariableNumber(st->DRW_Status, drwIdle) == drwWriting)
        SetVariableNumber(st->DRW_Status, drwWriteFailed);
    WriteOffset = WriteParts = WritePartsDone = 0;
}

// Returns false only when something throws, such as an InitialValue that does not convert; Value
// then keeps the zero value built below.
bool TVariable::InitValue()
{
    try {
        if (ArrayTooLarge(*this)) {
            // Never allocated: one typo in a declared count must not take gigabytes.
            Value.clear();
            ClientValue.clear();
            RequestedType = CanonicalType;
            SetQuality(qConfigError);
            return true;
        }
        ZeroValue(CanonicalType, ArrayCount, Value);
        // A scaled variable keeps a client value of its own type; otherwise the client sees Value
        // unchanged and in the canonical type.
        if (GetScaled()) {
            ZeroValue(RequestedType, ArrayCount, ClientValue);
        } else {
            ClientValue = Value;
            RequestedType = CanonicalType;
        }
        // Station fields are published only into a station's own variables, and modem state
        // only by the modem that holds the variable directly.
        TStation* st = GetStation();
        // Re-applies the station's current dial, call and modem-error state so a new variable
        // shows them at once rather than after the next change.
        switch (Kind) {
        case vkDialState:
        case vkDialStateText:
            if (st)
                st->SetDialState(st->DialState);
            break;
        case vkCallResult:
        case vkCallResultText:
            if (st)
                st->SetCallResult(st->CallResult);
            break;
        case vkModemError:
        case vkModemErrorText:
            if (st)
                st->SetModemError(st->ModemError);
            break;
        case vkModStatus:
        case vkModStatusStr:
            if (Owner && Owner->ObjectType == otModem)
                ChannelLink().PublishModemState(*Owner);
            break;
        case vkTimeStamp:
            // signed, so that the first time stamp after it always passes the check
            Value.setI4(-1);
            break;
        default:
            break;
        }
        // Applied last, so it overrides both the zero value and the time stamp's -1.
        if (!InitialValue.empty())
            TextToVariant(InitialValue, CanonicalType, *this, Value);
        return true;
    } catch (...) {
        return false;
    }
}

// Example: linearAddress 2 * kZoneBytes + 10 gives Zone 2 | 0x80 and Address 10. Anything below 0
// or at or above kZoneMEnd gives kZoneOutside and Address 0.
void TVariable::PlaceInZoneM(std::int64_t linearAddress)
{
    if (linearAddress < 0 || linearAddress >= kZoneMEnd) {
        Zone = kZoneOutside;
        Address = 0;
        return;
    }
    Zone = static_cast<std::int32_t>(linearAddress / kZoneBytes) | 0x80;
    Address = static_cast<std::int32_t>(linearAddress % kZoneBytes);
}

// done true means finished now; false means a read was queued and finishes later through the
// pending count. Forced variables and service kinds succeed at once without touching the PLC.
// QueueRead gets 5 for plain and 6 for date-time.
HRESULT TVariable::RequestRead(bool& done)
{
    done = true;
    try {
        TStation* st = GetStation();
        if (!st || !st->Channel)
            return E_FAIL;
        if (ArrayTooLarge(*this)) {
            SetQuality(qConfigError);
            return E_FAIL;
        }
        if (Forced)
            return S_OK;
        if (Kind != vkPlain && Kind != vkDateTime)
            return S_OK;
        const TQueueResult r = ChannelLink().QueueRead(*st, *this, Kind == vkPlain ? 5 : 6);
        if (r == TQueueResult::NotQueued)
            return E_FAIL;
        done = false;
        return S_OK;
    } catch (...) {
        done = true;
        return E_FAIL;
    }
}

// First keeps DRW service values in range: address at least 0, length between 0 and the buffer's
// element count, zone between 0 and 4. A connection control value goes to the station.
HRESULT TVariable::WriteValue(bool& done)
{
    done = true;
    try {
        TStation* st = GetStation();
        if (!st)
            return E_FAIL;
        switch (Kind) {
        case vkDrwAddress:
            if (VariableNumber(this) < 0)
                SetVariableNumber(this, 0);
            break;
        case vkDrwLength: {
            std::int32_t length = VariableNumber(this);
            if (length < 0)
                length = 0;
            if (st->DRW_DataBuffer && (st->DRW_DataBuffer->Value.vt() & VT_ARRAY) && st->DRW_DataBuffer->Value.get()->parray) {
                const auto count = static_cast<std::int32_t>(st->DRW_DataBuffer->Value.get()->parray->rgsabound[0].cElements);
                if (length > count)
                    length = count;
            }
            if (length != VariableNumber(this))
                SetVariableNumber(this, length);
            break;
        }
        case vkDrwZone: {
            const std::int32_t zone = VariableNumber(this);
            if (zone < 0 || zone > 4)
                SetVariableNumber(this, zone < 0 ? 0 : 4);
            break;
        }
        case vkConControl:
            st->SetControl(VariableNumber(this, st->ConnectionControl));
            break;
        default:
            break;
        }

        // Only unforced plain and date-time variables write to the PLC; every other kind ends here
        // or in the DRW block below.
        const bool plcWrite = (Kind == vkPlain || Kind == vkDateTime) && !Forced;
        if (ArrayTooLarge(*this)) {
            // Nothing can take it; the value the client wrote is not kept either.
            Value.clear();
            SetQuality(qConfigError);
            return E_FAIL;
        }
        // Service writes still succeed with no channel, since they change only model state.
        if (!st->Channel)
            return plcWrite ? E_FAIL : S_OK;  // a PLC write with no way to the PLC is not done

        if (plcWrite) {
            if (ChannelLink().QueueWrite(*st, *this, Kind == vkPlain ? 0 : 1) == TQueueResult::NotQueued)
                return E_FAIL;
            done = false;
            return S_OK;
        }

        if (Kind == vkDrwControl) {
            // Truncated to 16 bits. A value equal to LastDrwControl does nothing, so a client
            // repeats a transfer by writing another value, such as 0, in between.
            const auto control = static_cast<std::uint16_t>(VariableNumber(this));
            if (control == 0)
                SetVariableNumber(st->DRW_Status, drwIdle);
            if (control == st->LastDrwControl)
                return S_OK;
            TVariable* buffer = st->DRW_DataBuffer;
            if (buffer) {
                std::int32_t address = VariableNumber(st->DRW_Address);
                if (address < 0)
                    address = 0;
                const std::int32_t zone = VariableNumber(st->DRW_Zone);
                // Without a zone variable, or with zone M chosen, the address is linear and is
                // split into zone and offset; other zones take the address as given.
                if (!st->DRW_Zone || zone == kConfigZoneM) {
                    buffer->PlaceInZoneM(address);
                } else {
                    buffer->Zone = zone;
                    buffer->Address = address;
                }
                if (st->DRW_Length) {
                    std::int32_t length = VariableNumber(st->DRW_Length);
                    if (length < 0)
                        length = 0;
                    // Example: length 50 on a buffer holding 20 elements is cut to 20 and written
                    // back, so the client sees what will move. ArrayCount then limits the transfer
                    // to that many elements.
                    if (buffer->CanonicalType & VT_ARRAY) {
                        // A buffer without an array value (one too large to hold) holds nothing.
                        const bool held = (buffer->Value.vt() & VT_ARRAY) && buffer->Value.get()->parray;
                        const auto count =
                            held ? static_cast<std::int32_t>(buffer->Value.get()->parray->rgsabound[0].cElements) : 0;
                        if (length > count) {
                            length = count;
                            SetVariableNumber(st->DRW_Length, length);
                        }
                    }
                    buffer->ArrayCount = length;
                }
            }
            // The status is set before queueing so that a refused queue can overwrite it with the
            // failure at once; other control values only record themselves.
            if (control == 1) {
                SetVariableNumber(st->DRW_Status, drwReading);
                if (!buffer || ChannelLink().QueueRead(*st, *buffer, 0) != TQueueResult::Queued)
                    SetVariableNumber(st->DRW_Status, drwReadFailed);
            } else if (control == 2) {
                SetVariableNumber(st->DRW_Status, drwWriting);
                if (!buffer || ChannelLink().QueueWrite(*st, *buffer, 0) != TQueueResult::Queued)
                    SetVariableNumber(st->DRW_Status, drwWriteFailed);
            }
            st->LastDrwControl = control;
        }
        return S_OK;
    } catch (...) {
        done = true;
        return E_FAIL;
    }
}

// UpdatePeriod is in milliseconds. Example: a period of 1000 with LastUpdate t is due once now
// reaches t plus one second and no read is pending.
bool TVariable::ReadDue(double now) const
{
    return Active && Readable && ReadPending == 0 && UpdatePeriod > 0 &&
           LastUpdate + MsToDateTime(UpdatePeriod) <= now && !ArrayTooLarge(*this);
}

// Runs only for forced variables with a simulation function, once SimPeriod has passed. It returns
// true whenever it runs, even for an unknown function, which only advances LastUpdate. A value
// that is not numeric restarts from 0.
bool TVariable::SimulationStep(double now)
{
    if (!Forced || SimFunction == 0 || !(LastUpdate + MsToDateTime(SimPeriod) < now))
        return false;
    const std::optional<double> current = Value.toR8();
    double x = current.value_or(0.0);
    if (SimFunction == 1) {
        // R from 0 to m inclusive, centred, so the walk goes up as often as down; a step
        // too small to round to a whole range still walks by SimStep either way.
        const double step = std::fabs(SimStep);
        // Example: SimStep 1.5 gives m 3, r 0 to 3 and moves -1.5, -0.5, 0.5 or 1.5. SimStep 0.3
        // gives m 1, moving -0.3 or 0.3. SimStep 0.2 rounds to 0, so m becomes 2 and the moves are
        // -0.2, 0 or 0.2.
        double m = std::nearbyint(step * 2);  // the default rounding mode is half to even
        if (m < 1)
            m = 2;
        std::uniform_int_distribution<long long> draw(0, static_cast<long long>(m));
        const double r = static_cast<double>(draw(simRandom()));
        x += (r - m / 2) * (2 * step / m);
        if (x > SimHigh)
            x = SimHigh;
        if (x < SimLow)
            x = SimLow;
    } else if (SimFunction == 2) {
        x += SimStep;
        if (x > SimHigh)
            x = SimLow;
    }
    if (SimFunction == 1 || SimFunction == 2) {
        com::Variant next;
        next.setR8(x);
        // If the canonical type cannot take the number, Value stays as it was, yet LastUpdate
        // still advances.
        if (SUCCEEDED(next.changeType(CanonicalType)))
            Value = std::move(next);
    }
    LastUpdate = now;
    return true;
}

// Arrays come from ";"-separated elements. Example: an I4 array of count 3 and text "1; 2;3;4"
// gives 1, 2 and 3; the space is dropped and "4" is never read. Elements not given stay zero. An
// empty element between two ";" fails, because empty text does not parse.
void TextToVariant(const std::string& text, VARTYPE type, const TVariable& variable, com::Variant& result)
{
    if (!(type & VT_ARRAY)) {
        textToScalar(text, type, variable, result);
        return;
    }
    const VARTYPE elementType = type & VT_TYPEMASK;
    com::Variant array;
    ZeroValue(type, variable.ArrayCount, array);
    // ZeroValue gives no array when the count is over the limit or creation fails.
    if (!(array.vt() & VT_ARRAY))
        conversionFailed(text, type);
    SAFEARRAY* psa = array.get()->parray;
    const auto count = static_cast<LONG>(psa->rgsabound[0].cElements);
    // Taken from the process locale and used only to pick which characters to collect.
    const std::string separator = com::processLocale().decimalSeparator;

    LONG index = 0;
    std::string collected;
    bool seen = false;  // characters since the last ";"
    auto storeElement = [&] {
        if (index < count) {
            com::Variant element;
            textToScalar(collected, elementType, variable, element);
            putElement(psa, index, element);
        }
        ++index;
        collected.clear();
        seen = false;
    };
    // Stops at the declared count, so surplus elements are never parsed.
    for (std::size_t pos = 0; pos < text.size() && index < count;) {
        if (text[pos] == ';') {
            storeElement();
            ++pos;
            continue;
        }
        seen = true;
        std::size_t length = 1;
        if (collectsCharacter(elementType, text, pos, collected.empty(), separator, length))
            collected.append(text, pos, length);
        pos += length;
    }
    // A trailing ";" adds no element, because nothing was seen after it.
    if (seen && index < count)
        storeElement();
    result = std::move(array);
}

// Negative counts count as 0. A forced array passes up to kMaxForcedArrayElements whatever its
// byte size. Any other array must stay within kMaxArrayElements and within one zone's bytes;
// boolean elements pack eight per byte, so 100 take 13 bytes.
bool ArrayTooLarge(const TVariable& v)
{
    if (!(v.CanonicalType & VT_ARRAY))
        return false;
    const std::int64_t count = std::max(v.ArrayCount, 0);
    if (v.Forced && count <= kMaxForcedArrayElements)
        return false;
    if (count > kMaxArrayElements)
        return true;
    const std::int64_t bytes =
        v.CanonicalType == (VT_ARRAY | VT_BOOL) ? (count + 7) / 8 : count * VariableElementSize(v);
    return bytes > kZoneBytes;
}

VARTYPE ArrayElementType(VARTYPE arrayType) { return static_cast<VARTYPE>(arrayType & ~VT_ARRAY); }

// Bytes per element; 0 for strings and any type not listed. Packed boolean arrays are sized by
// their callers.
std::int32_t FixedTypeSize(VARTYPE type)
{
    switch (type) {
    case VT_I2:
    case VT_UI2:
        return 2;
    case VT_I4:
    case VT_R4:
    case VT_UI4:
        return 4;
    case VT_R8:
    case VT_DATE:
        return 8;
    case VT_BOOL:
    case VT_UI1:
        return 1;
    default:
        return 0;
    }
}

// Example: an R8 array of 10 gives 80, a string of StringLength 12 gives 12, and a boolean array
// of 9 gives 2. Results above the 32-bit maximum are capped there.
std::int32_t VariableDataSize(const TVariable& v)
{
    // In 64 bits: a declared count from a damaged file must not wrap into a small size.
    const std::int64_t count = std::max(v.ArrayCount, 0);
    const std::int64_t length = std::max(v.StringLength, 0);
    std::int64_t size = 0;
    switch (v.CanonicalType) {
    case VT_BSTR:
        size = length;
        break;
    case VT_ARRAY | VT_BSTR:
        size = count * length;
        break;
    case VT_ARRAY | VT_BOOL:
        size = (count + 7) / 8;
        break;
    default:
        size = (v.CanonicalType & VT_ARRAY) ? count * FixedTypeSize(ArrayElementType(v.CanonicalType))
                                            : FixedTypeSize(v.CanonicalType);
        break;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
}

// Scalars count as 1. Array elements count at least 1, so an array of zero-length strings still
// counts one byte per element in ArrayTooLarge.
std::int32_t VariableElementSize(const TVariable& v)
{
    if (!(v.CanonicalType & VT_ARRAY))
        return 1;
    const VARTYPE element = ArrayElementType(v.CanonicalType);
    return element == VT_BSTR ? std::max(v.StringLength, 1) : std::max(FixedTypeSize(element), 1);
}

// Produces an empty variant for an array over kMaxArrayElements, a failed array creation, or an
// unlisted scalar type. A negative count gives a zero-length vector with lower bound 0.
void ZeroValue(VARTYPE type, std::int32_t count, com::Variant& result)
{
    com::Variant out;
    if ((type & VT_ARRAY) && count > kMaxArrayElements) {
        result = std::move(out);
        return;
    }
    if (type & VT_ARRAY) {
        SAFEARRAY* psa = SafeArrayCreateVector(type & VT_TYPEMASK, 0, count > 0 ? static_cast<ULONG>(count) : 0);
        if (psa)
            out.setArray(psa);
    } else {
        switch (type) {
        case VT_I2: out.setI2(0); break;
        case VT_I4: out.setI4(0); break;
        case VT_R4: out.setR4(0); break;
        case VT_R8: out.setR8(0); break;
        case VT_DATE: out.setDate(0); break;
        case VT_BSTR: out.setString(std::string_view()); break;
        case VT_BOOL: out.setBool(false); break;
        case VT_UI1: out.setUI1(0); break;
        case VT_UI2: out.setUI2(0); break;
        case VT_UI4: out.setUI4(0); break;
        default: break;
        }
    }
    result = std::move(out);
}

// A null variable is ignored; only a scalar target type other than I4 or empty is converted.
void SetVariableNumber(TVariable* variable, std::int32_t value)
{
    if (!variable)
        return;
    com::Variant v;
    v.setI4(value);
    const VARTYPE t = variable->CanonicalType;
    if (!(t & VT_ARRAY) && t != VT_I4 && t != VT_EMPTY)
        (void)v.changeType(t);  // a number the type cannot hold stays a 4-byte integer
    variable->Value = std::move(v);
}

void SetVariableText(TVariable* variable, const std::string& text)
{
    if (variable)
        variable->Value.setString(text);
}

// Null, or a value with no 4-byte integer form, gives the fallback.
std::int32_t VariableNumber(const TVariable* variable, std::int32_t fallback)
{
    if (!variable)
        return fallback;
    return variable->Value.toI4().value_or(fallback);
}

// Reseeding the shared engine makes later simulated walks repeat exactly.
void SeedSimulation(std::uint32_t seed) { simRandom().seed(seed); }

}  // namespace vx
