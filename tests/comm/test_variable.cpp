/*
 * Checks how vx::TVariable behaves against a model fixture: its defaults and names, scaling and
 * quality rules, text turned into variants, initial values, polling and pending counts, client
 * reads and writes that queue packets on the station's channel, block transfer through service
 * variables, and simulated values. The Variables fixture runs one table row of RequestRead or
 * WriteValue from a restarted model through requestAfresh, and reads array values back as doubles
 * through elements. BlockTransfer adds the service variables whose control writes place the buffer
 * variable and queue its read or write, and answerRead plays the channel's reply. The fixture
 * clock counts in days, so milliseconds appear divided by 86400000.
 */
#include "comm/model/vx_variable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "model_fixture.h"
#include "platform/com/safearray.h"

namespace {

using framecheck::Bytes;
using vx::TVariable;

struct Variables : modeltest::ModelFixture {
    void SetUp() override
    {
        ModelFixture::SetUp();
        // Full names begin with the station name, which gives the "S." prefix the name tests
        // expect.
        st->Name = "S";
    }

    // A case of a client request: how its variable is made and what the request gives.
    struct RequestCase {
        // Label printed with each failed expectation of the row.
        const char* name;
        std::function<TVariable*(Variables&)> make;
        // What the request must return.
        HRESULT hr;
        // Whether the request must report itself done at once instead of waiting on a queued
        // packet.
        bool done;
    };
    // From a fresh model, makes the case's variable and puts its request (RequestRead or
    // WriteValue); checks what the request returned and whether it ended at once.
    TVariable* requestAfresh(const RequestCase& c, HRESULT (TVariable::*request)(bool&))
    {
        // Resets the model so queues and variables of an earlier row do not leak into this one.
        restart();
        TVariable* v = c.make(*this);
        bool done = false;
        // Calls the member function through the pointer, so one helper serves both request kinds.
        EXPECT_EQ((v->*request)(done), c.hr) << c.name;
        EXPECT_EQ(done, c.done) << c.name;
        return v;
    }

