/*
 * Implements an OPC Data Access command-line client: ParseArguments turns the argument list into
 * TOptions and checks the command against a table, and RunCommand hands the options, session,
 * streams and waiter to a TRunner. The runner installs callbacks on the session's sink, connects,
 * runs one command handler, then closes the session and clears the callbacks. Item commands add
 * one group with the named items, then read or write synchronously or asynchronously. Asynchronous
 * completions arrive through OnCallback into a queue that WaitForCompletion searches while the
 * injected waiter runs. Output is either plain text or one compact JSON object per line.
 */
#include "commands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <charconv>
#include <ostream>
#include <string_view>

#include "format.h"

namespace opcclient {
namespace {

// Each run makes at most one asynchronous call, so a fixed ID is enough to match its completion.
// It is nonzero so that OnCallback does not take the completion for a subscription update, which
// it recognises by transaction 0.
constexpr DWORD kReadTransaction = 1;
constexpr DWORD kWriteTransaction = 2;
constexpr char kGroupName[] = "opcclient";

// One row per command; ParseArguments checks the number of arguments against MinArgs and MaxArgs,
// and for Assignments rows checks that each argument is ITEM=VALUE.
struct TCommandSpec {
    std::string_view Name;
    std::size_t MinArgs;
    std::size_t MaxArgs;
    bool Assignments;  // arguments are ITEM=VALUE
};
// The largest size_t, so a command with this maximum has no upper limit on its arguments.
constexpr std::size_t kMany = static_cast<std::size_t>(-1);
constexpr TCommandSpec kCommands[] = {
    {"status", 0, 0, false},     {"browse", 0, 1, false},     {"properties", 1, 1, false},
    {"add", 1, kMany, false},    {"read", 1, kMany, false},   {"write", 1, kMany, true},
    {"read-async", 1, kMany, false}, {"write-async", 1, kMany, true}, {"subscribe", 1, kMany, false},
};

// Linear search of the small table; nullptr for an unknown name, which ParseArguments reports as
// an unknown command.
const TCommandSpec* FindCommand(std::string_view name)
{
    for (const TCommandSpec& c : kCommands)
        if (c.Name == name)
            return &c;
    return nullptr;
}

template <class T>
bool ParseNumber(std::string_view text, T& out)
{
    // The whole text must be consumed: "12ms" stops at 'm' and fails, and an empty text fails with
    // invalid_argument. For an unsigned T a leading '-' is rejected; for long, "-5" parses and the
    // caller rejects it.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::optional<VARTYPE> ParseVarType(std::string text)
{
    // A plain number is accepted first but must fit 16 bits: "65535" is kept, while "65536" gives
    // nullopt without trying names.
    unsigned number = 0;
    if (ParseNumber(text, number))
        return number <= 0xFFFF ? std::optional<VARTYPE>(static_cast<VARTYPE>(number)) : std::nullopt;
    // Only ASCII letters are upper-cased, so "r8" becomes "R8", then "VT_R8"; "vt_r4" becomes
    // "VT_R4", which already has the prefix and is not prefixed twice.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (!text.starts_with("VT_"))
        text = "VT_" + text;
    // Tries each base type from 0 to VT_UINT, plain and with VT_ARRAY, and returns the first whose
    // VarTypeName equals the text exactly; a name that VarTypeName never produces gives nullopt.
    for (VARTYPE vt = 0; vt <= VT_UINT; ++vt)
        for (const VARTYPE flags : {VARTYPE(0), VT_ARRAY})
            if (VarTypeName(static_cast<VARTYPE>(vt | flags)) == text)
                return static_cast<VARTYPE>(vt | flags);
    return std::nullopt;
}

std::string StateName(OPCSERVERSTATE state)
{
    switch (state) {
    case OPC_STATUS_RUNNING:
        return "running";
    case OPC_STATUS_FAILED:
        return "failed";
    case OPC_STATUS_NOCONFIG:
        return "no configuration";
    case OPC_STATUS_SUSPENDED:
        return "suspended";
    case OPC_STATUS_TEST:
        return "test";
    }
    // States outside the five named ones are shown as their number.
    return std::to_string(static_cast<int>(state));
}

std::string RightsText(DWORD rights)
{
    const bool r = rights & OPC_READABLE;
    const bool w = rights & OPC_WRITEABLE;
    return r && w ? "read/write" : r ? "read" : w ? "write" : "none";
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Item IDs hold no "=", so the first one splits ITEM=VALUE.
bool SplitAssignment(const std::string& arg, std::string& item, std::string& value)
{
    // The value may be empty ("X=" gives value ""), and anything after the first '=' belongs to
    // it: "A.B=x=y" gives item "A.B" and value "x=y".
    const std::size_t at = arg.find('=');
    // A leading '=' would leave an empty item ID, so "=5" is refused.
    if (at == std::string::npos || at == 0)
        return false;
    item = arg.substr(0, at);
    value = arg.substr(at + 1);
    return true;
}

// Holds references to the options, session, streams and waiter, so it must not outlive them;
// RunCommand keeps it on its own stack. The callback handlers write completions_, dataChanges_ and
// shutdown_, which the waiting code reads.
class TRunner {
public:
    TRunner(const TOptions& o, TSession& s, std::ostream& out, std::ostream& err, const TWaiter& wait)
        : o_(o), s_(s), out_(out), err_(err), wait_(wait)
    {
    }

    int Run();

private:
    int Status();
    int Browse();
    int Properties();
    int Add();
    int ItemIO(bool write, bool async);
    int Subscribe();

    // Adds the group and the items (the arguments, or the item parts of ITEM=VALUE);
    // reports what failed. false when the call failed as a whole.
    bool AddGroupAndItems(const std::vector<std::string>& ids);
    // Waits for the completion of one transaction; nullopt after the time-out.
    std::optional<TCallback> WaitForCompletion(TCallback::TKind kind, DWORD transactionID);
    // One result per item of the session, in the order given: the add's failure, or what the
    // call said (perAdded: one per item that was added, in that order).
    std::vector<HRESULT> ItemResults(const std::vector<HRESULT>& perAdded) const;
    void PrintItemIO(bool write, bool async, bool ok, const std::vector<HRESULT>& results,
                     const std::vector<TItemValue>& values);

    void OnCallback(TCallback&& c);
    void OnShutdown(const std::string& reason);

    void Emit(const QJsonObject& o);
    int Failed(const std::string& what, HRESULT hr);
    std::string Describe(HRESULT hr);
    QJsonObject ErrorJson(HRESULT hr);
    QJsonObject ItemJson(const TItemValue& v);
    std::string ItemLine(const TItemValue& v);
    std::string ItemName(OPCHANDLE client) const;
    QJsonArray ItemResultsJson(const std::vector<HRESULT>& results);
    // Requires hr to be exactly S_OK, so a success code such as S_FALSE still gives kExitFailed.
    int ExitFor(HRESULT hr, bool itemsOk) const { return hr == S_OK && itemsOk ? kExitOk : kExitFailed; }

    const TOptions& o_;
    TSession& s_;
    std::ostream& out_;
    std::ostream& err_;
    const TWaiter& wait_;
    // Every callback except a subscription data change, kept until WaitForCompletion takes the one
    // it waits for.
    std::vector<TCallback> completions_;
    // Counted only while subscribing_ is set; Subscribe compares it with --count.
    long dataChanges_ = 0;
    // Set by OnShutdown; it ends both the completion wait and the subscription wait.
    bool shutdown_ = false;
    // Set by Subscribe before the group is added, so updates that arrive while items are being
    // added are already printed.
    bool subscribing_ = false;
};

int TRunner::Run()
{
    // The handlers are installed before Connect, so a shutdown notice or callback arriving during
    // the connection is handled.
    s_.Sink().OnCallback = [this](TCallback&& c) { OnCallback(std::move(c)); };
    s_.Sink().OnShutdown = [this](const std::string& reason) { OnShutdown(reason); };
    std::string why;
    if (const HRESULT hr = s_.Connect(o_.Server, o_.ClientName, &why); FAILED(hr))
        return Failed("cannot connect: " + why, hr);
    // Stays kExitFailed for a command name the chain does not know; ParseArguments already refuses
    // such names.
    int rc = kExitFailed;
    const std::string& c = o_.Command;
    if (c == "status")
        rc = Status();
    else if (c == "browse")
        rc = Browse();
    else if (c == "properties")
        rc = Properties();
    else if (c == "add")
        rc = Add();
    else if (c == "read" || c == "write" || c == "read-async" || c == "write-async")
        rc = ItemIO(c.starts_with("write"), c.ends_with("-async"));
    else if (c == "subscribe")
        rc = Subscribe();
    s_.Close();
    // After Close the handlers are cleared, because they capture this and the runner goes away
    // when RunCommand returns.
    s_.Sink().OnCallback = nullptr;
    s_.Sink().OnShutdown = nullptr;
    return rc;
}

void TRunner::Emit(const QJsonObject& o)
{
    // Compact output plus a newline gives one object per line, and the flush lets a script reading
    // a pipe see each line at once.
    out_ << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << '\n' << std::flush;
}

std::string TRunner::Describe(HRESULT hr)
{
    // The server's own text is asked for only while connected; without it, or when it is empty,
    // only HResultText is shown.
    const std::string text = s_.Connected() ? s_.ErrorText(hr) : std::string();
    return text.empty() ? HResultText(hr) : HResultText(hr) + " (" + text + ")";
}

QJsonObject TRunner::ErrorJson(HRESULT hr)
{
    QJsonObject e{{"code", Q(HResultText(hr))}};
    if (s_.Connected())
        if (const std::string text = s_.ErrorText(hr); !text.empty())
            e["text"] = Q(text);
    return e;
}

int TRunner::Failed(const std::string& what, HRESULT hr)
{
    // JSON failures go to out_ with the rest of the JSON output; text failures go to err_.
    if (o_.Json)
        Emit({{"command", Q(o_.Command)}, {"ok", false}, {"message", Q(what)}, {"error", ErrorJson(hr)}});
    else
        err_ << "opcclient: " << what << ": " << Describe(hr) << '\n' << std::flush;
    return kExitFailed;
}

std::string TRunner::ItemName(OPCHANDLE client) const
{
    const TItem* item = s_.ItemByClient(client);
    // An unknown client handle is shown as '#' and the number, e.g. "#7".
    return item ? item->ItemID : "#" + std::to_string(client);
}

QJsonObject TRunner::ItemJson(const TItemValue& v)
{
    QJsonObject o{{"item", Q(ItemName(v.Client))}, {"clientHandle", static_cast<qint64>(v.Client)}};
    // A failed item carries only the error: no value, type, quality or time stamp.
    if (FAILED(v.Error)) {
        o["error"] = ErrorJson(v.Error);
        return o;
    }
    o["value"] = VariantJson(*v.Value.get());
    o["type"] = Q(VarTypeName(v.Value.vt()));
    o["quality"] = v.Quality;
    o["qualityText"] = Q(QualityText(v.Quality));
    o["timeStamp"] = Q(FileTimeText(v.TimeStamp));
    // A success code other than S_OK is kept as "result" next to the value.
    if (v.Error != S_OK)
        o["result"] = Q(HResultText(v.Error));
    return o;
}

std::string TRunner::ItemLine(const TItemValue& v)
{
    if (FAILED(v.Error))
        return ItemName(v.Client) + ": error " + Describe(v.Error);
    return ItemName(v.Client) + " = " + VariantText(*v.Value.get()) + "  " + VarTypeName(v.Value.vt()) + "  " +
           QualityText(v.Quality) + "  " + FileTimeText(v.TimeStamp);
}

std::vector<HRESULT> TRunner::ItemResults(const std::vector<HRESULT>& perAdded) const
{
    // Items that failed to add keep their add error and use no entry of perAdded; the others take
    // the next entry in order, or E_FAIL when perAdded runs out. Example: items A (added), B
    // (failed with E), C (added) and perAdded [S_OK, X] give [S_OK, E, X].
    std::vector<HRESULT> results;
    std::size_t next = 0;
    for (const TItem& item : s_.Items())
        results.push_back(FAILED(item.Error) ? item.Error : next < perAdded.size() ? perAdded[next++] : E_FAIL);
    return results;
}

QJsonArray TRunner::ItemResultsJson(const std::vector<HRESULT>& results)
{
    QJsonArray items;
    // Indexes results by item position, so results needs one entry per session item, as
    // ItemResults gives.
    for (std::size_t i = 0; i < s_.Items().size(); ++i) {
        QJsonObject o{{"item", Q(s_.Items()[i].ItemID)}, {"ok", SUCCEEDED(results[i])}};
        if (FAILED(results[i]))
            o["error"] = ErrorJson(results[i]);
        items.append(o);
    }
    return items;
}

void TRunner::OnCallback(TCallback&& c)
{
    // Completions of any kind, and data changes with a transaction ID, are queued for
    // WaitForCompletion; only data changes with transaction 0 are subscription updates.
    if (c.Kind != TCallback::DataChange || c.TransactionID != 0) {
        completions_.push_back(std::move(c));
        return;
    }
    // Updates outside a subscription are dropped without counting.
    if (!subscribing_)
        return;
    ++dataChanges_;
    if (o_.Json) {
        QJsonArray items;
        for (const TItemValue& v : c.Items)
            items.append(ItemJson(v));
        Emit({{"event", "dataChange"}, {"masterQuality", Q(HResultText(c.MasterQuality))},
              {"masterError", Q(HResultText(c.MasterError))}, {"items", items}});
    } else {
        for (const TItemValue& v : c.Items)
            out_ << ItemLine(v) << '\n';
        out_ << std::flush;
    }
}

void TRunner::OnShutdown(const std::string& reason)
{
    shutdown_ = true;
    if (o_.Json)
        Emit({{"event", "shutdown"}, {"reason", Q(reason)}});
    else
        out_ << "The server asks its clients to disconnect: " << reason << '\n' << std::flush;
}

std::optional<TCallback> TRunner::WaitForCompletion(TCallback::TKind kind, DWORD transactionID)
{
    // Matches on the transaction ID, and accepts a CancelComplete for that ID as well as the
    // expected kind.
    auto find = [&] {
        return std::find_if(completions_.begin(), completions_.end(), [&](const TCallback& c) {
            return c.TransactionID == transactionID && (c.Kind == kind || c.Kind == TCallback::CancelComplete);
        });
    };
    // The wait can end on shutdown or time-out without a match, so find() is checked again; either
    // way the result is nullopt.
    if (!wait_([&] { return find() != completions_.end() || shutdown_; }, o_.TimeoutMs) || find() == completions_.end())
        return std::nullopt;
    const auto it = find();
    TCallback c = std::move(*it);
    // Removing the entry keeps a later wait from finding the same completion.
    completions_.erase(it);
    return c;
}

int TRunner::Status()
{
    TStatus st;
    const HRESULT hr = s_.GetStatus(st);
    if (FAILED(hr))
        return Failed("GetStatus failed", hr);
    // Built from the three numbers as major.minor.build, e.g. 2, 1 and 300 give "2.1.300".
    const std::string version =
        std::to_string(st.MajorVersion) + "." + std::to_string(st.MinorVersion) + "." + std::to_string(st.BuildNumber);
    if (o_.Json) {
        Emit({{"command", "status"},
              {"ok", true},
              {"state", Q(StateName(st.State))},
              {"vendorInfo", Q(st.VendorInfo)},
              {"version", Q(version)},
              {"startTime", Q(FileTimeText(st.StartTime))},
              {"currentTime", Q(FileTimeText(st.CurrentTime))},
              {"lastUpdateTime", Q(FileTimeText(st.LastUpdateTime))},
              {"groupCount", static_cast<qint64>(st.GroupCount)},
              {"bandWidth", static_cast<qint64>(st.BandWidth)}});
    } else {
        out_ << "State:        " << StateName(st.State) << '\n'
             << "Vendor:       " << st.VendorInfo << '\n'
             << "Version:      " << version << '\n'
             << "Start time:   " << FileTimeText(st.StartTime) << '\n'
             << "Current time: " << FileTimeText(st.CurrentTime) << '\n'
             << "Last update:  " << FileTimeText(st.LastUpdateTime) << '\n'
             << "Groups:       " << st.GroupCount << '\n'
             << "Bandwidth:    " << st.BandWidth << '\n'
             << std::flush;
    }
    return kExitOk;
}

int TRunner::Browse()
{
    // Without an argument an empty filter is passed; what it matches is up to the session's
    // Browse.
    const std::string filter = o_.Arguments.empty() ? std::string() : o_.Arguments[0];
    std::vector<std::string> ids;
    const HRESULT hr = s_.Browse(filter, o_.BrowseType, o_.BrowseRights, ids);
    if (FAILED(hr))
        return Failed("browsing failed", hr);
    if (o_.Json) {
        QJsonArray items;
        for (const std::string& id : ids)
            items.append(Q(id));
        Emit({{"command", "browse"}, {"ok", true}, {"filter", Q(filter)}, {"items", items}});
    } else {
        for (const std::string& id : ids)
            out_ << id << '\n';
        out_ << std::flush;
    }
    return kExitOk;
}

int TRunner::Properties()
{
    // The command table gives properties exactly one argument, so index 0 exists.
    const std::string& id = o_.Arguments[0];
    std::vector<TProperty> props;
    const HRESULT hr = s_.Properties(id, props);
    if (FAILED(hr))
        return Failed("the properties of " + id + " cannot be read", hr);
    if (o_.Json) {
        QJsonArray list;
        for (const TProperty& p : props) {
            QJsonObject o{{"id", static_cast<qint64>(p.ID)}, {"description", Q(p.Description)}, {"type", Q(VarTypeName(p.Type))}};
            if (FAILED(p.Error))
                o["error"] = ErrorJson(p.Error);
            else
                o["value"] = VariantJson(*p.Value.get());
            list.append(o);
        }
        Emit({{"command", "properties"}, {"ok", true}, {"item", Q(id)}, {"properties", list}});
    } else {
        for (const TProperty& p : props) {
            out_ << p.ID << "  " << p.Description << " (" << VarTypeName(p.Type) << "): ";
            if (FAILED(p.Error))
                out_ << "error " << Describe(p.Error) << '\n';
            else
                out_ << VariantText(*p.Value.get()) << '\n';
        }
        out_ << std::flush;
    }
    return kExitOk;
}

bool TRunner::AddGroupAndItems(const std::vector<std::string>& ids)
{
    DWORD revised = 0;
    // Only a failure of the call as a whole returns false; items the server refuses stay in the
    // session with their Error and are reported by the callers.
    if (const HRESULT hr = s_.AddGroup(kGroupName, o_.Rate, &revised); FAILED(hr)) {
        Failed("the group cannot be added", hr);
        return false;
    }
    if (const HRESULT hr = s_.AddItems(ids); FAILED(hr)) {
        Failed("the items cannot be added", hr);
        return false;
    }
    // In text mode refused items are named here, on err_; in JSON mode the callers put them in
    // their output.
    if (!o_.Json)
        for (const TItem& item : s_.Items())
            if (FAILED(item.Error))
                err_ << item.ItemID << ": not added: " << Describe(item.Error) << '\n' << std::flush;
    // The count comes from the server handles and the rate is the one the server revised.
    if (!o_.Json && o_.Command == "subscribe")
        err_ << "Subscribed to " << s_.ServerHandles().size() << " items, update rate " << revised
             << " ms; Ctrl+C ends\n"
             << std::flush;
    return true;
}

int TRunner::Add()
{
    if (!AddGroupAndItems(o_.Arguments))
        return kExitFailed;
    // One refused item is enough to make the result and the exit code failed.
    bool ok = true;
    if (o_.Json) {
        QJsonArray items;
        for (const TItem& item : s_.Items()) {
            QJsonObject o{{"item", Q(item.ItemID)}, {"ok", SUCCEEDED(item.Error)}};
            if (FAILED(item.Error)) {
                o["error"] = ErrorJson(item.Error);
            } else {
                o["serverHandle"] = static_cast<qint64>(item.Server);
                o["canonicalType"] = Q(VarTypeName(item.CanonicalType));
                o["rights"] = Q(RightsText(item.AccessRights));
            }
            ok = ok && SUCCEEDED(item.Error);
            items.append(o);
        }
        Emit({{"command", "add"}, {"ok", ok}, {"items", items}});
    } else {
        for (const TItem& item : s_.Items()) {
            ok = ok && SUCCEEDED(item.Error);
            if (SUCCEEDED(item.Error))
                out_ << item.ItemID << "  handle " << item.Server << "  " << VarTypeName(item.CanonicalType) << "  "
                     << RightsText(item.AccessRights) << '\n';
        }
        out_ << std::flush;
    }
    return ok ? kExitOk : kExitFailed;
}

// read, write, read-async and write-async: the same steps on the item list, sync or async.
int TRunner::ItemIO(bool write, bool async)
{
    // ids and texts stay parallel, one per argument. For reads value stays empty; for writes
    // ParseArguments has already checked every argument, so SplitAssignment finds the '='.
    std::vector<std::string> ids;
    std::vector<std::string> texts;
    for (const std::string& arg : o_.Arguments) {
        std::string id = arg, value;
        if (write)
            SplitAssignment(arg, id, value);
        ids.push_back(id);
        texts.push_back(value);
    }
    if (!AddGroupAndItems(ids))
        return kExitFailed;
    const std::vector<TItem>& items = s_.Items();
    // Every value is checked before anything is written.
    std::vector<com::Variant> values;
    // Only items that were added get a value, so values follows the order of the added items. One
    // value that does not parse for its canonical type aborts the command with E_INVALIDARG before
    // anything is written.
    for (std::size_t i = 0; write && i < items.size(); ++i) {
        if (FAILED(items[i].Error))
            continue;
        com::Variant v;
        std::string why;
        if (!ParseValue(texts[i], items[i].CanonicalType, v, &why))
            return Failed(items[i].ItemID + ": " + why, E_INVALIDARG);
        values.push_back(std::move(v));
    }

    const char* what = write ? "write" : "read";
    // Per-item results of the call, one per added item; ItemResults later spreads them over all
    // items.
    std::vector<HRESULT> accepted;  // one per item added
    std::vector<TItemValue> read;
    HRESULT hr = S_OK;
    std::optional<TCallback> done;
    // When no item was added no call is made, and the results come from the add errors alone, so
    // ok ends up false.
    if (!s_.ServerHandles().empty()) {
        if (write)
            hr = async ? s_.WriteAsync(kWriteTransaction, values, nullptr, accepted) : s_.Write(values, accepted);
        else if (async)
            hr = s_.ReadAsync(kReadTransaction, nullptr, accepted);
        else
            hr = s_.Read(o_.Device ? OPC_DS_DEVICE : OPC_DS_CACHE, read);
        if (FAILED(hr))
            return Failed(std::string(async ? "the asynchronous " : "the ") + what + " failed", hr);
        // A synchronous read reports per-item errors in its values; they are copied into accepted
        // so ItemResults sees them like those of the other calls.
        for (const TItemValue& v : read)
            accepted.push_back(v.Error);
        // Items refused at once get no result in the completion.
        if (async && !std::all_of(accepted.begin(), accepted.end(), [](HRESULT e) { return FAILED(e); })) {
            done = WaitForCompletion(write ? TCallback::WriteComplete : TCallback::ReadComplete,
                                     write ? kWriteTransaction : kReadTransaction);
            if (!done)
                return Failed(std::string("no ") + what + " completion came", E_ABORT);
        }
    }
    std::vector<HRESULT> results = ItemResults(accepted);
    // Client handles are taken as 1-based positions in the session's item list; handles outside 1
    // to the item count are skipped, and an item that already failed keeps its first error.
    if (done && write) {
        // The completion's result per item replaces what the call accepted.
        for (const TItemValue& v : done->Items)
            if (v.Client >= 1 && v.Client <= results.size() && SUCCEEDED(results[v.Client - 1]))
                results[v.Client - 1] = v.Error;
    } else if (done) {
        // For an asynchronous read the completion's values take the place of the empty synchronous
        // result.
        read = std::move(done->Items);
    }
    // Success needs every item result, the completion's master error when there was a completion,
    // and every read value to succeed.
    const bool ok = std::all_of(results.begin(), results.end(), [](HRESULT e) { return SUCCEEDED(e); }) &&
                    (!done || SUCCEEDED(done->MasterError)) &&
                    std::all_of(read.begin(), read.end(), [](const TItemValue& v) { return SUCCEEDED(v.Error); });
    PrintItemIO(write, async, ok, results, read);
    return ExitFor(hr, ok);
}

// JSON writes list each item's result. JSON reads list the values, then either the per-item
// acceptance for async or an entry for each item that was not added for sync.
void TRunner::PrintItemIO(bool write, bool async, bool ok, const std::vector<HRESULT>& results,
                          const std::vector<TItemValue>& values)
{
    const std::vector<TItem>& items = s_.Items();
    if (o_.Json) {
        QJsonObject o{{"command", Q(o_.Command)}, {"ok", ok}};
        if (write) {
            o["items"] = ItemResultsJson(results);
        } else {
            QJsonArray read;
            for (const TItemValue& v : values)
                read.append(ItemJson(v));
            if (async)
                o["accepted"] = ItemResultsJson(results);
            else
                for (const TItem& item : items)
                    if (FAILED(item.Error))
                        read.append(QJsonObject{{"item", Q(item.ItemID)}, {"error", ErrorJson(item.Error)}});
            o["items"] = read;
        }
        Emit(o);
        return;
    }
    // Items that were not added were named when they were added.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (FAILED(items[i].Error))
            continue;
        // Writes report each added item; asynchronous reads report only items the server refused,
        // and their values follow below.
        if (write)
            out_ << items[i].ItemID << (SUCCEEDED(results[i]) ? ": written" : ": not written: " + Describe(results[i]))
                 << '\n';
        else if (async && FAILED(results[i]))
            out_ << items[i].ItemID << ": refused: " << Describe(results[i]) << '\n';
    }
    for (const TItemValue& v : values)
        out_ << ItemLine(v) << '\n';
    out_ << std::flush;
}

int TRunner::Subscribe()
{
    // Set before the items are added so that early updates are counted and printed.
    subscribing_ = true;
    if (!AddGroupAndItems(o_.Arguments))
        return kExitFailed;
    // Without any added item no update can come, so the command fails instead of waiting.
    if (s_.ServerHandles().empty())
        return kExitFailed;
    // Waits for a shutdown or, with --count N, for N updates; --count 0 ends as soon as the items
    // are added. A shutdown still gives kExitOk.
    wait_([&] { return shutdown_ || (o_.Count >= 0 && dataChanges_ >= o_.Count); }, -1);
    // Cleared so updates arriving after the wait are no longer counted or printed.
    subscribing_ = false;
    return kExitOk;
}

}  // namespace

// args[0] is skipped. A word is any argument not starting with '-', a lone "-", or anything after
// "--"; options and words may be mixed. The first two words are the server and the command.
std::optional<TOptions> ParseArguments(const std::vector<std::string>& args, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::optional<TOptions> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    TOptions o;
    std::vector<std::string> words;
    bool optionsEnd = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnd || !a.starts_with("-") || a == "-") {
            words.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        std::string name = a;
        std::optional<std::string> inlineValue;
        // The "--name=value" form is split only for long options; a flag given an inline value,
        // such as "--json=1", matches no branch and is an unknown option.
        if (const std::size_t eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            name = a.substr(0, eq);
            inlineValue = a.substr(eq + 1);
        }
        // Uses the inline value, or else consumes the next argument by advancing i, so "--rate
        // 500" takes "500" and skips it as a word; with nothing left it gives nullopt.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (name == "--json" && !inlineValue) {
            o.Json = true;
        } else if ((name == "--help" || name == "-h") && !inlineValue) {
            o.Help = true;
        } else if (name == "--device" && !inlineValue) {
            o.Device = true;
        } else if (name == "--registry" || name == "--client-name") {
            const auto v = value();
            if (!v || v->empty())
                return fail(name + " needs a value");
            (name == "--registry" ? o.Registry : o.ClientName) = *v;
        } else if (name == "--rate" || name == "--timeout" || name == "--count") {
            const auto v = value();
            long n = 0;
            // The upper bound keeps the value within int for TimeoutMs; "--rate -5" takes "-5" as
            // its value and is refused because n < 0.
            if (!v || !ParseNumber(std::string_view(*v), n) || n < 0 || n > 0x7FFFFFFF)
                return fail(name + " needs a whole number from 0 on");
            if (name == "--rate")
                o.Rate = static_cast<DWORD>(n);
            else if (name == "--timeout")
                o.TimeoutMs = static_cast<int>(n);
            else
                o.Count = n;
        } else if (name == "--type") {
            const auto v = value();
            const auto vt = v ? ParseVarType(*v) : std::nullopt;
            if (!vt)
                return fail("--type needs a VARTYPE (VT_I2, i2, VT_ARRAY|VT_R4 or a number)");
            o.BrowseType = *vt;
        } else if (name == "--rights") {
            const auto v = value();
            // A missing value is an empty optional, which equals none of the three names and so
            // falls to the failure.
            if (v == "read")
                o.BrowseRights = OPC_READABLE;
            else if (v == "write")
                o.BrowseRights = OPC_WRITEABLE;
            else if (v == "readwrite")
                o.BrowseRights = OPC_READABLE | OPC_WRITEABLE;
            else
                return fail("--rights needs read, write or readwrite");
        } else {
            return fail("unknown option " + a);
        }
    }
    // Help returns before the words are checked, so "--help" alone needs no server or command.
    if (o.Help)
        return o;
    if (words.size() < 2)
        return fail("a server and a command are needed");
    o.Server = words[0];
    o.Command = words[1];
    o.Arguments.assign(words.begin() + 2, words.end());
    const TCommandSpec* spec = FindCommand(o.Command);
    if (!spec)
        return fail("unknown command " + o.Command);
    if (o.Arguments.size() < spec->MinArgs || o.Arguments.size() > spec->MaxArgs)
        return fail(o.Command + ": wrong number of arguments");
    // Write commands have every argument checked here, so ItemIO's SplitAssignment cannot fail
    // later.
    if (spec->Assignments)
        for (const std::string& arg : o.Arguments) {
            std::string item, value;
            if (!SplitAssignment(arg, item, value))
                return fail(o.Command + ": \"" + arg + "\" is not ITEM=VALUE");
        }
    return o;
}

