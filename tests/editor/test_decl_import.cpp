// Declaration import: the conversion tables, the two readers on bytes, and the import into
// the editor's tree with its counts, messages and command.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "comm/settings/vx_def.h"
#include "comm/text/vx_msgdlg.h"
#include "editor/config_model.h"
#include "editor/config_settings.h"
#include "editor/decl_import.h"
#include "editor_fixture.h"
#include "tdr_writer.h"

namespace {

using namespace vos;

using editor_test::Record;
using editor_test::Structure;
using editor_test::Tdr;
using editor_test::TdrRec;

// A comparable projection of one parsed variable, so a structure case can check a whole list of
// results with one EXPECT_EQ; the defaulted == compares all four fields.
struct Placed {
    std::string name;
    std::int32_t address;
    std::int32_t bit;
    std::int32_t type;
    bool operator==(const Placed&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Placed& p)
{
    return os << p.name << "@" << p.address << "." << p.bit << ":" << p.type;
}

// Copies the four fields of each parsed variable in the order the reader returned them, so
// comparing the lists also checks that order.
std::vector<Placed> PlacedOf(const TTdrParseResult& r)
{
    std::vector<Placed> out;
    for (const auto& v : r.Variables)
        out.push_back({v.Name, v.Address, v.Bit, v.VarType});
    return out;
}

// --- Tables ---

TEST(DeclTables, TdrCodes)
{
    // Rows are (type code, element code, expected var type). Under code 35 the element's own
    // result gets 0x2000 set: element 28 alone gives 18, and under 35 it gives 0x2012. Elements
    // 29, 35 and 36 under code 35 give -1, as do codes 36, 29 and 0 on their own.
    const std::vector<std::tuple<int, int, int>> types = {
        {26, 0, 11},      {27, 0, 17},      {28, 0, 18},      {30, 0, 19},      {31, 0, 4},       {33, 0, 8},
        {35, 26, 0x200B}, {35, 27, 0x2011}, {35, 28, 0x2012}, {35, 30, 0x2013}, {35, 31, 0x2004}, {35, 33, 0x2008},
        {35, 29, -1},     {35, 35, -1},     {35, 36, -1},     {36, 0, -1},      {29, 0, -1},      {0, 0, -1}};
    for (const auto& [code, elem, vt] : types)
        EXPECT_EQ(TdrTypeToVarType(code, elem), vt) << code << "/" << elem;
    // Zone codes 3 and 4 both give 0, 5 gives 3 and 6 gives 2; every other tested value, including
    // 0, 7 and 255, falls back to 3.
    for (const auto& [zone, expected] : std::vector<std::pair<int, int>>{{3, 0}, {4, 0}, {5, 3}, {6, 2}, {0, 3}, {7, 3}, {255, 3}})
        EXPECT_EQ(TdrZoneToDataZone(zone), expected) << zone;
    // Rows are (type code, count, expected bytes). Code 26 rounds the count up to whole bytes: 1
    // and 8 give 1, 9 and 10 give 2, and 0 gives 0. Codes 27 and 33 take one byte per count, 28
    // two and 30 and 31 four (3 gives 12); codes 35 and 36 give 0 whatever the count.
    const std::vector<std::tuple<int, int, int>> sizes = {{26, 0, 0},  {26, 1, 1},  {26, 8, 1},   {26, 9, 2},
                                                          {26, 10, 2}, {27, 5, 5},  {33, 12, 12}, {28, 10, 20},
                                                          {30, 3, 12}, {31, 3, 12}, {35, 10, 0},  {36, 4, 0}};
    for (const auto& [code, n, bytes] : sizes)
        EXPECT_EQ(TdrTypeByteSize(code, n), bytes) << code << " x " << n;
}

TEST(DeclTables, PubWordsAndSizes)
{
    // X and x both give 0, so letter case is ignored at least for X. T and Q are not zone letters,
    // and both fall back to 3, the same value as R.
    for (const auto& [c, zone] : std::vector<std::pair<char, int>>{
             {'X', 0}, {'x', 0}, {'Y', 1}, {'s', 2}, {'R', 3}, {'m', 4}, {'T', 3}, {'Q', 3}})
        EXPECT_EQ(PubZoneLetterToDataZone(c), zone) << c;
    // B gives 11 and b gives 17, so type letters are case-sensitive, unlike zone letters. An
    // unknown letter or an empty string gives -1.
    EXPECT_EQ(PubTypeLetterToVarType("B", true), 11);
    EXPECT_EQ(PubTypeLetterToVarType("b", false), 17);
    EXPECT_EQ(PubTypeLetterToVarType("W", true), 18);
    EXPECT_EQ(PubTypeLetterToVarType("l", false), 19);
    EXPECT_EQ(PubTypeLetterToVarType("F", false), 4);
    EXPECT_EQ(PubTypeLetterToVarType("Q", false), -1);
    EXPECT_EQ(PubTypeLetterToVarType("", false), -1);
    // Names match without regard to case (sint, Int, lreal), and several names share one code
    // (SINT, BYTE and USINT all give 17). INTX gives -1, so a name must match as a whole word and
    // not just begin with a known one; TIME and the empty name also give -1.
    const std::vector<std::pair<const char*, int>> iec = {
        {"BOOL", 11}, {"sint", 17}, {"BYTE", 17}, {"USINT", 17}, {"Int", 2},   {"DINT", 3}, {"UINT", 18},
        {"WORD", 18}, {"UDINT", 19}, {"DWORD", 19}, {"REAL", 4}, {"lreal", 5}, {"DT", 7},   {"DATE_AND_TIME", 7},
        {"TIME", -1}, {"", -1},     {"INTX", -1}};
    for (const auto& [name, vt] : iec)
        EXPECT_EQ(IecTypeNameToVarType(name), vt) << name;
    // Direction words ignore case (pub_out). IN sets read only, OUT sets write only and INOUT sets
    // both; an empty word, or a type word such as INT, sets neither.
    EXPECT_EQ(PubDirectionToAccess("PUB_IN"), (TDeclAccess{true, false}));
    EXPECT_EQ(PubDirectionToAccess("pub_out"), (TDeclAccess{false, true}));
    EXPECT_EQ(PubDirectionToAccess("PUB_INOUT"), (TDeclAccess{true, true}));
    EXPECT_EQ(PubDirectionToAccess(""), (TDeclAccess{false, false}));
    EXPECT_EQ(PubDirectionToAccess("INT"), (TDeclAccess{false, false}));
    // Sizes per var type: 2 and 18 take 2 bytes, 3, 4 and 19 take 4, 5 and 7 take 8, and 11, 17
    // and 8 take 1. 0x2012 gives 1, not the 2 that 18 takes alone.
    for (const auto& [vt, size] : std::vector<std::pair<int, int>>{
             {2, 2}, {18, 2}, {3, 4}, {4, 4}, {19, 4}, {5, 8}, {7, 8}, {11, 1}, {17, 1}, {8, 1}, {0x2012, 1}})
        EXPECT_EQ(VarTypeByteSize(vt), size) << vt;
}

// --- ".pub" lines ---

struct PubCase {
    // The raw line as ParsePubLine receives it, so leading and trailing blanks and tabs are part
    // of the case.
    const char* line;
    // Only Declaration rows check the fields below; Failed rows only check that an error text is
    // set.
    TPubLine::Kind kind;
    std::int32_t zone = 0, address = 0, bit = 0, type = 0;
    // Both default to true, which is what a line gives when no type-and-direction pair follows the
    // address.
    bool readable = true, writable = true;
    const char* comment = "";
};

TEST(DeclPubLine, DirectForm)
{
    using K = TPubLine;
    // With a single word after the address, that word is ignored: "V3 R W 10 PUB_IN" keeps letter
    // W's type 18 and both access flags. With two words, a known IEC name overrides the letter's
    // type (INT gives 2, even with letter Q), and the second word sets access; "X Y" sets neither
    // flag. A separate ".3" right after the address still sets the bit, but ".3" glued to a later
    // word does not. A doubled blank between fields, a non-numeric address or the zone letter T
    // makes the line skipped. An address past signed 32 bits, a bad bit, or no resolvable type
    // fails the line.
    const std::vector<PubCase> cases = {
        {"V1 R W 10 INT PUB_INOUT", K::Declaration, 3, 10, 0, 2},
        {"V2 X B 5.3", K::Declaration, 0, 5, 3, 11},
        {"V3 R W 10 PUB_IN", K::Declaration, 3, 10, 0, 18},
        {"  V3 R W 10 PUB_IN\t", K::Declaration, 3, 10, 0, 18},
        {"V1 R W 10 INT PUB_IN", K::Declaration, 3, 10, 0, 2, true, false},
        {"V1 m l 7 DINT PUB_OUT", K::Declaration, 4, 7, 0, 3, false, true},
        {"V1 R F 7 X Y", K::Declaration, 3, 7, 0, 4, false, false},
        // The bit of ADDRESS.BIT survives the words after it.
        {"V2 X B 5.3 BOOL PUB_IN", K::Declaration, 0, 5, 3, 11, true, false},
        {"V2 X B 5.3 PUB_IN", K::Declaration, 0, 5, 3, 11},
        {"V2 X B 5 .3 BOOL PUB_IN", K::Declaration, 0, 5, 3, 11, true, false},
        {"V2 X B 5 INT.3 PUB_IN", K::Declaration, 0, 5, 0, 17, true, false},
        {"V2 X B 5 WORD PUB_IN.3", K::Declaration, 0, 5, 0, 18, false, false},
        // The comment's blank leaves no empty last word behind.
        {"V3 R W 10 PUB_IN ;spare", K::Declaration, 3, 10, 0, 18, true, true, "spare"},
        {"V1 R W 10 INT ;x", K::Declaration, 3, 10, 0, 18, true, true, "x"},
        {"V1 R W 10 INT PUB_IN;a;b ", K::Declaration, 3, 10, 0, 2, true, false, "a;b"},
        {"V1 R Q 10 INT PUB_IN", K::Declaration, 3, 10, 0, 2, true, false},
        // Skipped silently.
        {"", K::Skipped},
        {"   ", K::Skipped},
        {"; V1 R W 10", K::Skipped},
        {"V1", K::Skipped},
        {"V1 ;R W 10", K::Skipped},
        {"V1  R W 10", K::Skipped},
        {"V1 R  W 10", K::Skipped},
        {"V1 R W  10", K::Skipped},
        {"V1 R W", K::Skipped},
        {"V1 R W x10", K::Skipped},
        {"T1 T W 10", K::Skipped},
        {"T1 t Q 10", K::Skipped},
        // Failed lines.
        {"V1 R W 4294967296", K::Failed},
        {"V1 R W 2147483648", K::Failed},
        {"T1 T W 99999999999", K::Failed},
        {"V2 X B 5.x", K::Failed},
        {"V2 X B 5.", K::Failed},
        {"V1 R Q 10", K::Failed},
        {"V1 R Q 10 TIME PUB_IN", K::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each line is parsed on its own, with no state carried from the rows before it.
        const auto r = ParsePubLine(c.line);
        // ASSERT stops this case on a wrong kind, so the field checks never read a result of the
        // wrong kind; the error text is printed to help diagnose the mismatch.
        ASSERT_EQ(r.What, c.kind) << r.Error;
        if (c.kind == K::Failed) {
            EXPECT_FALSE(r.Error.empty());
        }
        if (c.kind != K::Declaration)
            continue;
        EXPECT_EQ(r.Var.Zone, c.zone);
        EXPECT_EQ(r.Var.Address, c.address);
        EXPECT_EQ(r.Var.Bit, c.bit);
        EXPECT_EQ(r.Var.VarType, c.type);
        EXPECT_EQ(r.Var.Readable, c.readable);
        EXPECT_EQ(r.Var.Writable, c.writable);
        EXPECT_EQ(r.Var.Comment, c.comment);
    }
    // The largest signed 32-bit value is accepted, while 2147483648, one past it, fails in the
    // table above.
    EXPECT_EQ(ParsePubLine("V1 R W 2147483647").Var.Address, 2147483647);
    // A name in UTF-8 bytes comes back unchanged.
    EXPECT_EQ(ParsePubLine("Měřidlo R W 1").Var.Name, "Měřidlo");
}

TEST(DeclPubLine, AliasForm)
{
    // The optional fields tell an absent index or bit apart from a zero one, which a plain int
    // could not.
    struct AliasCase {
        const char* line;
        TPubLine::Kind kind;
        const char* base = "";
        std::optional<std::int32_t> index = {};
        std::optional<std::int32_t> bit = {};
        bool readable = true, writable = true;
        const char* comment = "";
    };
    using K = TPubLine;
    // The quoted target takes the form NAME[INDEX].BIT, where each bracket and dot part is
    // optional, and text may follow the closing quote with no blank. An unclosed quote, an empty
    // name, or a dot with no bit after it makes the line skipped. A non-numeric or empty index, an
    // index past 32 bits, or a non-numeric bit fails the line.
    const std::vector<AliasCase> cases = {
        {"V4 \"V1[2]\" PUB_IN", K::Alias, "V1", 2, std::nullopt, true, false},
        {"V4 \"V1[2]\"", K::Alias, "V1", 2},
        {"V5 \"V1.3\"", K::Alias, "V1", std::nullopt, 3},
        {"V6 \"V1[1].2\" PUB_OUT ;c", K::Alias, "V1", 1, 2, false, true, "c"},
        {"V7 \"V1\" PUB_INOUT", K::Alias, "V1"},
        {"V7 \"V1\"PUB_IN", K::Alias, "V1", std::nullopt, std::nullopt, true, false},
        {"V7 \"V1\" PUB_IN ;x", K::Alias, "V1", std::nullopt, std::nullopt, true, false, "x"},
        {"V8 \"V1", K::Skipped},
        {"V8 \"V1.\"", K::Skipped},
        {"V8 \"V1[1].\"", K::Skipped},
        {"V8 \"\"", K::Skipped},
        {"V8 \"[1]\"", K::Skipped},
        {"V8 \"V1[x]\"", K::Failed},
        {"V8 \"V1[]\"", K::Failed},
        {"V8 \"V1[99999999999]\"", K::Failed},
        {"V8 \"V1.x\"", K::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto r = ParsePubLine(c.line);
        ASSERT_EQ(r.What, c.kind) << r.Error;
        if (c.kind != K::Alias)
            continue;
        EXPECT_EQ(r.Base, c.base);
        EXPECT_EQ(r.Index, c.index);
        EXPECT_EQ(r.AliasBit, c.bit);
        EXPECT_EQ(r.Var.Readable, c.readable);
        EXPECT_EQ(r.Var.Writable, c.writable);
        EXPECT_EQ(r.Var.Comment, c.comment);
    }
}

TEST(DeclPubText, LinesAndCodePage)
{
    // CRLF, LF and a lone CR each end a line. In "d\r\n\re", the CRLF ends d, the next CR ends an
    // empty line, and the final e counts as a line with no terminator after it.
    const auto lines = SplitPubLines("a\r\nb\nc\rd\r\n\re");
    EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", "c", "d", "", "e"}));
    EXPECT_TRUE(SplitPubLines("").empty());
    // Valid UTF-8 is kept, and its byte-order mark is dropped. Any other text is converted as
    // Windows-1250. An overlong sequence counts as not UTF-8, so it gets exactly the conversion
    // that plat::cp1250ToUtf8 gives.
    EXPECT_EQ(DecodePubText("\xEF\xBB\xBFM\xC4\x9B"), "M\xC4\x9B");     // UTF-8, BOM dropped
    EXPECT_EQ(DecodePubText("M\xEC\xF8\x8A"), "M\xC4\x9B\xC5\x99\xC5\xA0");  // Windows-1250
    EXPECT_EQ(DecodePubText("\xC0\x80"), plat::cp1250ToUtf8("\xC0\x80"));   // overlong: not UTF-8
}

// --- ".tdr" records ---

TEST(DeclTdr, Records)
{
    // Eight records are appended after the fixed ones. Four of them are imported: Arr, InY, Bit
    // and the long name. The other four are dropped for the reasons noted beside them.
    const auto r = ParseTdr(Tdr({
        {"Arr", 35, 28, 40, 0, 10},
        {"InY", 28, 0, 2, 0, 0, 0, 4},
        {"Local", 28, 0, 1, 0, 0, 0, 5, 25, 0},   // not exported
        {"Type", 28, 0, 1, 0, 0, 0, 5, 24},       // not a variable
        {"", 28, 0, 1},                           // empty name
        {"NoType", 29, 0, 1},
        {"Bit", 26, 0, 7, 5, 0, 0, 3},
        {"LongNameIsCutAt15", 27, 0, 9, 0, 0, 0, 5, 25, 2, 200},
    }));
    EXPECT_EQ(r.Result, kImportDone);
    // RecordCount is 13 fixed records plus the 8 appended ones, so 21.
    EXPECT_EQ(r.RecordCount, 21u);
    ASSERT_EQ(r.Variables.size(), 4u);
    // Code 35 with element 28 gives 0x2012, as in the table test, and the single count field fills
    // both ArrayLength and StringLength with 10.
    EXPECT_EQ(r.Variables[0].VarType, 0x2012);
    EXPECT_EQ(r.Variables[0].ArrayLength, 10);
    EXPECT_EQ(r.Variables[0].StringLength, 10);
    // Zone 3 is what the zone table gives for code 0 and for any unlisted code.
    EXPECT_EQ(r.Variables[0].Zone, 3);
    // Source is the record's index in the file. The first appended record follows the 13 fixed
    // ones, so its index is 13.
    EXPECT_EQ(r.Variables[0].Source, 13u);
    EXPECT_EQ(r.Variables[1].Zone, 0);  // zone code 4 reads as X
    EXPECT_EQ(r.Variables[2].Name, "Bit");
    EXPECT_EQ(r.Variables[2].Bit, 5);
    EXPECT_EQ(r.Variables[2].VarType, 11);
    // The length byte says 200: 15 characters, nothing from the codes after the field.
    EXPECT_EQ(r.Variables[3].Name, "LongNameIsCutAt");
    EXPECT_EQ(r.Variables[3].Address, 9);

    // Records 0 to 12 are never imported, even when exported variables.
    std::string early = Tdr({});
    // The header takes 8 bytes and each record 32, so record 5 starts at 8 + 32 * 5 = 168. Writing
    // a valid record there shows that the reader skips records by index, not by their content.
    early.replace(8 + 32 * 5, 32, Record({"Early", 28, 0, 1}));
    EXPECT_TRUE(ParseTdr(early).Variables.empty());
}

// Each case gives the bytes, the expected result and how many variables survive. The second
// argument of Tdr overrides the record count, and the third overrides the format.
TEST(DeclTdr, Header)
{
    struct Case {
        std::string bytes;
        int result;
        std::size_t variables;
    };
    const std::string good = Tdr({{"A", 28}, {"B", 28}});
    // With a count of 14, only one record past the 13 fixed ones is read, so B is ignored. A cut
    // header, a negative count or format 26 gives result 2 with nothing read. A truncated last
    // record or an oversized count keeps the records read so far and returns 2.
    const std::vector<Case> cases = {
        {"", 2, 0},
        {good.substr(0, 7), 2, 0},
        {Tdr({{"A", 28}}, -1 - 1), 2, 0},   // count -2
        {Tdr({{"A", 28}}, 14, 26), 2, 0},   // format 26
        {Tdr({{"A", 28}}, 0), 0, 0},
        {Tdr({{"A", 28}, {"B", 28}}, 14), 0, 1},
        {good.substr(0, good.size() - 1), 2, 1},  // the last record cut short
        {Tdr({{"A", 28}}, 0x7FFFFFFF), 2, 1},     // a count past the end: what is there, then 2
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto r = ParseTdr(cases[i].bytes);
        EXPECT_EQ(r.Result, cases[i].result) << i;
        EXPECT_EQ(r.Variables.size(), cases[i].variables) << i;
        // Any result other than 0 must come with at least one error text.
        if (r.Result != 0) {
            EXPECT_FALSE(r.Errors.empty()) << i;
        }
    }
}

TEST(DeclTdr, StructureMembers)
{
    struct Case {
        const char* what;
        std::vector<TdrRec> recs;
        int result;
        std::vector<Placed> placed;
    };
    // The placement rule these cases show: a code-26 member stays in the current byte only when
    // its bit is higher than the previous member's bit; otherwise it starts the next byte. Any
    // other member starts on a fresh byte and moves the offset by its size. For the array case: w
    // takes 10 × 2 = 20 bytes, x then sits at 20 and takes 2, the ten bits of b take 2 bytes from
    // 22, y takes 4 from 24, and z lands at 28.
    const std::vector<Case> cases = {
        {"bits 0, 1, a byte, bit 0",
         Structure("S", 100, {{"a", 26, 0, 0, 0}, {"b", 26, 0, 0, 1}, {"c", 27, 0, 0, 0, 1}, {"d", 26, 0, 0, 0}}),
         0,
         {{"S_a", 100, 0, 11}, {"S_b", 100, 1, 11}, {"S_c", 101, 0, 17}, {"S_d", 102, 0, 11}}},
        {"two Booleans on bit 0 take two bytes",
         Structure("S", 10, {{"a", 26, 0, 0, 0}, {"b", 26, 0, 0, 0}}),
         0,
         {{"S_a", 10, 0, 11}, {"S_b", 11, 0, 11}}},
        {"bits 3, 1, 1 take three bytes",
         Structure("S", 10, {{"a", 26, 0, 0, 3}, {"b", 26, 0, 0, 1}, {"c", 26, 0, 0, 1}}),
         0,
         {{"S_a", 10, 3, 11}, {"S_b", 11, 1, 11}, {"S_c", 12, 1, 11}}},
        {"an array moves by its elements",
         Structure("S", 0, {{"w", 35, 28, 0, 0, 10}, {"x", 28, 0, 0, 0, 1}, {"b", 35, 26, 0, 0, 10}, {"y", 30, 0, 0, 0, 1},
                            {"z", 28, 0, 0, 0, 1}}),
         0,
         {{"S_w", 0, 0, 0x2012}, {"S_x", 20, 0, 18}, {"S_b", 22, 0, 0x200B}, {"S_y", 24, 0, 19}, {"S_z", 28, 0, 18}}},
        {"strings move by their length",
         Structure("S", 0, {{"s", 33, 0, 0, 0, 12}, {"r", 31, 0, 0, 0, 1}, {"q", 28, 0, 0, 0, 1}}),
         0,
         {{"S_s", 0, 0, 8}, {"S_r", 12, 0, 4}, {"S_q", 16, 0, 18}}},
        {"a member without a type ends the structure",
         Structure("S", 0, {{"a", 28}, {"n", 29}, {"b", 28}}),
         2,
         {{"S_a", 0, 0, 18}}},
        {"a nested structure ends it",
         Structure("S", 0, {{"a", 28}, {"n", 36, 0, 0, 0, 1, 14}, {"b", 28}}),
         2,
         {{"S_a", 0, 0, 18}}},
        {"a string array stays and ends it",
         Structure("S", 0, {{"a", 28, 0, 0, 0, 1}, {"n", 35, 33, 0, 0, 3}, {"b", 28, 0, 0, 0, 1}}),
         2,
         {{"S_a", 0, 0, 18}, {"S_n", 2, 0, 0x2008}}},
        {"a member past the end ends it, the next record goes on",
         [] {
             // Members begin after memberBase, so record 15 (V) becomes the first member, at
             // offset 0. Record 16 does not exist, so the structure stops there with result 2. V
             // is still imported on its own, at its own address 7.
             auto r = Structure("S", 0, {{"a", 28}});
             r[0].count = 3;
             r[0].memberBase = 14;  // members 15.. : record 15 is V, 16 is past the end
             r.push_back({"V", 28, 0, 7});
             return r;
         }(),
         2,
         {{"S_V", 0, 0, 18}, {"V", 7, 0, 18}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = ParseTdr(Tdr(c.recs));
        EXPECT_EQ(r.Result, c.result);
        EXPECT_EQ(PlacedOf(r), c.placed);
    }
}

TEST(DeclTdr, MemberNamesAreCut)
{
    // The structure name is 16 characters and the first member name is also 16, so both limits
    // apply at once.
    const auto r = ParseTdr(Tdr(Structure("StructureNameXYZ", 0, {{"MemberNameLong12", 28}, {"m", 28}})));
    ASSERT_EQ(r.Variables.size(), 2u);
    // The structure name with "_" is cut to 16 characters, the whole to 31.
    EXPECT_EQ(r.Variables[0].Name, "StructureNameXY_MemberNameLong1");
    EXPECT_EQ(r.Variables[0].Name.size(), 31u);
    // A short member keeps its whole name after the same cut prefix.
    EXPECT_EQ(r.Variables[1].Name, "StructureNameXY_m");
    // Names are Windows-1250.
    const auto cz = ParseTdr(Tdr({{"M\xEC\xF8", 28}}));
    ASSERT_EQ(cz.Variables.size(), 1u);
    EXPECT_EQ(cz.Variables[0].Name, "M\xC4\x9B\xC5\x99");
}

// --- Messages ---

TEST(DeclMessages, ByResultAndCounts)
{
    struct Case {
        int language;
        int result, added, changed;
        std::vector<TImportMessage> messages;
    };
    // The total shown is added plus changed, so 2 + 1 gives 3. Result 0 with no counts shows
    // nothing. The count message appears only when a count is non-zero. Result 2 puts a warning
    // first, joined to the format sentence by CRLF. Result 1 gives only the error, and the unknown
    // result 99 gives the plain format warning.
    const std::vector<Case> cases = {
        {1, 0, 0, 0, {}},
        {1, 0, 2, 1, {{"3 items imported. 2 new items and 1 changed.", vx::mtInformation}}},
        {1,
         2,
         1,
         0,
         {{"Import of some items was unsuccesful!\r\nFile f.pub has wrong format!", vx::mtWarning},
          {"1 items imported. 1 new items and 0 changed.", vx::mtInformation}}},
        {1, 1, 0, 0, {{"Can not open file f.pub!", vx::mtError}}},
        {1, 2, 0, 0, {{"File f.pub has wrong format!", vx::mtWarning}}},
        {1, 99, 0, 0, {{"File f.pub has wrong format!", vx::mtWarning}}},
        {0, 0, 2, 1, {{"Bylo importováno 3 proměnných, z toho 2 nových a 1 změněných.", vx::mtInformation}}},
        {0, 1, 0, 0, {{"Soubor f.pub se nepodařilo otevřít!", vx::mtError}}},
        {0,
         2,
         0,
         4,
         {{"Některé proměnné se nepodařilo importovat!\r\nSoubor f.pub má nesprávný formát!", vx::mtWarning},
          {"Bylo importováno 4 proměnných, z toho 0 nových a 4 změněných.", vx::mtInformation}}},
        {0, 99, 0, 0, {{"Soubor f.pub má nesprávný formát!", vx::mtWarning}}},
    };
    for (const auto& c : cases) {
        // vx::Language is global; 1 selects the English texts and 0 the other language.
        vx::Language = c.language;
        const auto m = ImportMessages(c.result, c.added, c.changed, "f.pub");
        ASSERT_EQ(m.size(), c.messages.size()) << c.result;
        for (std::size_t i = 0; i < m.size(); ++i) {
            EXPECT_EQ(m[i].Text, c.messages[i].Text);
            EXPECT_EQ(m[i].Type, c.messages[i].Type);
        }
    }
    // Resets the global so later tests, which compare English texts such as the progress caption
    // and the open error, do not inherit language 0.
    vx::Language = 1;
}

// --- Import into the tree ---

class ImportUi : public TConfigFileUi {
public:
    // Records every dialog request and returns the preset file; an empty file stands for a
    // cancelled dialog.
    std::optional<std::string> OpenFileDialog(const TFileDialogRequest& request) override
    {
        requests.push_back(request);
        return file;
    }
    // The progress callbacks keep the captions, the last maximum and position, and how many times
    // progress was closed, so a test can check the whole sequence.
    void ProgressOpen(const std::string& caption) override { captions.push_back(caption); }
    void ProgressMaximum(std::size_t maximum) override { this->maximum = maximum; }
    void ProgressPosition(std::size_t position) override { last = position; }
    void ProgressClose() override { ++closed; }

    std::optional<std::string> file;
    std::vector<TFileDialogRequest> requests;
    std::vector<std::string> captions;
    std::size_t maximum = 0, last = 0;
    int closed = 0;
};

class DeclImportTest : public editor_test::EditorFixture {
protected:
    // Builds a station under the fixture's server. The station's first child is the service
    // folder, which holds locked items such as DRW_Status.
    void SetUp() override
    {
        EditorFixture::SetUp();
        station = editor.NewObjectExecute(ntStation, server);
        ASSERT_NE(station, nullptr);
        station->Rec().Name = "St";
        service = station->FirstChild();
        ASSERT_NE(service, nullptr);
        importer.SetUi(&ui);
        // Captures the nodes the importer asks to select, so a test can count them without any
        // view.
        importer.SetShowSelection([this](const std::vector<TConfigNode*>& nodes) { shown = nodes; });
        // Every message box must offer only OK; each message is recorded and answered OK, so no
        // dialog ever blocks.
        vx::SetMessageDlgAnswer([this](const std::string& text, vx::TMsgDlgType type, vx::TMsgDlgButtons buttons) {
            EXPECT_EQ(buttons, vx::mbOKOnly);
            shownMessages.push_back({text, type});
            return vx::mrOk;
        });
        // Saved state after creation: the import's changes show against it.
        MarkSaved();
    }
    void TearDown() override
    {
        // The dialog hook captures this, so it is cleared before the fixture goes away; otherwise
        // a later message would call into a destroyed object.
        vx::SetMessageDlgAnswer({});
        std::error_code ec;
        // The error_code overload keeps a missing directory from throwing during teardown.
        std::filesystem::remove_all(dir, ec);
        EditorFixture::TearDown();
    }

    void MarkSaved()
    {
        // Marking every node saved and clearing both flags gives a clean baseline, so the next
        // import's counts, Saved values and flags reflect that import alone.
        for (auto* n : editor.Tree())
            n->Rec().Saved = 1;
        editor.SetModified(false);
        editor.SetRegisterEnabled(false);
    }

    TConfigNode* Find(const std::string& name, const TConfigNode* under = nullptr)
    {
        // Without an explicit node, the search starts at the station.
        return editor.FindNodeByName(name, true, under ? under : station, nkVariable);
    }

    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        std::filesystem::create_directories(dir);
        const auto path = (dir / name).string();
        // Binary mode writes the bytes unchanged, so the .tdr records and line endings reach the
        // file exactly as built.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The import call is passed as got, so it runs before this body reads ImportedNew and
    // ImportedChanged, and the counts checked are those of that call.
    void Expect(int result, int added, int changed, int got)
    {
        EXPECT_EQ(got, result);
        EXPECT_EQ(importer.ImportedNew(), added);
        EXPECT_EQ(importer.ImportedChanged(), changed);
    }

    // Naming the directory after the process id keeps test processes running in parallel from
    // sharing files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("decl_import_" + std::to_string(::getpid()));
    // Declared after the base fixture's editor exists, so the importer binds to a live editor.
    TDeclImporter importer{editor};
    ImportUi ui;
    TConfigNode* station = nullptr;
    TConfigNode* service = nullptr;
    std::vector<TConfigNode*> shown;
    std::vector<TImportMessage> shownMessages;
};

TEST_F(DeclImportTest, PubCreatesThenUpdatesAndCountsOnce)
{
    // Five lines, with V1 given twice. The maximum and last progress position are both 5, so
    // progress counts lines, not variables.
    const std::string text =
        "V1 R W 10 INT PUB_INOUT\r\n"
        "V2 X B 5.3\r\n"
        "V3 R W 10 PUB_IN\n"
        "V4 \"V1[2]\" PUB_IN\r"
        "V1 R W 10 INT PUB_INOUT\n";  // a second line of one name: one new, not also changed
    const auto nodes = editor.Tree().NodeCount();
    Expect(0, 4, 0, importer.ImportPubBytes(text, station));
    EXPECT_EQ(editor.Tree().NodeCount(), nodes + 4);
    EXPECT_EQ(ui.maximum, 5u);
    EXPECT_EQ(ui.last, 5u);
    EXPECT_EQ(ui.captions, std::vector<std::string>{"Items import in progress."});
    EXPECT_EQ(ui.closed, 1);

    // V4 aliases V1[2]. V1 is at address 10 with INT (2 bytes), so the alias lands at 10 + 2 × 2 =
    // 14 and takes type 2 from its base, while PUB_IN sets its own access to read only.
    auto* v4 = Find("V4");
    ASSERT_NE(v4, nullptr);
    EXPECT_EQ(v4->Parent(), station);
    EXPECT_EQ(v4->Rec().Zone, 3);
    EXPECT_EQ(v4->Rec().Address, 14);
    EXPECT_EQ(v4->Rec().VarType, 2);
    EXPECT_EQ(v4->Rec().Readable, 1);
    EXPECT_EQ(v4->Rec().Writable, 0);
    // A created node starts unsaved, with Saved 0.
    EXPECT_EQ(v4->Rec().Saved, 0);
    EXPECT_EQ(Find("V2")->Rec().BitNumber, 3);
    EXPECT_EQ(Find("V2")->Rec().VarType, 11);
    EXPECT_EQ(importer.ImportedNodes().size(), 4u);
    // Created nodes stay out of ChangeList; the configuration differs from the registered one.
    EXPECT_TRUE(editor.ChangeList().empty());
    EXPECT_TRUE(editor.Modified());
    EXPECT_TRUE(editor.RegisterPending());

    // Again without saving: nothing changed, so nothing counts.
    Expect(0, 0, 0, importer.ImportPubBytes(text, station));
    // Again after saving: nothing at all.
    MarkSaved();
    // After saving, an identical import leaves the Saved values and both editor flags untouched.
    Expect(0, 0, 0, importer.ImportPubBytes(text, station));
    EXPECT_FALSE(editor.Modified());
    EXPECT_FALSE(editor.RegisterPending());
    EXPECT_EQ(Find("V1")->Rec().Saved, 1);

    // One field differs: one changed.
    Find("V3")->Rec().Comment = "typed";
    // The line for V3 carries no comment, so the re-import overwrites the typed one with an empty
    // comment; that counts as one change and makes the node unsaved again.
    Expect(0, 0, 1, importer.ImportPubBytes(text, station));
    EXPECT_EQ(Find("V3")->Rec().Comment, "");
    EXPECT_EQ(Find("V3")->Rec().Saved, 0);
}

TEST_F(DeclImportTest, TdrReimportClearsTypedComments)
{
    const auto bytes = Tdr({{"A", 28, 0, 4}, {"B", 26, 0, 6, 2}});
    Expect(0, 2, 0, importer.ImportTdrBytes(bytes, station));
    // 13 fixed records plus 2 appended give 15, so .tdr progress counts every record, not only the
    // imported ones.
    EXPECT_EQ(ui.maximum, 15u);
    MarkSaved();
    Find("A")->Rec().Comment = "mine";
    Find("B")->Rec().Comment = "mine";
    // Re-importing overwrites the typed comments, so both variables count as changed.
    Expect(0, 0, 2, importer.ImportTdrBytes(bytes, station));
    EXPECT_EQ(Find("A")->Rec().Comment, "");
    EXPECT_EQ(importer.ImportedNodes().size(), 2u);
}

TEST_F(DeclImportTest, FailedLinesGiveResultTwoAndTheRestImports)
{
    // A and D are created, while B (address past 32 bits) and C (no type) fail. E takes A at
    // address 1 with letter W's 2-byte type, so 1 + 2 × 2147483647 overflows and E is refused. Any
    // failure makes the result 2, while the good lines still import.
    Expect(2, 2, 0,
           importer.ImportPubBytes("A R W 1\nB R W 99999999999\nC R Q 1\nD R W 2\nE \"A[2147483647]\"\n", station));
    EXPECT_NE(Find("A"), nullptr);
    EXPECT_NE(Find("D"), nullptr);
    EXPECT_EQ(Find("E"), nullptr);  // its address does not fit 32 bits
    Expect(0, 1, 0, importer.ImportPubBytes("F \"A[1073741823]\"\n", station));
    // 1 + 2 × 1073741823 = 2147483647, the largest address that still fits.
    EXPECT_EQ(Find("F")->Rec().Address, 1 + 2 * 1073741823);
}

TEST_F(DeclImportTest, AliasesResolveInFileOrderWhereVariablesGo)
{
    auto* folder = Create(nkFolder, station, "F");
    auto* selected = Create(nkVariable, folder, "Sel");
    MarkSaved();
    // The base is declared two lines earlier; the selected node is a variable, so both go
    // beside it and the base is looked up there.
    Expect(0, 4, 0,
           importer.ImportPubBytes("B R W 100 WORD PUB_INOUT\nX \"Nope[1]\"\nA1 \"B[3]\" PUB_OUT\nA2 \"B.5\"\n"
                                   "A3 \"B\" PUB_IN\n",
                                   selected));
    auto* a1 = Find("A1", folder);
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(a1->Parent(), folder);
    // B is at 100 with WORD (2 bytes), so B[3] gives 100 + 2 × 3 = 106.
    EXPECT_EQ(a1->Rec().Address, 106);
    EXPECT_EQ(a1->Rec().VarType, 18);
    EXPECT_EQ(a1->Rec().Writable, 1);
    EXPECT_EQ(a1->Rec().Readable, 0);
    // B.5 keeps the base address 100 and takes type 11 with bit 5.
    EXPECT_EQ(Find("A2", folder)->Rec().VarType, 11);
    EXPECT_EQ(Find("A2", folder)->Rec().BitNumber, 5);
    EXPECT_EQ(Find("A2", folder)->Rec().Address, 100);
    EXPECT_EQ(Find("X", folder), nullptr);
    EXPECT_EQ(Find("A3", folder)->Rec().Readable, 1);
    EXPECT_EQ(Find("A3", folder)->Rec().Writable, 0);
    EXPECT_EQ(Find("A3", folder)->Rec().VarType, 18);
}

TEST_F(DeclImportTest, UniquenessDecidesTheScope)
{
    auto* folder = Create(nkFolder, station, "F");
    auto* inFolder = Create(nkVariable, folder, "V");
    inFolder->Rec().Address = 1;
    MarkSaved();

    // VarUniqueness is a global that sets how widely an existing name is looked for before a new
    // node is created.
    VarUniqueness = 1;  // the whole station: the folder's V is updated
    Expect(0, 0, 1, importer.ImportPubBytes("V R W 50\n", station));
    EXPECT_EQ(inFolder->Rec().Address, 50);

    VarUniqueness = 0;  // the station's own children: a new V beside the folder
    Expect(0, 1, 0, importer.ImportPubBytes("V R W 60\n", station));
    EXPECT_EQ(inFolder->Rec().Address, 50);
    EXPECT_EQ(editor.FindNodeByName("V", false, station, nkVariable)->Rec().Address, 60);

    // Names match exactly: a "v" is a new node, its conflict logged, never merged.
    VarUniqueness = 1;
    // Names are matched by exact case, so "v" does not update "V"; a new node is created and its
    // conflict recorded.
    Expect(0, 1, 0, importer.ImportPubBytes("v R W 70\n", station));
    EXPECT_EQ(inFolder->Rec().Address, 50);
}

TEST_F(DeclImportTest, LockedServiceItemsAreNeverChanged)
{
    auto* status = editor.FindNodeByName("DRW_Status", false, service, nkVariable);
    ASSERT_NE(status, nullptr);
    const auto before = status->Rec();
    struct Case {
        int uniqueness;
        TConfigNode* target;
    };
    // Every mix of uniqueness and target refuses both locked names. Each attempt returns 2, adds
    // no node and leaves the locked fields as they were.
    for (const auto& c : {Case{1, station}, Case{0, service}, Case{1, service}}) {
        VarUniqueness = c.uniqueness;
        const auto nodes = editor.Tree().NodeCount();
        Expect(2, 0, 0, importer.ImportPubBytes("DRW_Status R W 99\nSYS_DateTime X B 1.1\n", c.target));
        EXPECT_EQ(editor.Tree().NodeCount(), nodes);
        EXPECT_EQ(status->Rec().Address, before.Address);
        EXPECT_EQ(status->Rec().Zone, before.Zone);
        EXPECT_EQ(status->Rec().VarType, before.VarType);
    }
    VarUniqueness = 0;
    // A free name imported into the service folder is still created.
    Expect(0, 1, 0, importer.ImportPubBytes("Free R W 99\n", service));  // a new item in that folder
}

TEST_F(DeclImportTest, ConflictsAreLoggedNotRepaired)
{
    Create(nkFolder, station, "Motor");
    MarkSaved();
    // A variable named like the existing folder is still created, and the clash is recorded.
    Expect(0, 3, 0, importer.ImportPubBytes("Motor R W 1\nValue R W 2\nOk R W 3\n", station));
    std::set<std::string> names;
    // Each conflict points at the new variable node, not at the node it clashes with.
    for (const auto& c : importer.Conflicts()) {
        names.insert(c.Node->Rec().Name);
        EXPECT_EQ(c.Node->Rec().Kind, nkVariable);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Motor", "Value"}));
    EXPECT_NE(Find("Value"), nullptr);  // kept under its own name
    EXPECT_TRUE(editor.ChangeList().empty());
}

TEST_F(DeclImportTest, Targets)
{
    auto* modem = editor.NewObjectExecute(ntModem, server);
    ASSERT_NE(modem, nullptr);
    auto* folder = Create(nkFolder, station, "F");
    auto* variable = Create(nkVariable, folder, "Sel");
    MarkSaved();
    struct Case {
        const char* what;
        TConfigNode* target;
        TConfigNode* parent;  // nullptr: nothing created
    };
    // A target that is a variable sends new nodes to its parent. The server, the modem, a modem
    // item or no target creates nothing; parent is nullptr for these.
    const std::vector<Case> cases = {
        {"station", station, station}, {"folder", folder, folder},     {"service folder", service, service},
        {"variable", variable, folder},
        {"server", server, nullptr},   {"modem", modem, nullptr},      {"modem item", modem->FirstChild(), nullptr},
        {"none", nullptr, nullptr},
    };
    VarUniqueness = 0;
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh name per case, with "t" added for the .tdr record, keeps every import in the
        // loop a creation rather than an update.
        const auto name = "N" + std::to_string(k++);
        MarkSaved();
        const auto nodes = editor.Tree().NodeCount();
        Expect(0, c.parent ? 1 : 0, 0, importer.ImportPubBytes(name + " R W 1\n", c.target));
        // Both readers apply the same target rule.
        Expect(0, c.parent ? 1 : 0, 0, importer.ImportTdrBytes(Tdr({{name + "t", 28}}), c.target));
        EXPECT_EQ(editor.Tree().NodeCount(), nodes + (c.parent ? 2 : 0));
        if (c.parent) {
            EXPECT_EQ(editor.FindNodeByName(name, false, c.parent, nkVariable)->Parent(), c.parent);
        } else {
            // When nothing is created, the editor must not become modified or ask for
            // registration.
            EXPECT_FALSE(editor.Modified());
            EXPECT_FALSE(editor.RegisterPending());
        }
    }
}

TEST_F(DeclImportTest, OneVariableOutsideAnImport)
{
    TImportedVariable v;
    v.Name = "Solo";
    v.Address = 3;
    // A single call counts as its own import: the counters restart, so the repeat call reports 0
    // new and 0 changed.
    EXPECT_TRUE(importer.AddOrUpdateImportedVariable(v, station));
    EXPECT_EQ(importer.ImportedNew(), 1);
    EXPECT_TRUE(importer.AddOrUpdateImportedVariable(v, station));
    EXPECT_EQ(importer.ImportedNew(), 0);
    EXPECT_EQ(importer.ImportedChanged(), 0);
    // The server is not a valid place for a variable, so the call returns false.
    EXPECT_FALSE(importer.AddOrUpdateImportedVariable(v, server));
}

TEST_F(DeclImportTest, CommandPicksTheReaderAndShowsItsMessages)
{
    struct Case {
        std::string file;
        int result;
        std::vector<vx::TMsgDlgType> types;
        std::size_t selected;
    };
    // The extension is matched without regard to case, so vars.PuB is read as a .pub file. Its
    // second line fails, giving result 2, a warning and one selected node.
    const auto pub = WriteFile("vars.PuB", "P1 R W 1\nP2 R W 99999999999\n");
    const auto tdr = WriteFile("vars.tdr", Tdr({{"T1", 28}}));
    const auto badTdr = WriteFile("bad.tdr", Tdr({{"T1", 28}}, 14, 26));
    const auto other = WriteFile("vars.txt", "P1 R W 1\n");
    std::filesystem::create_directories(dir / "sub.pub");
    const auto huge = WriteFile("huge.pub", "");
    // Resizing one byte past kMaxPubFileSize makes a file that is too large without writing its
    // content.
    std::filesystem::resize_file(huge, kMaxPubFileSize + 1);  // sparse: nothing is written
    const auto fifo = (dir / "pipe.pub").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A second .tdr import changes nothing, so it shows no message and selects nothing. An unknown
    // extension gives 99 with the format warning. A missing file, a directory, a FIFO and an
    // oversized file each give 1 with the open error.
    const std::vector<Case> cases = {
        {pub, 2, {vx::mtWarning, vx::mtInformation}, 1},
        {tdr, 0, {vx::mtInformation}, 1},
        {tdr, 0, {}, 0},  // again: nothing changed, no message
        {badTdr, 2, {vx::mtWarning}, 0},
        {other, 99, {vx::mtWarning}, 0},
        {(dir / "missing.pub").string(), 1, {vx::mtError}, 0},
        {(dir / "sub.pub").string(), 1, {vx::mtError}, 0},
        {fifo, 1, {vx::mtError}, 0},
        {huge, 1, {vx::mtError}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ui.file = c.file;
        shownMessages.clear();
        shown.clear();
        EXPECT_EQ(importer.ImportConfiguration(station), c.result);
        std::vector<vx::TMsgDlgType> types;
        for (const auto& m : shownMessages)
            types.push_back(m.Type);
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(shown.size(), c.selected);
        // The open error names the full path that the dialog returned.
        if (!shownMessages.empty() && c.result == 1) {
            EXPECT_EQ(shownMessages[0].Text, "Can not open file " + c.file + "!");
        }
    }
    ASSERT_FALSE(ui.requests.empty());
    EXPECT_EQ(ui.requests[0].Title, "Select file containing variable declarations");
    // The filter lists the .tdr entry before the .pub entry.
    EXPECT_EQ(ui.requests[0].Filter,
              "Declarations Pentar, Ilsa (*.tdr)|*.tdr|Declarations Lunaro, Wexa (*.pub)|*.pub");

    // Cancelled, or nothing selected: nothing happens.
    ui.file.reset();
    shownMessages.clear();
    // A cancelled dialog and a null target both return kImportCancelled with no message.
    EXPECT_EQ(importer.ImportConfiguration(station), kImportCancelled);
    ui.file = pub;
    EXPECT_EQ(importer.ImportConfiguration(nullptr), kImportCancelled);
    EXPECT_TRUE(shownMessages.empty());
}

// The views hear of a whole import once; an import that changes nothing says nothing.
TEST_F(DeclImportTest, ModelHearsOneResetPerImport)
{
    struct Counter : TConfigTreeObserver {
        void RowsInserted(TConfigNode*, int, int) override { ++rows; }
        void DataChanged(TConfigNode*) override { ++changes; }
        void ModelReset() override { ++resets; }
        int rows = 0, changes = 0, resets = 0;
    } counter;
    TConfigModel model(editor.Tree());
    // The tester checks the model's consistency on each signal and fails the test at once on any
    // breach.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    editor.Tree().AddObserver(&counter);
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "M" + std::to_string(i) + " R W " + std::to_string(i) + "\n";
    // Fifty new items produce one reset and no row or data signals.
    Expect(0, 50, 0, importer.ImportPubBytes(text, station));
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 1);  // the server holds the station
    EXPECT_EQ(std::tuple(counter.rows, counter.changes, counter.resets), std::tuple(0, 0, 1));
    Expect(0, 0, 0, importer.ImportPubBytes(text, station));
    EXPECT_EQ(counter.resets, 1);
    // The added line redefines M0 with another type letter, so one item changes and the model
    // hears one more reset.
    Expect(0, 0, 1, importer.ImportPubBytes(text + "M0 R L 0\n", station));
    EXPECT_EQ(std::tuple(counter.rows, counter.changes, counter.resets), std::tuple(0, 0, 2));
    VarUniqueness = 1;  // the station's service item is found and refused
    // An import refused for a locked item changes nothing, so no reset is sent.
    Expect(2, 0, 0, importer.ImportPubBytes("DRW_Status R W 1\n", station));
    EXPECT_EQ(counter.resets, 2);
    // The observer lives on this function's stack, so it is removed before the function returns.
    editor.Tree().RemoveObserver(&counter);
}

}  // namespace