    static std::vector<double> elements(const TVariable& v)
    {
        std::vector<double> out;
        // Only the first dimension is walked; every array value in these tests is one-dimensional.
        SAFEARRAY* psa = v.Value.get()->parray;
        for (LONG i = 0; i < static_cast<LONG>(psa->rgsabound[0].cElements); ++i) {
            com::Variant e;
            // The variant takes the element type so that toR8 reads the bytes SafeArrayGetElement
            // writes into its union at llVal.
            e.get()->vt = v.CanonicalType & VT_TYPEMASK;
            SafeArrayGetElement(psa, &i, &e.get()->llVal);
            // An element that will not convert becomes NaN, which equals nothing and so fails the
            // comparison.
            out.push_back(e.toR8().value_or(NAN));
        }
        return out;
    }
};

TEST_F(Variables, ANewVariable)
{
    // The first variable added to the station is named Item0.
    TVariable* v = st->AddVariable();
    EXPECT_EQ(v->Name, "Item0");
    EXPECT_EQ(v->ObjectType, vx::otVariable);
    EXPECT_EQ(v->Quality, 0x40);
    EXPECT_EQ(v->Zone, 3);
    EXPECT_EQ(v->CanonicalType, VT_UI2);
    // RequestedType differs from CanonicalType here; var() in the other tests makes RequestedType
    // its given type, as InitValueGivesTheZeroOfTheType checks.
    EXPECT_EQ(v->RequestedType, VT_R4);
    EXPECT_EQ(v->UpdatePeriod, 86400000u);
    EXPECT_EQ(v->SimPeriod, 1000);
    EXPECT_EQ(v->SimStep, 1.0);
    EXPECT_EQ(v->TrueText, "True");
    EXPECT_EQ(v->FalseText, "False");
    EXPECT_TRUE(v->Readable);
    EXPECT_TRUE(v->Writable);
    EXPECT_TRUE(v->Value.isEmpty());
    EXPECT_TRUE(v->WaitingTransactions.empty());
}

TEST_F(Variables, FullNameListsFoldersInnermostFirst)
{
    vx::TFolder* f0 = st->AddFolder(0);
    f0->Name = "F0";
    vx::TFolder* f1 = f0->AddFolder(0);
    f1->Name = "F1";
    TVariable* deep = f1->AddVariable();
    deep->Name = "V";
    TVariable* flat = st->AddVariable();
    flat->Name = "W";
    // F1 sits inside F0, yet it comes right after the station name, so folders run innermost
    // first.
    EXPECT_EQ(deep->GetFullName(), "S.F1.F0.V");
    EXPECT_EQ(flat->GetFullName(), "S.W");
    // GetStation climbs through both folders up to the station.
    EXPECT_EQ(deep->GetStation(), st);
}

TEST_F(Variables, OnlyNumbersScale)
{
    const std::set<VARTYPE> scalable = {VT_I2, VT_I4, VT_R4, VT_R8, VT_UI1, VT_UI2, VT_UI4};
    for (VARTYPE t : {VT_I2, VT_I4, VT_R4, VT_R8, VT_DATE, VT_BSTR, VT_BOOL, VT_UI1, VT_UI2, VT_UI4,
                      static_cast<VARTYPE>(VT_ARRAY | VT_I2)}) {
        TVariable* v = var(t);
        v->SetScaled(true);
        // Scaling holds only for the seven numeric types in scalable; dates, strings, Booleans and
        // arrays refuse it.
        EXPECT_EQ(v->GetScaled(), scalable.count(t) == 1) << t;
        v->SetScaled(true);
        v->CanonicalType = VT_BSTR;  // stored earlier, the type decides
        EXPECT_FALSE(v->GetScaled());
    }
}

TEST_F(Variables, QualityTransitions)
{
    struct Case {
        // Quality before the call.
        std::uint16_t from;
        // Station state while SetQuality runs.
        std::int32_t state;
        // Quality passed to SetQuality.
        std::uint16_t to;
        // Quality left afterwards.
        std::uint16_t expected;
    } cases[] = {
        {0xC0, vx::ssConnected, 0x18, 0x14},  // a good value is now the last known one
        {0x14, vx::ssFailed, 0x18, 0x14},
        {0x40, vx::ssConnected, 0x18, 0x18},
        {0xD8, vx::ssConnected, 0x18, 0x18},
        {0xC0, vx::ssBlocked, 0x18, 0xC0},  // a blocked station keeps its qualities
        {0x40, vx::ssBlocked, 0x18, 0x40},
        {0x40, vx::ssBlocked, 0x1C, 0x1C},
        {0x18, vx::ssConnected, 0xC0, 0xC0},
        {0x14, vx::ssConnected, 0xD8, 0xD8},
    };
    // Each row gets a new variable so no quality carries over between rows.
    for (const Case& c : cases) {
        TVariable* v = var(VT_UI2);
        v->Quality = c.from;
        st->State = c.state;
        // From 0xC0 the passed 0x18 lands at 0x14 and a value already at 0x14 stays there on
        // failure, while from 0x40 or 0xD8 the 0x18 is taken as given.
        v->SetQuality(c.to);
        EXPECT_EQ(v->Quality, c.expected) << std::hex << c.from << " -> " << c.to << " in state " << c.state;
    }
}

TEST_F(Variables, ForcingAndGoodAtOnceKinds)
{
    TVariable* v = var(VT_UI2);
    v->SetForced(true);
    // Forcing sets 0xD8, and unforcing brings back 0x40, the quality of a new variable.
    EXPECT_EQ(v->Quality, 0xD8);
    v->SetForced(false);
    EXPECT_EQ(v->Quality, 0x40);

    const std::set<std::int32_t> goodAtOnce = {10, 11, 12, 14, 16, 20, 21, 22, 23, 25, 26, 27, 28, 30, 40, 41, 50, 51, 52};
    // Kinds outside goodAtOnce, such as 1, 13, 53 and 101, stay at 0x40.
    for (std::int32_t kind : {1, 10, 11, 12, 13, 14, 16, 20, 21, 22, 23, 25, 26, 27, 28, 30, 40, 41, 50, 51, 52, 53, 101}) {
        TVariable* s = var(VT_I4);
        s->SetKind(kind);
        EXPECT_EQ(s->Quality, goodAtOnce.count(kind) ? 0xC0 : 0x40) << kind;
    }
}

TEST_F(Variables, TextToVariant)
{
    struct Case {
        const char* text;
        VARTYPE type;
        // Declared element count; 0 for a scalar.
        std::int32_t count;
        std::vector<double> expected;  // scalar: one value
    } cases[] = {
        {"42", VT_I2, 0, {42}},
        {" -7 ", VT_I4, 0, {-7}},
        {"$FF", VT_UI1, 0, {255}},
        {"4000000000", VT_UI4, 0, {4000000000.0}},
        {"1.5", VT_R8, 0, {1.5}},
        {"-0.25", VT_R4, 0, {-0.25}},
        {"True", VT_BOOL, 0, {-1}},
        {"true", VT_BOOL, 0, {0}},  // TrueText is matched exactly
        {"1;-2;x3", VT_ARRAY | VT_I2, 3, {1, -2, 3}},
        {"5;6", VT_ARRAY | VT_UI1, 4, {5, 6, 0, 0}},  // elements not reached stay zero
        {"1;2;3;4;5", VT_ARRAY | VT_I4, 2, {1, 2}},    // the rest is ignored
        {"-1;2", VT_ARRAY | VT_UI2, 2, {1, 2}},       // no sign for unsigned elements
        {"1.5;-2.5;", VT_ARRAY | VT_R8, 2, {1.5, -2.5}},
        {"True;no;True", VT_ARRAY | VT_BOOL, 3, {-1, 0, -1}},
        {"3-4", VT_ARRAY | VT_I4, 1, {34}},  // a "-" counts only first
    };
    for (const Case& c : cases) {
        // The fourth argument of var is the declared count, which bounds how many elements are
        // filled.
        TVariable* v = var(c.type, 3, 0, c.count);
        com::Variant out;
        // ASSERT makes a row that throws stop the whole test at once.
        ASSERT_NO_THROW(vx::TextToVariant(c.text, c.type, *v, out)) << c.text;
        EXPECT_EQ(out.vt(), c.type) << c.text;
        if (c.type & VT_ARRAY) {
            // elements reads Value and CanonicalType, so the result goes into the variable first.
            v->Value = out;
            EXPECT_EQ(elements(*v), c.expected) << c.text;
        } else {
            EXPECT_EQ(out.toR8(), c.expected.front()) << c.text;
        }
    }

    TVariable* text = var(VT_ARRAY | VT_BSTR, 3, 0, 2);
    com::Variant strings;
    // Only ';' separates elements, so the space stays inside the first one.
    vx::TextToVariant("a b;c", VT_ARRAY | VT_BSTR, *text, strings);
    LONG i = 0;
    BSTR s = nullptr;
    // SafeArrayGetElement copies the BSTR out; attach takes that copy so it is freed.
    SafeArrayGetElement(strings.get()->parray, &i, &s);
    EXPECT_EQ(com::Bstr::attach(s).toUtf8(), "a b");

    TVariable* date = var(VT_DATE);
    com::Variant d;
    vx::TextToVariant("12/9/2026 2:05:30 PM", VT_DATE, *date, d);
    EXPECT_EQ(d.vt(), VT_DATE);
    // 2:05:30 PM is 14*3600+5*60+30 = 50730 seconds, added as 50730/86400 of a day.
    EXPECT_NEAR(d.get()->date, plat::encodeDate(2026, 12, 9) + (14 * 3600 + 5 * 60 + 30) / 86400.0, 1e-9);

    // 70000 is past VT_I2's range and -1 has no VT_UI2 form, so both throw like the unparsable
    // texts.
    for (auto [t, type] : std::initializer_list<std::pair<const char*, VARTYPE>>{
             {"abc", VT_I4}, {"70000", VT_I2}, {"-1", VT_UI2}, {"", VT_I4}, {"1.5.5", VT_R8}, {"x", VT_DATE}}) {
        com::Variant out;
        // The same date variable serves every row; the type argument decides the conversion.
        EXPECT_THROW(vx::TextToVariant(t, type, *date, out), vx::EConvertError) << t;
    }
    TVariable* arr = var(VT_ARRAY | VT_I2, 3, 0, 3);
    com::Variant out;
    // An empty piece inside the declared count of 3 throws, unlike the stray non-digits the table
    // accepts.
    EXPECT_THROW(vx::TextToVariant("1;;3", VT_ARRAY | VT_I2, *arr, out), vx::EConvertError);
}

TEST_F(Variables, TextToVariantFollowsTheLocale)
{
    // The Czech locale takes ',' as the decimal separator, for a scalar and for each array element
    // alike.
    com::setProcessLocale(com::ProcessLocale::czech());
    TVariable* v = var(VT_R8);
    com::Variant out;
    vx::TextToVariant("1,5", VT_R8, *v, out);
    EXPECT_EQ(out.toR8(), 1.5);
    TVariable* arr = var(VT_ARRAY | VT_R4, 3, 0, 2);
    vx::TextToVariant("0,5;-2,25", VT_ARRAY | VT_R4, *arr, out);
    arr->Value = out;
    EXPECT_EQ(elements(*arr), (std::vector<double>{0.5, -2.25}));
}

TEST_F(Variables, InitValueGivesTheZeroOfTheType)
{
    struct Case {
        VARTYPE type;
        std::int32_t count;
        VARTYPE vt;
    } cases[] = {
        {VT_I2, 0, VT_I2},     {VT_I4, 0, VT_I4},     {VT_R4, 0, VT_R4},     {VT_R8, 0, VT_R8},
        {VT_DATE, 0, VT_DATE}, {VT_BSTR, 0, VT_BSTR}, {VT_BOOL, 0, VT_BOOL}, {VT_UI1, 0, VT_UI1},
        {VT_UI2, 0, VT_UI2},   {VT_UI4, 0, VT_UI4},   {VT_ARRAY | VT_I4, 5, VT_ARRAY | VT_I4},
        {VT_ARRAY | VT_BOOL, 12, VT_ARRAY | VT_BOOL},
    };
    for (const Case& c : cases) {
        TVariable* v = var(c.type, 3, 0, c.count);
        // Value and ClientValue both start as the zero of the declared type.
        EXPECT_EQ(v->Value.vt(), c.vt);
        EXPECT_EQ(v->ClientValue.vt(), c.vt);
        EXPECT_EQ(v->RequestedType, c.type);
        if (c.type & VT_ARRAY) {
            // Arrays get exactly the declared count of elements, 5 and 12 here.
            EXPECT_EQ(v->Value.get()->parray->rgsabound[0].cElements, static_cast<ULONG>(c.count));
        } else {
            // value_or(0) keeps a value that does not convert to a double from failing this check.
            EXPECT_EQ(v->Value.toR8().value_or(0), 0);
        }
    }

    TVariable* scaled = var(VT_UI2);
    scaled->Scaled = true;
    // With Scaled set, the text "12" fills ClientValue as the requested VT_R8, while Value keeps
    // the canonical VT_UI2 holding 12.
    scaled->RequestedType = VT_R8;
    scaled->InitialValue = "12";
    EXPECT_TRUE(scaled->InitValue());
    EXPECT_EQ(scaled->ClientValue.vt(), VT_R8);
    EXPECT_EQ(scaled->RequestedType, VT_R8);
    EXPECT_EQ(scaled->Value.vt(), VT_UI2);
    EXPECT_EQ(scaled->Value.toI4(), 12);

    scaled->InitialValue = "not a number";
    // Text that does not convert makes InitValue report false.
    EXPECT_FALSE(scaled->InitValue());

    TVariable* stamp = var(VT_UI2);
    stamp->SetKind(vx::vkTimeStamp);
    EXPECT_TRUE(stamp->InitValue());
    // A time-stamp variable starts at -1 instead of zero.
    EXPECT_EQ(stamp->Value.toI4(), -1);
}

TEST_F(Variables, AnArrayLargerThanAZoneIsNeverAllocatedNorRequested)
{
    // 2147483647 is the largest 32-bit signed count, far past any zone, so nothing is allocated
    // and the quality marks a configuration error.
    TVariable* huge = var(VT_ARRAY | VT_R8, 3, 0, 2147483647);
    EXPECT_EQ(huge->Value.vt(), VT_EMPTY);
    EXPECT_EQ(huge->ClientValue.vt(), VT_EMPTY);
    EXPECT_EQ(huge->Quality, vx::qConfigError);
    EXPECT_TRUE(vx::ArrayTooLarge(*huge));
    huge->Active = true;
    huge->UpdatePeriod = 10;
    EXPECT_FALSE(huge->ReadDue(clock.now() + 1)) << "never polled";
    bool done = false;
    // Both requests fail and end at once, and neither queue receives a packet.
    EXPECT_EQ(huge->RequestRead(done), E_FAIL);
    EXPECT_TRUE(done);
    huge->Value.setI4(5);  // what a client write left there
    EXPECT_EQ(huge->WriteValue(done), E_FAIL);
    // WriteValue clears the value the client left.
    EXPECT_EQ(huge->Value.vt(), VT_EMPTY);
    EXPECT_TRUE(channel->ReadQueue.empty());
    EXPECT_TRUE(channel->WriteQueue.empty());

    // Simulated values stay within memory, not within a zone, up to the cap.
    huge->ArrayCount = vx::kMaxForcedArrayElements;
    // Forcing lifts the zone bound: exactly kMaxForcedArrayElements elements are allocated, and
    // one more is too large again.
    huge->SetForced(true);
    EXPECT_TRUE(huge->InitValue());
    ASSERT_TRUE(huge->Value.vt() & VT_ARRAY);
    EXPECT_EQ(huge->Value.get()->parray->rgsabound[0].cElements, static_cast<ULONG>(vx::kMaxForcedArrayElements));
    huge->ArrayCount = vx::kMaxForcedArrayElements + 1;
    EXPECT_TRUE(vx::ArrayTooLarge(*huge));

    // No text is converted into a declared count beyond any zone.
    com::Variant out;
    // The declared count of the fresh variable, not the two elements of the text, makes the
    // conversion fail.
    EXPECT_THROW(vx::TextToVariant("1;2", VT_ARRAY | VT_I4, *var(VT_ARRAY | VT_I4, 3, 0, 2147483647), out),
                 vx::EConvertError);
    // ZeroValue leaves the output empty instead of allocating one element past kMaxArrayElements.
    vx::ZeroValue(VT_ARRAY | VT_UI1, vx::kMaxArrayElements + 1, out);
    EXPECT_EQ(out.vt(), VT_EMPTY);
}

TEST_F(Variables, ReadDue)
{
    TVariable* v = var(VT_UI2);
    v->UpdatePeriod = 1000;
    v->LastUpdate = clock.now();
    v->Active = true;
    // Exactly at LastUpdate nothing is due; once the 1000 ms UpdatePeriod has passed, the read is
    // due.
    EXPECT_FALSE(v->ReadDue(clock.now()));
    clock.advanceMs(1000);
    EXPECT_TRUE(v->ReadDue(clock.now()));
    // Each later check changes one condition: a pending read, Readable off, UpdatePeriod 0 or
    // Active off each stops polling.
    v->ReadPending = 1;
    EXPECT_FALSE(v->ReadDue(clock.now()));
    v->ReadPending = 0;
    v->Readable = false;
    EXPECT_FALSE(v->ReadDue(clock.now()));
    v->Readable = true;
    v->UpdatePeriod = 0;
    EXPECT_FALSE(v->ReadDue(clock.now()));
    v->UpdatePeriod = 10;
    v->Active = false;
    EXPECT_FALSE(v->ReadDue(clock.now()));
}

TEST_F(Variables, PendingCountsNeverGoBelowZero)
{
    TVariable* v = var(VT_UI2);
    v->ReadOffset = 4;
    v->ReadParts = 2;
    // A negative count clamps to zero, and reaching zero also resets ReadOffset and ReadParts.
    v->SetReadPending(-3);
    EXPECT_EQ(v->ReadPending, 0);
    EXPECT_EQ(v->ReadOffset, 0);
    EXPECT_EQ(v->ReadParts, 0);
    v->WriteOffset = 2;
    // The write side resets WriteOffset the same way.
    v->SetWritePending(-1);
    EXPECT_EQ(v->WritePending, 0);
    EXPECT_EQ(v->WriteOffset, 0);
}

// --- client requests ----------------------------------------------------------------------

TEST_F(Variables, RequestRead)
{
    struct Case : RequestCase {
        // Packets expected on the read queue.
        std::size_t queued;
        // Priority of the queued packet; 0 where nothing is queued.
        std::int32_t priority;
    } cases[] = {
        {"plain", [](Variables& t) { return t.var(VT_UI2); }, S_OK, false, 1, 5},
        {"clock", [](Variables& t) { TVariable* v = t.var(VT_DATE); v->SetKind(vx::vkDateTime); return v; }, S_OK, false, 1, 6},
        {"forced", [](Variables& t) { TVariable* v = t.var(VT_UI2); v->SetForced(true); return v; }, S_OK, true, 0, 0},
        {"service", [](Variables& t) { return t.service(vx::vkDrwStatus, VT_I4); }, S_OK, true, 0, 0},
        {"M zone of a CPU without it",
         [](Variables& t) { t.st->CpuClass = 2; return t.var(VT_UI2, 0x80, 4); }, E_FAIL, true, 0, 0},
        {"too long for any packet",
         [](Variables& t) { TVariable* v = t.var(VT_BSTR); v->StringLength = 400; return v; }, E_FAIL, true, 0, 0},
        {"no channel", [](Variables& t) { t.st->Channel->RemoveStation(t.st); return t.var(VT_UI2); }, E_FAIL, true, 0, 0},
    };
    for (const Case& c : cases) {
        requestAfresh(c, &TVariable::RequestRead);
        // ASSERT stops at the first row whose queue size is off, before ReadQueue[0] is indexed.
        ASSERT_EQ(channel->ReadQueue.size(), c.queued) << c.name;
        if (c.queued) {
            // A vkDateTime read gets priority 6, one above the plain read's 5.
            EXPECT_EQ(channel->ReadQueue[0]->Priority, c.priority) << c.name;
        }
    }

    // A variable under the port object from FindByPort(1) has no station, so its read fails and
    // ends at once.
    TVariable* orphan = vx::ComList->FindByPort(1)->AddVariable();  // not a station's
    bool done = false;
    EXPECT_EQ(orphan->RequestRead(done), E_FAIL);
    EXPECT_TRUE(done);
}

TEST_F(Variables, ASecondReadWaitsForTheFirst)
{
    TVariable* v = var(VT_UI2);
    bool done = true;
    ASSERT_EQ(v->RequestRead(done), S_OK);
    EXPECT_FALSE(done);
    done = true;
    // The second request joins the first packet instead of queueing another.
    EXPECT_EQ(v->RequestRead(done), S_OK);
    EXPECT_FALSE(done);  // the waiting read will end it
    EXPECT_EQ(channel->ReadQueue.size(), 1u);
    channel->ReadQueue.Clear();
    // Clearing the queue releases the variable, and hooks[v] records one call.
    EXPECT_EQ(hooks[v], 1);
}

TEST_F(Variables, WriteValue)
{
    struct Case : RequestCase {
        std::int32_t kind;  // of the queued packet, -1 none
    } cases[] = {
        {"plain", [](Variables& t) { TVariable* v = t.var(VT_UI2); v->Value.setUI2(5); return v; }, S_OK, false, vx::pkWriteN},
        {"Boolean", [](Variables& t) { TVariable* v = t.var(VT_BOOL); v->Value.setBool(true); return v; }, S_OK, false, vx::pkWriteB},
        {"clock",
         [](Variables& t) { TVariable* v = t.service(vx::vkDateTime, VT_DATE); v->Value.setDate(46365.25); return v; },
         S_OK, false, vx::pkSetTID},
        {"clock that is no date",
         [](Variables& t) { TVariable* v = t.service(vx::vkDateTime, VT_DATE); v->Value.setString("later"); return v; },
         E_FAIL, true, -1},
        {"forced", [](Variables& t) { TVariable* v = t.var(VT_UI2); v->SetForced(true); return v; }, S_OK, true, -1},
        {"M zone of a CPU without it",
         [](Variables& t) { t.st->CpuClass = 9; return t.var(VT_UI2, 0x81, 4); }, E_FAIL, true, -1},
        {"too long for any packet",
         [](Variables& t) { TVariable* v = t.var(VT_BSTR); v->StringLength = 400; v->Value.setString("x"); return v; },
         E_FAIL, true, -1},
        {"value of the wrong type", [](Variables& t) { TVariable* v = t.var(VT_I2); v->Value.setString("x"); return v; }, E_FAIL, true, -1},
        {"no channel", [](Variables& t) { t.st->Channel->RemoveStation(t.st); return t.var(VT_UI2); }, E_FAIL, true, -1},
        {"service without channel",
         [](Variables& t) { t.st->Channel->RemoveStation(t.st); return t.service(vx::vkDrwAddress, VT_I4); }, S_OK, true, -1},
    };
    // Forced and service writes end at once without a packet; a service write still returns S_OK
    // after its station has left the channel.
    for (const Case& c : cases) {
        TVariable* v = requestAfresh(c, &TVariable::WriteValue);
        // Rows with kind -1 must leave the write queue empty.
        ASSERT_EQ(channel->WriteQueue.size(), c.kind < 0 ? 0u : 1u) << c.name;
        if (c.kind >= 0) {
            EXPECT_EQ(channel->WriteQueue[0]->Kind, c.kind) << c.name;
            // WritePending counts the queued write until the packet leaves the queue.
            EXPECT_EQ(v->WritePending, 1) << c.name;
            channel->WriteQueue.Clear();
            EXPECT_EQ(hooks[v], 1) << c.name;  // the waiting transaction is released
            EXPECT_EQ(v->WritePending, 0) << c.name;
        }
    }
}

TEST_F(Variables, ServiceWritesAreClamped)
{
    TVariable* buffer = service(vx::vkDrwDataBuffer, VT_ARRAY | VT_UI1);
    buffer->ArrayCount = 8;
    // With ArrayCount 8, the buffer bounds what a length write may keep.
    buffer->InitValue();
    struct Case {
        std::int32_t kind;
        std::int32_t written;
        std::int32_t kept;
    } cases[] = {
        {vx::vkDrwAddress, -5, 0}, {vx::vkDrwAddress, 70000, 70000}, {vx::vkDrwLength, -1, 0},
        {vx::vkDrwLength, 9, 8},   {vx::vkDrwLength, 8, 8},          {vx::vkDrwZone, 7, 4},
        {vx::vkDrwZone, -2, 0},    {vx::vkDrwZone, 2, 2},
    };
    // Lengths above the buffer's 8 drop to 8, zones above 4 drop to 4, negatives become 0, and an
    // address of 70000 passes through.
    for (const Case& c : cases) {
        TVariable* v = service(c.kind, VT_I4);
        v->Value.setI4(c.written);
        bool done = false;
        EXPECT_EQ(v->WriteValue(done), S_OK);
        EXPECT_TRUE(done);
        EXPECT_EQ(v->Value.toI4(), c.kept) << c.kind << " " << c.written;
    }
    TVariable* control = service(vx::vkConControl, VT_I4);
    control->Value.setI4(0);
    bool done = false;
    control->WriteValue(done);
    // Writing 0 to the connection control sets ConnectionControl to 0 and blocks the station.
    EXPECT_EQ(st->ConnectionControl, 0);
    EXPECT_EQ(st->State, vx::ssBlocked);
}

// --- block transfer -----------------------------------------------------------------------

struct BlockTransfer : Variables {
    // Service variables of the station, one per kind, created in SetUp.
    TVariable* address = nullptr;
    TVariable* length = nullptr;
    TVariable* control = nullptr;
    TVariable* buffer = nullptr;
    TVariable* status = nullptr;
    TVariable* zone = nullptr;