std::string UsageText()
{
    return R"(Usage: opcclient [OPTIONS] SERVER COMMAND [ARGUMENTS]

An OPC Data Access client on the session bus. SERVER is a ProgID ("Vorn OPC Server",
VORN.DA2) or a class ID ({806F6780-14F5-4D43-BF45-BB508ED2B724}); a server that is not
running is started by the bus.

Commands:
  status                      the server's status
  browse [FILTER]             item IDs, all or those matching FILTER (* any rest, ? one
                              character, # one digit)
  properties ITEM             the item's properties with their values
  add ITEM...                 add a group and the items; show handles, types and rights
  read ITEM...                read synchronously (from the cache; --device asks the PLC)
  write ITEM=VALUE...         write synchronously
  read-async ITEM...          read through IOPCAsyncIO2, the result by OnReadComplete
  write-async ITEM=VALUE...   write through IOPCAsyncIO2, the result by OnWriteComplete
  subscribe ITEM...           print data changes until Ctrl+C (or --count changes)

Values: numbers in C notation, true/false, ISO 8601 date-times (2026-12-10T08:30:00),
text as it is; arrays as JSON arrays, e.g. Simulation.User.Recipe=[1,2,3,4].

Options:
  --json             one JSON object per line, for scripts
  --registry PATH    the registry file (default: ~/.local/share/VornOPCServer/VornOPCServer.reg,
                     or under $XDG_DATA_HOME)
  --rate MS          the group's update rate (default 1000)
  --device           read from the device instead of the cache
  --timeout MS       how long to wait for a completion (default 10000)
  --count N          subscribe: end after N data changes
  --type VT          browse: only items of this type (VT_I2, r8, ...)
  --rights R         browse: only items with these rights (read, write, readwrite)
  --client-name NAME the name the server shows for this client (default opcclient)
  -h, --help         this text

Exit code: 0 when everything succeeded, 1 when the server, a call or an item failed,
2 for a usage fault.
)";
}

int RunCommand(const TOptions& options, TSession& session, std::ostream& out, std::ostream& err, const TWaiter& wait)
{
    // The runner lives only for this call, and Run clears the sink handlers that capture it once
    // the command has run.
    TRunner runner(options, session, out, err, wait);
    return runner.Run();
}

}  // namespace opcclient
