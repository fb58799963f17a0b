// The calls between processes: serving one that came in (decoding and checking every
// argument, calling the object through its table, answering), and making one through a
// proxy (encoding, waiting while serving what comes in, decoding the answer into task memory).
#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "dbus_names.h"
#include "dbus_transport_impl.h"
#include "platform/com/alloc.h"

namespace com {

namespace {

// Out values that are pointers: null until an answer fills them, and null after a failure.
bool isPointerOut(const ParamInfo& p)
{
    // Str and Itf outs are pointers themselves and join OutArray and OutRecord here; scalar outs
    // keep whatever the caller put in them.
    return p.shape == Shape::OutArray || p.shape == Shape::OutRecord ||
           (p.shape == Shape::Out && (p.type == WireType::Str || p.type == WireType::Itf));
}

// A count parameter's value on the calling side.
std::uint32_t u32At(void* const* args, int index)
{
    // args[index] points at the argument, so the count is read through it; the parameter there
    // must be a 32-bit unsigned value.
    return *static_cast<const std::uint32_t*>(args[index]);
}

// The answer did not come in time.
bool isLate(const char* error)
{
    // A null name never counts as late.
    return error && (!std::strcmp(error, SD_BUS_ERROR_NO_REPLY) || !std::strcmp(error, SD_BUS_ERROR_TIMEOUT) ||
                     !std::strcmp(error, "org.freedesktop.DBus.Error.TimedOut"));
}

// A parameter's storage on the serving side: its value as the method receives it, what an
// in or out pointer points to, and the elements of an array.
struct Slot {
    alignas(16) std::byte value[16] = {};   // the widest value passed is an IID
    alignas(16) std::byte target[32] = {};  // the widest single out value is a VARIANT
    // The decoded elements of an InArray, or the zeroed storage of an OutBuffer; count is the
    // number of InArray elements decoded.
    std::vector<std::byte> buffer;
    std::size_t count = 0;
    // Bit i of the caller's null mask: the caller passed no pointer for this parameter.
    bool null = false;