    void SetUp() override
    {
        Variables::SetUp();
        buffer = service(vx::vkDrwDataBuffer, VT_ARRAY | VT_UI1);
        // 16 elements is the most a transfer may cover; longer lengths are cut to it, as
        // ThePlaceOfTheBlock shows.
        buffer->ArrayCount = 16;
        buffer->InitValue();
        address = service(vx::vkDrwAddress, VT_I4);
        length = service(vx::vkDrwLength, VT_I4);
        control = service(vx::vkDrwControl, VT_I4);
        status = service(vx::vkDrwStatus, VT_I4);
        zone = service(vx::vkDrwZone, VT_I4);
        // Class 4 accepts zone value 4, which CpuClass 2 refuses in
        // ATransferThatCannotBeQueuedFailsAtOnce.
        st->CpuClass = 4;
        // Default block: zone 3, address 100, four elements.
        zone->Value.setI4(3);
        address->Value.setI4(100);
        length->Value.setI4(4);
    }
    // Writes a command to the control variable and requires it to end at once: 1 starts a read, 2
    // a write, and 0 returns to idle.
    void writeControl(std::int32_t value)
    {
        control->Value.setI4(value);
        bool done = false;
        ASSERT_EQ(control->WriteValue(done), S_OK);
        EXPECT_TRUE(done);
    }
    // -99 marks a status that does not convert to a number.
    std::int32_t statusNow() const { return status->Value.toI4().value_or(-99); }
    // Answers the first read of the queue and frees it, as the channel would.
    void answerRead(const Bytes& data)
    {
        // Extract hands over ownership, so the packet is freed when p leaves scope.
        std::unique_ptr<vx::TPacket> p = channel->ReadQueue.Extract(0);
        ASSERT_TRUE(p);
        const Bytes answer = framecheck::readAnswer(126, 2, 0x08, data);
        // Every variable of the packet is decoded from the same answer frame.
        for (std::size_t i = 0; i < p->Variables.size(); ++i)
            ASSERT_TRUE(vx::DecodeAnswerEntry(*p, i, answer.data(), answer.size()));
    }
};

TEST_F(BlockTransfer, AReadThatIsAnsweredIsDone)
{
    writeControl(1);
    EXPECT_EQ(statusNow(), vx::drwReading);
    ASSERT_EQ(channel->ReadQueue.size(), 1u);
    // The control write copies zone, address and length into the buffer variable, so its
    // ArrayCount drops from 16 to 4.
    EXPECT_EQ(buffer->Zone, 3);
    EXPECT_EQ(buffer->Address, 100);
    EXPECT_EQ(buffer->ArrayCount, 4);
    answerRead({1, 2, 3, 4});
    EXPECT_EQ(statusNow(), vx::drwReadDone);
    // The fourth answered byte lands in the last element.
    EXPECT_EQ(elements(*buffer)[3], 4);
}

TEST_F(BlockTransfer, ADroppedReadFailsEvenAfterAGoodOne)
{
    writeControl(1);
    answerRead({1, 2, 3, 4});
    ASSERT_EQ(buffer->Quality, vx::qGood);
    writeControl(0);
    EXPECT_EQ(statusNow(), vx::drwIdle);
    // The good quality left by the first read must not hide the failure of this second one.
    writeControl(1);
    EXPECT_EQ(statusNow(), vx::drwReading);
    channel->ReadQueue.Clear();  // dropped, never answered
    EXPECT_EQ(statusNow(), vx::drwReadFailed);
}

TEST_F(BlockTransfer, AFailedReadOrWriteIsReported)
{
    writeControl(1);
    buffer->SetQuality(vx::qCommFailure);  // the station failed the request
    EXPECT_EQ(statusNow(), vx::drwReadFailed);
    channel->ReadQueue.Clear();
    // Once failed, the status stays failed after the packet leaves.
    EXPECT_EQ(statusNow(), vx::drwReadFailed);

    writeControl(2);
    EXPECT_EQ(statusNow(), vx::drwWriting);
    ASSERT_EQ(channel->WriteQueue.size(), 1u);
    channel->WriteQueue.Clear();  // dropped before any acknowledgement
    EXPECT_EQ(statusNow(), vx::drwWriteFailed);
}

TEST_F(BlockTransfer, AnAcknowledgedWriteStaysDone)
{
    writeControl(2);
    writeControl(2);  // the same command twice queues one write
    ASSERT_EQ(channel->WriteQueue.size(), 1u);
    // The write packet carries a single variable entry.
    EXPECT_EQ(channel->WriteQueue[0]->Variables.size(), 1u);
    vx::SetVariableNumber(status, vx::drwWriteDone);  // as the acknowledgement does
    channel->WriteQueue.Clear();
    // A status already at drwWriteDone is not turned into a failure when the packet leaves.
    EXPECT_EQ(statusNow(), vx::drwWriteDone);
}

TEST_F(BlockTransfer, ThePlaceOfTheBlock)
{
    struct Case {
        // False clears st->DRW_Zone, so the zone variable no longer places the block.
        bool zoneBound;
        std::int32_t zone;
        std::int32_t address;
        std::int32_t length;
        std::int32_t bufferZone;
        std::int32_t bufferAddress;
        std::int32_t count;
    } cases[] = {
        {true, 2, 300, 4, 2, 300, 4},
        {true, 4, 70000, 4, 0x81, 4464, 4},  // zone M: the linear address
        {false, 0, 5, 20, 0x80, 5, 16},      // without a zone, M; the length is cut to the buffer
        {true, 4, 8388608, 4, vx::kZoneOutside, 0, 4},  // past the last block: in no zone
    };
    for (const Case& c : cases) {
        if (!c.zoneBound)
            st->DRW_Zone = nullptr;
        zone->Value.setI4(c.zone);
        address->Value.setI4(c.address);
        length->Value.setI4(c.length);
        writeControl(1);
        EXPECT_EQ(buffer->Zone, c.bufferZone);
        // In the second row, 70000 = 65536 + 4464, so the buffer address is the part above 65536.
        EXPECT_EQ(buffer->Address, c.bufferAddress);
        EXPECT_EQ(buffer->ArrayCount, c.count);
        // The length variable is rewritten to the count actually used, 16 in the third row.
        EXPECT_EQ(length->Value.toI4(), c.count);
        // Back to idle and an empty queue, so the next row starts a fresh read.
        writeControl(0);
        channel->ReadQueue.Clear();
    }
}

TEST_F(BlockTransfer, ATransferThatCannotBeQueuedFailsAtOnce)
{
    st->CpuClass = 2;  // no M zone
    zone->Value.setI4(4);
    writeControl(1);
    // With no M zone, the read and the write both fail at once and queue nothing.
    EXPECT_EQ(statusNow(), vx::drwReadFailed);
    writeControl(2);
    EXPECT_EQ(statusNow(), vx::drwWriteFailed);
    EXPECT_TRUE(channel->ReadQueue.empty());
    EXPECT_TRUE(channel->WriteQueue.empty());

    // a read while the last one is still under way is refused
    st->CpuClass = 4;
    zone->Value.setI4(3);
    writeControl(1);
    ASSERT_EQ(statusNow(), vx::drwReading);
    // Adding the buffer read directly while one is under way returns NotQueued and fails the
    // transfer.
    EXPECT_EQ(channel->ReadQueue.AddVariableRead(buffer, 0), vx::TQueueResult::NotQueued);
    EXPECT_EQ(statusNow(), vx::drwReadFailed);
}

// --- simulation ---------------------------------------------------------------------------

TEST_F(Variables, TheRandomWalkIsSymmetric)
{
    // A fixed seed makes the walk take the same steps on every run.
    vx::SeedSimulation(1234);
    struct Case {
        double step;
        std::set<double> steps;
    } cases[] = {
        {1.0, {-1, 0, 1}},
        {2.0, {-2, -1, 0, 1, 2}},
        {0.25, {-0.25, 0, 0.25}},  // too small for a whole range, still moving both ways
        {0.5, {-0.5, 0.5}},
    };
    for (const Case& c : cases) {
        TVariable* v = var(VT_R8);
        v->SetForced(true);
        v->SimFunction = 1;
        v->SimStep = c.step;
        v->SimLow = -1000;
        v->SimHigh = 1000;
        v->SimPeriod = 100;
        std::set<double> seen;
        // The walk starts from the zero the variable was given, so the first difference is the
        // first step.
        double last = 0;
        for (int i = 0; i < 400; ++i) {
            // 101 ms is past the SimPeriod of 100, so each call makes one step.
            clock.advanceMs(101);
            ASSERT_TRUE(v->SimulationStep(clock.now()));
            const double x = *v->Value.toR8();
            seen.insert(x - last);
            last = x;
        }
        EXPECT_EQ(seen, c.steps) << c.step;
        // Reaching 400*step would need all 400 steps to go upward.
        EXPECT_LT(std::fabs(last), 400 * c.step) << c.step;
    }

    // bounded, and with step 1 it does not stick to the low end
    TVariable* v = var(VT_I2);
    v->SetForced(true);
    v->SimFunction = 1;
    v->SimLow = 0;
    v->SimHigh = 3;
    // With SimPeriod 0, each 1 ms advance yields a step.
    v->SimPeriod = 0;
    std::set<double> values;
    for (int i = 0; i < 200; ++i) {
        clock.advanceMs(1);
        v->SimulationStep(clock.now());
        values.insert(*v->Value.toR8());
    }
    // Over 200 steps the walk visits all four values from 0 to 3, both ends included.
    EXPECT_EQ(values, (std::set<double>{0, 1, 2, 3}));
    // The value keeps its VT_I2 type while stepping.
    EXPECT_EQ(v->Value.vt(), VT_I2);
}

TEST_F(Variables, TheRampWrapsAndTheStepWaitsForItsPeriod)
{
    TVariable* v = var(VT_I4);
    v->SimFunction = 2;
    v->SimStep = 2;
    v->SimLow = 1;
    v->SimHigh = 5;
    v->SimPeriod = 1000;
    v->LastUpdate = clock.now();
    clock.advanceMs(2000);
    EXPECT_FALSE(v->SimulationStep(clock.now()));  // not forced
    v->SetForced(true);
    std::vector<double> seen;
    for (int i = 0; i < 4; ++i) {
        // clock.now() counts in days, so subtracting 1.0 asks a full day early, well before the
        // 1000 ms period has passed.
        EXPECT_FALSE(v->SimulationStep(clock.now() - 1.0));  // the period has not passed
        ASSERT_TRUE(v->SimulationStep(clock.now()));
        seen.push_back(*v->Value.toR8());
        clock.advanceMs(1001);
    }
    // From 0, steps of 2 give 2 and 4; 6 passes SimHigh 5 and wraps to 1; then comes 3.
    EXPECT_EQ(seen, (std::vector<double>{2, 4, 1, 3}));
    // LastUpdate holds the time of the last step, which is 1001 ms, or 1001/86400000 of a day,
    // before the final advance.
    EXPECT_NEAR(v->LastUpdate, clock.now() - 1001 / 86400000.0, 1e-9);
}

}  // namespace