    // For every shape but Value, value holds the pointer the method receives, so argv can point at
    // value in all cases.
    void setPointer(void* p) { *reinterpret_cast<void**>(value) = p; }
    void* targetPointer() const { return *reinterpret_cast<void* const*>(target); }
};

// How many elements an out array or buffer holds after the call.
std::size_t filledCount(const MethodInfo& m, const Slot* frame, const ParamInfo& p, HRESULT hr)
{
    // The requested size is the caller's count only when that count travels as a value; otherwise
    // it is 0.
    const std::uint32_t requested = p.count >= 0 && m.params[p.count].shape == Shape::Value
                                        ? *reinterpret_cast<const std::uint32_t*>(frame[p.count].value)
                                        : 0;
    if (p.filled >= 0) {
        const Slot& f = frame[p.filled];
        // A filled count the caller left null is taken as the full request on S_OK and as 0
        // otherwise; the result is capped by the request, so a method claiming 12 of 10 yields 10.
        const std::size_t n = f.null ? (hr == S_OK ? requested : 0) : *reinterpret_cast<const std::uint32_t*>(f.target);
        return std::min<std::size_t>(n, requested);
    }
    if (m.params[p.count].shape == Shape::Value)
        return requested;
    const Slot& c = frame[p.count];
    // With an out count, what the method wrote is used, capped at kMaxArrayCount, and a null count
    // slot gives 0.
    return c.null ? 0 : std::min<std::size_t>(*reinterpret_cast<const std::uint32_t*>(c.target), bus::kMaxArrayCount);
}

}  // namespace

namespace bus {

HRESULT invokeRemote(ProxyManager& manager, const InterfaceInfo& itf, const MethodInfo& method, void* const* args)
{
    // With no transport, pointer outs are still cleared so the caller finds null in each of them
    // after RPC_E_DISCONNECTED.
    if (!manager.transport) {
        for (std::size_t i = 0; i < method.params.size(); ++i)
            if (isPointerOut(method.params[i]) && *static_cast<void**>(args[i]))
                **static_cast<void***>(args[i]) = nullptr;
        return RPC_E_DISCONNECTED;
    }
    return manager.transport->callRemote(manager, itf, method, args);
}

}  // namespace bus

void DBusTransport::Impl::serveCall(const std::shared_ptr<Peer>& peer, sd_bus_message* msg, const InterfaceInfo& itf,
                                    const MethodInfo& m, void* target)
{
    // The whole signature is checked before anything is read, so a mismatched request is answered
    // with E_INVALIDARG and nothing is decoded or invoked.
    if (std::strcmp(sd_bus_message_get_signature(msg, 1), m.request) != 0) {
        replyResult(*peer, msg, E_INVALIDARG);
        return;
    }
    Marshaller marshaller(*this, peer);
    bus::WireContext ctx{&marshaller};
    std::uint32_t nullMask = 0;
    // The first argument is the null mask callRemote builds: bit i is set when the caller passed a
    // null pointer for parameter i.
    sd_bus_message_read_basic(msg, 'u', &nullMask);
    const std::size_t params = m.params.size();
    std::array<Slot, bus::kMaxParams> frame;
    std::array<void*, bus::kMaxParams> argv{};
    HRESULT hr = S_OK;
    // Decoding: every in value is read and checked before the method sees any.
    for (std::size_t i = 0; i < params && SUCCEEDED(hr); ++i) {
        const ParamInfo& p = m.params[i];
        Slot& s = frame[i];
        s.null = (nullMask >> i) & 1;
        // For Value the method receives the slot's bytes themselves; for every other shape
        // setPointer stores there the pointer it receives.
        argv[i] = s.value;
        switch (p.shape) {
        case Shape::Value:
            // ctx.iid tells decode which interface an Itf value is to arrive as.
            ctx.iid = p.fixedIid ? p.fixedIid : &IID_IUnknown;
            hr = bus::decode(msg, p.type, s.value, ctx);
            if (SUCCEEDED(hr) && s.null && (p.type == WireType::Str || p.type == WireType::Itf))
                bus::release(p.type, s.value);
            break;
        case Shape::InPtr:
            hr = bus::decode(msg, p.type, s.target, ctx);
            // The value is decoded even for a null pointer, since the caller still encodes zeros
            // for it; the method then receives null.
            s.setPointer(s.null ? nullptr : s.target);
            break;
        case Shape::InArray:
            hr = bus::decodeArray(msg, p.type, bus::kMaxArrayCount, s.buffer, s.count, ctx);
            // An empty array the caller did pass is still a pointer.
            s.setPointer(s.null ? nullptr : s.count > 0 ? s.buffer.data() : s.target);
            break;
        case Shape::Out:
        case Shape::OutArray:
        case Shape::OutRecord:
            // The method writes its out value into target; a null bit gives it a null pointer
            // instead.
            s.setPointer(s.null ? nullptr : s.target);
            break;
        case Shape::OutBuffer:
            break;  // sized below, once its count is known
        }
    }
    if (SUCCEEDED(hr)) {
        // Counts must agree with the arrays they size; a buffer is bounded before it is allocated.
        for (std::size_t i = 0; i < params && SUCCEEDED(hr); ++i) {
            const ParamInfo& p = m.params[i];
            Slot& s = frame[i];
            // Each non-null InArray must hold exactly the count its count parameter says: three
            // elements with a count of 4 give E_INVALIDARG.
            if (p.shape == Shape::InArray && !s.null && s.count != *reinterpret_cast<const std::uint32_t*>(frame[p.count].value))
                hr = E_INVALIDARG;
            if (p.shape == Shape::OutBuffer) {
                const std::uint32_t n = *reinterpret_cast<const std::uint32_t*>(frame[p.count].value);
                // The buffer is never allocated for a count above kMaxArrayCount; a null buffer
                // gets no storage and keeps its null pointer.
                if (n > bus::kMaxArrayCount) {
                    hr = E_INVALIDARG;
                } else if (!s.null) {
                    hr = orOutOfMemory([&] {
                        s.buffer.assign(n * bus::elementSize(p.type), std::byte{0});
                        return S_OK;
                    });
                    // As with an InArray, a zero-length buffer still receives a pointer, to
                    // target.
                    s.setPointer(n > 0 ? s.buffer.data() : s.target);
                }
            }
        }
    }
    // One client may only undo its own locks of a class object.
    const bool lockServer = *itf.iid == IID_IClassFactory && std::strcmp(m.name, "LockServer") == 0;
    // The first argument of LockServer is its BOOL: nonzero locks, zero unlocks.
    const bool locking = lockServer && *reinterpret_cast<const BOOL*>(frame[0].value) != 0;
    bool skip = false;
    if (SUCCEEDED(hr) && lockServer && !locking) {
        auto& locks = peer->locks;
        // An unlock with no matching lock from this peer skips the method, yet the caller still
        // gets S_OK; a match is removed, so two locks need two unlocks.
        const auto it = std::find_if(locks.begin(), locks.end(), [&](const auto& f) { return f.get() == target; });
        if (it == locks.end())
            skip = true;
        else
            locks.erase(it);
    }

    const bool decodedAll = SUCCEEDED(hr);
    if (decodedAll && !skip) {
        try {
            // Exceptions from the method never escape: an allocation failure becomes E_OUTOFMEMORY
            // and anything else RPC_E_FAULT.
            hr = m.invoke(target, argv.data());
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            hr = RPC_E_FAULT;
        }
    }
    // A successful lock is recorded against the peer so that a later unlock from this peer finds
    // it; if the peer left meanwhile, the lock is undone at once instead.
    if (decodedAll && !skip && lockServer && locking && SUCCEEDED(hr)) {
        if (peer->gone)
            static_cast<IClassFactory*>(target)->LockServer(FALSE);  // it left while the call ran
        else
            peer->locks.emplace_back(static_cast<IClassFactory*>(target));
    }

    // How many elements each out array holds, taken before any value is released.
    std::array<std::size_t, bus::kMaxParams> filled{};
    // Counts are only read after success; on failure every entry stays 0.
    if (decodedAll && SUCCEEDED(hr))
        for (std::size_t i = 0; i < params; ++i)
            if (m.params[i].shape == Shape::OutArray || m.params[i].shape == Shape::OutBuffer)
                filled[i] = filledCount(m, frame.data(), m.params[i], hr);

    // No reply is built when the caller expects none or has gone; a failed allocation leaves reply
    // null, and then nothing is sent.
    const bool answer = sd_bus_message_get_expect_reply(msg) > 0 && !peer->gone;
    sd_bus_message* reply = nullptr;
    if (answer && sd_bus_message_new_method_return(msg, &reply) < 0)
        reply = nullptr;
    bus::Message hold(reply);
    if (reply) {
        // The result comes first, as a signed 32-bit value, which is what decodeReply reads before
        // anything else.
        const std::int32_t result = hr;
        sd_bus_message_append_basic(reply, 'i', &result);
        if (decodedAll && SUCCEEDED(hr)) {
            // Which out strings the call left null, as a string travels as text.
            std::uint32_t nullOuts = 0;
            for (std::size_t i = 0; i < params; ++i)
                if (m.params[i].shape == Shape::Out && m.params[i].type == WireType::Str && !frame[i].targetPointer())
                    nullOuts |= 1u << i;
            sd_bus_message_append_basic(reply, 'u', &nullOuts);
            HRESULT ehr = S_OK;
            for (std::size_t i = 0; i < params && SUCCEEDED(ehr); ++i) {
                const ParamInfo& p = m.params[i];
                Slot& s = frame[i];
                switch (p.shape) {
                case Shape::Out:
                    ehr = bus::encode(reply, p.type, s.target, ctx);
                    break;
                case Shape::OutRecord: {
                    // A null record is sent as zeros so the reply keeps the shape its signature
                    // promises.
                    alignas(16) std::byte zero[128] = {};
                    const void* record = s.targetPointer();
                    ehr = bus::encode(reply, p.type, record ? record : zero, ctx);
                    break;
                }
                case Shape::OutArray: {
                    const void* first = s.targetPointer();
                    // A null array pointer travels as zero elements whatever count was computed.
                    ehr = bus::encodeArray(reply, p.type, first, first ? filled[i] : 0, ctx);
                    break;
                }
                case Shape::OutBuffer:
                    ehr = bus::encodeArray(reply, p.type, s.buffer.data(), s.null ? 0 : filled[i], ctx);
                    break;
                default:
                    break;
                }
            }
            // A failed encoding drops the half-built reply and answers with the error alone
            // through replyResult; reply is nulled so it is not also sent.
            if (FAILED(ehr)) {
                qCWarning(lcBus, "%s.%s: the result cannot be sent: 0x%08X", itf.name, m.name, static_cast<unsigned>(ehr));
                hold = bus::Message();
                reply = nullptr;
                replyResult(*peer, msg, ehr);
            }
        } else if (decodedAll && !skip) {
            const std::uint32_t none = 0;
            sd_bus_message_append_basic(reply, 'u', &none);
            for (std::size_t i = 0; i < params; ++i)
                if (bus::isScalarOut(m.params[i]))
                    bus::encode(reply, m.params[i].type, frame[i].target, ctx);
        }
        if (reply)
            peer->conn->send(reply);
    }

    // What the call handed out and what was decoded for it goes; the caller has its copy.
    // Slots never filled are zero, and releasing zero frees nothing.
    for (std::size_t i = 0; i < params; ++i) {
        const ParamInfo& p = m.params[i];
        Slot& s = frame[i];
        switch (p.shape) {
        case Shape::Value:
            bus::release(p.type, s.value);
            break;
        case Shape::InArray:
            bus::releaseArray(p.type, s.buffer.data(), s.count);
            break;
        case Shape::Out:
            bus::release(p.type, s.target);
            break;
        case Shape::OutBuffer:
            if (!s.buffer.empty())
                bus::releaseArray(p.type, s.buffer.data(), s.buffer.size() / bus::elementSize(p.type));
            break;
        case Shape::OutArray:
            if (void* first = s.targetPointer()) {
                // Elements are released only on success, since filled holds counts only then; the
                // block itself is freed either way.
                if (SUCCEEDED(hr))
                    bus::releaseArray(p.type, first, filled[i]);
                CoTaskMemFree(first);
            }
            break;
        case Shape::OutRecord:
            if (void* record = s.targetPointer()) {
                bus::release(p.type, record);
                CoTaskMemFree(record);
            }
            break;
        case Shape::InPtr:
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Outgoing calls

HRESULT DBusTransport::Impl::errorResult(sd_bus_message* reply, const Peer& peer)
{
    // No answer at all: the connection closed first.
    const sd_bus_error* e = reply ? sd_bus_message_get_error(reply) : nullptr;
    // An error without a name reads as the empty string, which matches none of the names below and
    // falls through to RPC_E_FAULT.
    const char* name = e && e->name ? e->name : "";
    // A missing reply, a peer that has gone or a closed connection map to RPC_S_SERVER_UNAVAILABLE
    // before any error name is looked at.
    if (!reply || peer.gone || !peer.conn->open())
        return RPC_S_SERVER_UNAVAILABLE;
    if (!std::strcmp(name, SD_BUS_ERROR_UNKNOWN_OBJECT))
        return RPC_E_DISCONNECTED;
    if (!std::strcmp(name, SD_BUS_ERROR_UNKNOWN_METHOD) || !std::strcmp(name, SD_BUS_ERROR_UNKNOWN_INTERFACE))
        return RPC_E_INVALIDMETHOD;
    if (!std::strcmp(name, SD_BUS_ERROR_INVALID_ARGS) || !std::strcmp(name, SD_BUS_ERROR_INVALID_SIGNATURE))
        return E_INVALIDARG;
    if (!std::strcmp(name, SD_BUS_ERROR_ACCESS_DENIED))
        return E_ACCESSDENIED;
    if (!std::strcmp(name, SD_BUS_ERROR_NO_MEMORY))
        return E_OUTOFMEMORY;
    // The answer did not come in time from a process that is still there.
    if (isLate(name))
        return RPC_E_TIMEOUT;
    if (!std::strcmp(name, SD_BUS_ERROR_SERVICE_UNKNOWN) || !std::strcmp(name, SD_BUS_ERROR_DISCONNECTED) ||
        !std::strcmp(name, SD_BUS_ERROR_NO_SERVER))
        return RPC_S_SERVER_UNAVAILABLE;
    // Any other error name, including one the callee chose itself, becomes RPC_E_FAULT.
    return RPC_E_FAULT;
}

HRESULT DBusTransport::Impl::callRemote(ProxyManager& pm, const InterfaceInfo& itf, const MethodInfo& m, void* const* args)
{
    // Out pointers are null until the answer fills them.
    for (std::size_t i = 0; i < m.params.size(); ++i)
        if (isPointerOut(m.params[i]) && *static_cast<void**>(args[i]))
            **static_cast<void***>(args[i]) = nullptr;
    // Out pointers are cleared before this check, so even RPC_E_WRONG_THREAD leaves each of them
    // null.
    if (!onOwnThread())
        return RPC_E_WRONG_THREAD;
    const std::shared_ptr<Peer> peer = pm.peer;  // pm may go during the call
    if (peer->gone)
        return RPC_S_SERVER_UNAVAILABLE;
    // Counts are bounded before anything is read from the caller's arrays.
    for (const ParamInfo& p : m.params)
        if ((p.shape == Shape::InArray || p.shape == Shape::OutBuffer) && u32At(args, p.count) > bus::kMaxArrayCount)
            return E_INVALIDARG;
    // Bit i marks a pointer parameter the caller passed as null; Value parameters other than Str
    // and Itf never set a bit.
    std::uint32_t nullMask = 0;
    for (std::size_t i = 0; i < m.params.size(); ++i) {
        const ParamInfo& p = m.params[i];
        const bool pointer = p.shape != Shape::Value || p.type == WireType::Str || p.type == WireType::Itf;
        if (pointer && !*static_cast<void* const*>(args[i]))
            nullMask |= 1u << i;
    }
    sd_bus_message* msg = nullptr;
    if (sd_bus_message_new_method_call(peer->conn->bus(), &msg, nullptr, pm.path.c_str(), bus::busInterface(itf), m.name) < 0)
        return E_OUTOFMEMORY;
    // hold frees the message on every return below, including an encoding failure.
    const bus::Message hold(msg);
    sd_bus_message_append_basic(msg, 'u', &nullMask);
    Marshaller marshaller(*this, peer);
    bus::WireContext ctx{&marshaller};
    for (std::size_t i = 0; i < m.params.size(); ++i) {
        const ParamInfo& p = m.params[i];
        void* const a = args[i];
        // For every shape but Value the argument is itself the caller's pointer.
        void* const ptr = p.shape == Shape::Value ? nullptr : *static_cast<void**>(a);
        HRESULT hr = S_OK;
        switch (p.shape) {
        case Shape::Value:
            hr = bus::encode(msg, p.type, a, ctx);
            break;
        case Shape::InPtr: {
            alignas(16) std::byte zero[16] = {};
            // A null InPtr still sends sixteen zero bytes so the message keeps its signature; the
            // null bit tells serveCall to pass null.
            hr = bus::encode(msg, p.type, ptr ? ptr : zero, ctx);
            break;
        }
        case Shape::InArray:
            // A null InArray sends zero elements.
            hr = bus::encodeArray(msg, p.type, ptr, ptr ? u32At(args, p.count) : 0, ctx);
            break;
        // Out shapes send nothing; the callee sizes them from their counts.
        default:
            break;
        }
        if (FAILED(hr))
            return hr;
    }
    // Callbacks go out without waiting: sendCallback only queues them, so no outs are decoded for
    // them.
    if (itf.callbacks)
        return sendCallback(peer, msg);
    const bus::Message reply = peer->conn->call(msg, usOf(callTimeout));
    // An error reply or none at all is mapped by errorResult.
    if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr))
        return errorResult(reply.get(), *peer);
    return decodeReply(reply.get(), peer, m, args);
}

HRESULT DBusTransport::Impl::decodeReply(sd_bus_message* reply, const std::shared_ptr<Peer>& peer, const MethodInfo& m,
                                         void* const* args)
{
    std::int32_t result = 0;
    // The result is read first; an answer without it is invalid data.
    if (sd_bus_message_read_basic(reply, 'i', &result) <= 0)
        return RPC_E_INVALID_DATA;
    Marshaller marshaller(*this, peer);
    bus::WireContext ctx{&marshaller};
    const char* signature = sd_bus_message_get_signature(reply, 1);
    std::uint32_t nullOuts = 0;
    if (FAILED(result)) {
        // The single numbers out as the callee left them; the rest stays null.
        if (std::strcmp(signature, m.failure) == 0 && sd_bus_message_read_basic(reply, 'u', &nullOuts) > 0) {
            for (std::size_t i = 0; i < m.params.size(); ++i) {
                if (!bus::isScalarOut(m.params[i]))
                    continue;
                alignas(16) std::byte value[16] = {};
                void* ptr = *static_cast<void**>(args[i]);
                // Each scalar goes through a scratch value and is copied only where the caller
                // gave a pointer.
                if (SUCCEEDED(bus::decode(reply, m.params[i].type, value, ctx)) && ptr)
                    std::memcpy(ptr, value, bus::elementSize(m.params[i].type));
            }
        }
        return result;
    }
    // A success answer must match m.reply exactly and carry the null-out mask.
    if (std::strcmp(signature, m.reply) != 0 || sd_bus_message_read_basic(reply, 'u', &nullOuts) <= 0)
        return RPC_E_INVALID_DATA;

    // Everything out is decoded first, in the answer's order, then checked, then handed over:
    // the counts of arrays may come after them.
    struct Out {
        alignas(16) std::byte single[32] = {};  // an Out value
        void* block = nullptr;                   // task memory: an OutArray's elements or an OutRecord
        std::vector<std::byte> elements;         // an OutArray whose count comes out as well
        std::size_t count = 0;
        // Set once a value is decoded; releaseAll touches present entries only.
        bool present = false;
    };
    std::array<Out, bus::kMaxParams> outs;
    const std::size_t params = m.params.size();
    // Frees everything decoded so far and resets each entry, so a second call frees nothing twice;
    // an OutBuffer's elements are released inside the caller's own buffer.
    auto releaseAll = [&] {
        for (std::size_t i = 0; i < params; ++i) {
            const ParamInfo& p = m.params[i];
            Out& o = outs[i];
            if (!o.present)
                continue;
            switch (p.shape) {
            case Shape::Out:
                bus::release(p.type, o.single);
                break;
            case Shape::OutRecord:
                bus::release(p.type, o.block);
                CoTaskMemFree(o.block);
                break;
            case Shape::OutArray:
                bus::releaseArray(p.type, o.block ? o.block : o.elements.data(), o.count);
                CoTaskMemFree(o.block);  // one or the other holds the elements
                break;
            case Shape::OutBuffer:
                bus::releaseArray(p.type, *static_cast<void**>(args[i]), o.count);
                break;
            default:
                break;
            }
            o = Out();
        }
    };
    auto fail = [&](HRESULT hr) {
        releaseAll();
        // Every failure but E_OUTOFMEMORY reaches the caller as RPC_E_INVALID_DATA.
        return hr == E_OUTOFMEMORY ? hr : RPC_E_INVALID_DATA;
    };
    for (std::size_t i = 0; i < params; ++i) {
        const ParamInfo& p = m.params[i];
        Out& o = outs[i];
        if (p.shape == Shape::Value || p.shape == Shape::InPtr || p.shape == Shape::InArray)
            continue;
        const std::size_t size = bus::elementSize(p.type);
        void* const ptr = *static_cast<void**>(args[i]);
        HRESULT hr = S_OK;
        switch (p.shape) {
        case Shape::Out:
            if (p.type == WireType::Itf)
                ctx.iid = p.fixedIid ? p.fixedIid : static_cast<const IID*>(args[p.iid]);
            hr = bus::decode(reply, p.type, o.single, ctx);
            break;
        case Shape::OutRecord:
            ctx.iid = &IID_IUnknown;
            // The record is zeroed before decoding; if decoding fails the block is freed at once,
            // since present is never set for it.
            if (!(o.block = CoTaskMemAlloc(size)))
                return fail(E_OUTOFMEMORY);
            std::memset(o.block, 0, size);
            if (FAILED(hr = bus::decode(reply, p.type, o.block, ctx))) {
                CoTaskMemFree(o.block);
                o.block = nullptr;
            }
            break;
        case Shape::OutArray:
            ctx.iid = p.fixedIid ? p.fixedIid : &IID_IUnknown;
            if (m.params[p.count].shape == Shape::Value && p.filled < 0) {
                // Exactly as many as asked for: straight into the block handed over.
                const std::uint32_t requested = u32At(args, p.count);
                if (requested > 0 && !(o.block = CoTaskMemAlloc(requested * size)))
                    return fail(E_OUTOFMEMORY);
                if (o.block)
                    std::memset(o.block, 0, requested * size);
                hr = bus::decodeArrayInto(reply, p.type, o.block, requested, o.count, ctx);
                if (FAILED(hr)) {
                    CoTaskMemFree(o.block);
                    o.block = nullptr;
                }
            } else {
                // When the size arrives in the answer, the elements go to a vector bounded by
                // kMaxArrayCount and move to task memory only after every count checks out.
                hr = bus::decodeArray(reply, p.type, bus::kMaxArrayCount, o.elements, o.count, ctx);
            }
            break;
        case Shape::OutBuffer:
            ctx.iid = p.fixedIid ? p.fixedIid : &IID_IUnknown;
            if (ptr) {
                const std::uint32_t requested = u32At(args, p.count);
                // The caller's buffer is zeroed over its requested length first.
                std::memset(ptr, 0, requested * size);
                hr = bus::decodeArrayInto(reply, p.type, ptr, requested, o.count, ctx);
            } else {
                // With no buffer to fill, the elements are still read to move past them, then
                // released and counted as zero.
                std::vector<std::byte> dropped;
                hr = bus::decodeArray(reply, p.type, bus::kMaxArrayCount, dropped, o.count, ctx);
                bus::releaseArray(p.type, dropped.data(), o.count);
                o.count = 0;
            }
            break;
        default:
            continue;
        }
        if (FAILED(hr))
            return fail(hr);
        o.present = true;
    }

    // The counts the answer gives agree with its arrays.
    auto outCount = [&](int index, std::size_t& n) {
        // Returns false, so nothing is checked, when there is no such parameter, it is not a plain
        // out value, or the caller gave no pointer for it.
        if (index < 0 || m.params[index].shape != Shape::Out || !*static_cast<void**>(args[index]))
            return false;
        n = *reinterpret_cast<const std::uint32_t*>(outs[index].single);
        return true;
    };
    for (std::size_t i = 0; i < params; ++i) {
        const ParamInfo& p = m.params[i];
        if (p.shape != Shape::OutArray && p.shape != Shape::OutBuffer)
            continue;
        std::size_t expected = 0;
        bool good = true;
        // A filled count of 5 against 4 decoded elements fails the whole answer, releasing
        // everything decoded.
        if (p.filled >= 0)
            good = !outCount(p.filled, expected) || expected == outs[i].count;
        else if (m.params[p.count].shape == Shape::Value)
            good = outs[i].count == u32At(args, p.count);
        else
            good = !outCount(p.count, expected) || expected == outs[i].count;
        if (!good)
            return fail(RPC_E_INVALID_DATA);
    }

    // Arrays whose size came with them into task memory, before anything is handed over.
    for (std::size_t i = 0; i < params; ++i) {
        Out& o = outs[i];
        const ParamInfo& p = m.params[i];
        // Blocks already filled and empty arrays are skipped; an empty array hands over no block.
        if (p.shape != Shape::OutArray || o.block || o.count == 0)
            continue;
        const std::size_t bytes = o.count * bus::elementSize(p.type);
        // This allocation happens before the hand-over so a failure can still release every
        // decoded value.
        if (!(o.block = CoTaskMemAlloc(bytes)))
            return fail(E_OUTOFMEMORY);
        std::memcpy(o.block, o.elements.data(), bytes);
        o.elements.clear();
    }

    // Handed over: what the caller has no pointer for goes.
    for (std::size_t i = 0; i < params; ++i) {
        const ParamInfo& p = m.params[i];
        Out& o = outs[i];
        if (!o.present)
            continue;
        void* const ptr = *static_cast<void**>(args[i]);
        switch (p.shape) {
        case Shape::Out:
            // The callee left this string null; the caller's pointer keeps the null callRemote put
            // there.
            if ((nullOuts >> i) & 1) {
                bus::release(p.type, o.single);  // left null, as the callee left it
            } else if (ptr) {
                std::memcpy(ptr, o.single, bus::elementSize(p.type));
            } else {
                bus::release(p.type, o.single);
            }
            break;
        case Shape::OutRecord:
            // The caller takes ownership of the record and its task memory; without a pointer both
            // are freed here.
            if (ptr) {
                *static_cast<void**>(ptr) = o.block;
            } else {
                bus::release(p.type, o.block);
                CoTaskMemFree(o.block);
            }
            break;
        case Shape::OutArray:
            // Only a non-empty array with a caller pointer is handed over; otherwise the pointer
            // stays null and whatever was decoded is released.
            if (ptr && o.count > 0) {
                *static_cast<void**>(ptr) = o.block;
            } else {
                bus::releaseArray(p.type, o.block, o.count);
                CoTaskMemFree(o.block);
            }
            break;
        // OutBuffer elements already sit in the caller's buffer.
        default:
            break;
        }
    }
    // A success code other than S_OK is passed through unchanged.
    return result;
}

HRESULT DBusTransport::Impl::sendCallback(const std::shared_ptr<Peer>& peer, sd_bus_message* m)
{
    if (peer->gone)
        return RPC_S_SERVER_UNAVAILABLE;
    // While a peer is stalled nothing is sent: a probe is started and the caller gets
    // RPC_E_TIMEOUT at once.
    if (peer->stalled) {
        probe(peer);
        return RPC_E_TIMEOUT;
    }
    // The reply handler holds only a weak reference, so a peer dropped meanwhile turns its reply
    // into a no-op.
    const std::weak_ptr<Peer> weak = peer;
    const bool sent = peer->conn->callAsync(m, usOf(callbackTimeout), [this, weak](sd_bus_message* reply) {
        const auto p = weak.lock();
        if (!p)
            return;
        --p->inFlight;
        const sd_bus_error* e = reply && sd_bus_message_is_method_error(reply, nullptr) ? sd_bus_message_get_error(reply) : nullptr;
        // Only a late answer from a peer that is still connected marks it stalled, and the warning
        // is logged once per stall.
        if (e && isLate(e->name) && !p->stalled && !p->gone && p->conn->open()) {
            p->stalled = true;
            qCWarning(lcBus, "%s did not answer a callback in %d ms: no further callbacks until it answers", p->name.c_str(),
                      callbackTimeout);
        }
    });
    if (!sent)
        return RPC_S_SERVER_UNAVAILABLE;
    // inFlight counts only callbacks actually queued; the handler decrements it when it runs.
    ++peer->inFlight;
    return S_OK;
}

void DBusTransport::Impl::probe(const std::shared_ptr<Peer>& peer)
{
    // At most one probe runs at a time.
    if (peer->probing)
        return;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(peer->conn->bus(), &m, nullptr, "/", unknownInterface(), "Ping") < 0)
        return;
    const bus::Message hold(m);
    const std::weak_ptr<Peer> weak = peer;
    // probing takes the outcome of callAsync, so a probe that could not be sent leaves it false
    // and the next stalled callback tries again.
    peer->probing = peer->conn->callAsync(m, usOf(callbackTimeout), [weak](sd_bus_message* reply) {
        const auto p = weak.lock();
        if (!p)
            return;
        p->probing = false;
        // Any non-error reply clears the stall; an error, a timeout included, leaves the peer
        // stalled.
        if (reply && !sd_bus_message_is_method_error(reply, nullptr) && p->stalled) {
            p->stalled = false;
            qCInfo(lcBus, "%s answers again: callbacks resume", p->name.c_str());
        }
    });
}

}  // namespace com
