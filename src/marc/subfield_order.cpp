/*
 * Turns a tag and a subfield code into a three-byte key: two digits for the subfield's place in
 * its field, one for the case of the code. The rows are the single source. A compile-time pass
 * spreads them over three arrays (tag to slot, code byte to column, slot and column to order
 * number), so that a lookup is a few array reads instead of a search through the rows.
 * SubfieldOrderCode does the work without allocating, and GetMarcSubFieldOrder wraps its result in
 * a string. A changed row needs no second edit, as the index follows from it.
 */
#include "marc/subfield_order.h"

#include <array>
#include <cstdint>

namespace verode::marc {

namespace {

using namespace std::string_view_literals;

// Tag, subfield code, order number. Rows of one tag stand together; where a
// tag lists codes out of order (316, 317, 608) the order number decides, not
// the row's place.
constexpr std::string_view kRows[] = {
    "010a1"sv,  "010b2"sv,  "010d3"sv,  "010z4"sv,  "011a5"sv,  "011b6"sv,  "011d7"sv,  "011y8"sv,
    "011z9"sv,  "012a1"sv,  "01222"sv,  "01253"sv,  "013a1"sv,  "013b2"sv,  "013d3"sv,  "013z4"sv,
    "014a1"sv,  "014z2"sv,  "01423"sv,  "015a1"sv,  "015b2"sv,  "015d3"sv,  "015z4"sv,  "016a1"sv,
    "016b2"sv,  "016d3"sv,  "016z4"sv,  "017a1"sv,  "017b2"sv,  "017d3"sv,  "017z4"sv,  "020a1"sv,
    "020b2"sv,  "020z3"sv,  "021a1"sv,  "021b2"sv,  "021z3"sv,  "022a1"sv,  "022b2"sv,  "022z3"sv,
    "035a1"sv,  "035z2"sv,  "040a1"sv,  "040z2"sv,  "071a1"sv,  "071b2"sv,  "091a1"sv,  "091b2"sv,
    "091d3"sv,  "091z4"sv,  "092a1"sv,  "092b2"sv,  "092z3"sv,  "093a1"sv,  "093z2"sv,  "094a1"sv,
    "094z2"sv,  "100a1"sv,  "101a1"sv,  "101b2"sv,  "101c3"sv,  "101d4"sv,  "101e5"sv,  "101f6"sv,
    "101g7"sv,  "101h0"sv,  "101i0"sv,  "102a1"sv,  "102b2"sv,  "105a1"sv,  "106a1"sv,  "110a1"sv,
    "115a1"sv,  "115b2"sv,  "116a0"sv,  "117a0"sv,  "120a0"sv,  "121a1"sv,  "121b2"sv,  "122a1"sv,
    "123a1"sv,  "123b2"sv,  "123c3"sv,  "123d4"sv,  "123e5"sv,  "123f6"sv,  "123g7"sv,  "123h8"sv,
    "123i9"sv,  "123j10"sv, "123k11"sv, "123m12"sv, "123n13"sv, "123o14"sv, "124a1"sv,  "124b2"sv,
    "124c3"sv,  "124d4"sv,  "124e5"sv,  "124f6"sv,  "124g7"sv,  "125a1"sv,  "125b2"sv,  "126a1"sv,
    "126b2"sv,  "127a0"sv,  "128a1"sv,  "128b2"sv,  "128c3"sv,  "130a0"sv,  "131a1"sv,  "131b2"sv,
    "131c3"sv,  "131d4"sv,  "131e5"sv,  "131f6"sv,  "131g7"sv,  "131h8"sv,  "131i9"sv,  "131j10"sv,
    "131k11"sv, "131l0"sv,  "135a0"sv,  "140a0"sv,  "141a1"sv,  "14152"sv,  "191a0"sv,  "192a1"sv,
    "192b2"sv,  "192c3"sv,  "200a1"sv,  "200A2"sv,  "20093"sv,  "200b4"sv,  "200c5"sv,  "200d6"sv,
    "200e7"sv,  "200f8"sv,  "200g9"sv,  "200h10"sv, "200i11"sv, "200v12"sv, "200z13"sv, "205a1"sv,
    "205b2"sv,  "205d3"sv,  "205f4"sv,  "205g5"sv,  "206a0"sv,  "207a1"sv,  "207z2"sv,  "208a1"sv,
    "208d2"sv,  "210a1"sv,  "210b2"sv,  "210c3"sv,  "210d4"sv,  "210e5"sv,  "210f6"sv,  "210g7"sv,
    "210h8"sv,  "211a0"sv,  "215a1"sv,  "215c2"sv,  "215d3"sv,  "215e4"sv,  "225a1"sv,  "225A2"sv,
    "225d3"sv,  "225e4"sv,  "225f5"sv,  "225h6"sv,  "225i7"sv,  "225v8"sv,  "225x9"sv,  "225z10"sv,
    "230a0"sv,  "300a1"sv,  "301a1"sv,  "302a1"sv,  "303a1"sv,  "304a1"sv,  "305a1"sv,  "306a1"sv,
    "307a1"sv,  "308a1"sv,  "310a1"sv,  "311a1"sv,  "312a1"sv,  "313a1"sv,  "314a1"sv,  "315a1"sv,
    "31652"sv,  "316a1"sv,  "31752"sv,  "317a1"sv,  "318a1"sv,  "318b2"sv,  "318c3"sv,  "318d4"sv,
    "318e5"sv,  "318f6"sv,  "318h7"sv,  "318i8"sv,  "318j9"sv,  "318k10"sv, "318l11"sv, "318n12"sv,
    "318o13"sv, "318p14"sv, "318r15"sv, "318516"sv, "320a1"sv,  "321a1"sv,  "322a0"sv,  "323a0"sv,
    "324a1"sv,  "325a0"sv,  "326a1"sv,  "326b2"sv,  "327a1"sv,  "328a1"sv,  "330a1"sv,  "332a1"sv,
    "333a1"sv,  "336a0"sv,  "337a0"sv,  "345a1"sv,  "345b0"sv,  "345c0"sv,  "345d0"sv,  "410a1"sv,
    "41012"sv,  "411a0"sv,  "41111"sv,  "421a0"sv,  "42111"sv,  "422a0"sv,  "42211"sv,  "423a0"sv,
    "42311"sv,  "430a0"sv,  "43011"sv,  "431a0"sv,  "43111"sv,  "432a0"sv,  "43211"sv,  "433a0"sv,
    "43311"sv,  "434a0"sv,  "43411"sv,  "435a0"sv,  "43511"sv,  "436a0"sv,  "43611"sv,  "437a0"sv,
    "43711"sv,  "440a0"sv,  "44011"sv,  "441a0"sv,  "44111"sv,  "442a0"sv,  "44211"sv,  "443a0"sv,
    "44311"sv,  "444a0"sv,  "44411"sv,  "445a0"sv,  "44511"sv,  "446a0"sv,  "44611"sv,  "447a0"sv,
    "44711"sv,  "448a0"sv,  "44811"sv,  "451a0"sv,  "45111"sv,  "452a0"sv,  "45211"sv,  "453a0"sv,
    "45311"sv,  "454a1"sv,  "45411"sv,  "45610"sv,  "45510"sv,  "461a0"sv,  "46111"sv,  "462a0"sv,
    "46211"sv,  "463a0"sv,  "46311"sv,  "464a0"sv,  "46411"sv,  "47010"sv,  "48110"sv,  "48210"sv,
    "488a0"sv,  "48811"sv,  "500a1"sv,  "500A2"sv,  "50093"sv,  "500b4"sv,  "500h5"sv,  "500i6"sv,
    "500k7"sv,  "500l8"sv,  "500m9"sv,  "500n10"sv, "500q10"sv, "500v11"sv, "500x12"sv, "500y13"sv,
    "500z14"sv, "500215"sv, "500316"sv, "501a1"sv,  "501A2"sv,  "50193"sv,  "501b4"sv,  "501e5"sv,
    "501k6"sv,  "501m7"sv,  "501r8"sv,  "501s9"sv,  "501u10"sv, "501w11"sv, "501x12"sv, "501y13"sv,
    "501z14"sv, "501215"sv, "501316"sv, "510a1"sv,  "510A2"sv,  "51093"sv,  "510e4"sv,  "510h5"sv,
    "510i6"sv,  "510j7"sv,  "510n8"sv,  "510z9"sv,  "512a1"sv,  "512A2"sv,  "51293"sv,  "512e4"sv,
    "512h5"sv,  "512i6"sv,  "512j7"sv,  "512n8"sv,  "512z9"sv,  "513a1"sv,  "513A2"sv,  "51393"sv,
    "513e4"sv,  "513h5"sv,  "513i6"sv,  "513j7"sv,  "513n8"sv,  "513z9"sv,  "514a1"sv,  "514A2"sv,
    "51493"sv,  "514e4"sv,  "514h5"sv,  "514i6"sv,  "514j7"sv,  "514n8"sv,  "514z9"sv,  "515a1"sv,
    "515A2"sv,  "51593"sv,  "515e4"sv,  "515h5"sv,  "515i6"sv,  "515j7"sv,  "515n8"sv,  "515z9"sv,
    "516a1"sv,  "516A2"sv,  "51693"sv,  "516e4"sv,  "516h5"sv,  "516i6"sv,  "516j7"sv,  "516n8"sv,
    "516z9"sv,  "517a1"sv,  "517A2"sv,  "51793"sv,  "517e4"sv,  "517h5"sv,  "517i6"sv,  "517j7"sv,
    "517n8"sv,  "517z9"sv,  "518a0"sv,  "520a1"sv,  "520A2"sv,  "52093"sv,  "520e4"sv,  "520h5"sv,
    "520i6"sv,  "520j7"sv,  "520n8"sv,  "520z9"sv,  "530a1"sv,  "530A2"sv,  "53093"sv,  "530b4"sv,
    "530j5"sv,  "531a1"sv,  "531A2"sv,  "53193"sv,  "531b4"sv,  "532a1"sv,  "532A2"sv,  "53293"sv,
    "532b4"sv,  "540a1"sv,  "540A2"sv,  "54093"sv,  "541a1"sv,  "541A2"sv,  "54193"sv,  "541e4"sv,
    "541h5"sv,  "541i6"sv,  "541z7"sv,  "545a1"sv,  "545A2"sv,  "54593"sv,  "600a1"sv,  "600A2"sv,
    "600b3"sv,  "600c4"sv,  "600d5"sv,  "600f6"sv,  "600j7"sv,  "600x8"sv,  "600y9"sv,  "600z10"sv,
    "600211"sv, "600312"sv, "601a1"sv,  "601A2"sv,  "601b3"sv,  "601B4"sv,  "601c5"sv,  "601d6"sv,
    "601e7"sv,  "601f8"sv,  "601g9"sv,  "601j10"sv, "601x11"sv, "601y12"sv, "601z13"sv, "601214"sv,
    "601315"sv, "602a1"sv,  "602A2"sv,  "602f3"sv,  "602j4"sv,  "602x5"sv,  "602y6"sv,  "602z7"sv,
    "60228"sv,  "60239"sv,  "604a1"sv,  "604A2"sv,  "60413"sv,  "605a1"sv,  "605A2"sv,  "605h3"sv,
    "605i4"sv,  "605j5"sv,  "605k6"sv,  "605l7"sv,  "605m8"sv,  "605n9"sv,  "605q10"sv, "605x11"sv,
    "605y12"sv, "605z13"sv, "605214"sv, "605315"sv, "606a1"sv,  "606A2"sv,  "606j3"sv,  "606x4"sv,
    "606y5"sv,  "606z6"sv,  "60627"sv,  "60638"sv,  "607a1"sv,  "607A2"sv,  "607j3"sv,  "607x4"sv,
    "607y5"sv,  "607z6"sv,  "60727"sv,  "60738"sv,  "60857"sv,  "608a1"sv,  "608x2"sv,  "608y3"sv,
    "608z4"sv,  "60825"sv,  "60836"sv,  "610a1"sv,  "610A2"sv,  "620a1"sv,  "620b2"sv,  "620c3"sv,
    "620d4"sv,  "660a1"sv,  "661a1"sv,  "675a1"sv,  "675v2"sv,  "676a1"sv,  "676v2"sv,  "680a1"sv,
    "680b2"sv,  "68621"sv,  "686a2"sv,  "686b3"sv,  "686c4"sv,  "69020"sv,  "690a1"sv,  "690v2"sv,
    "692a1"sv,  "692v2"sv,  "700a1"sv,  "700A2"sv,  "700931"sv, "700b4"sv,  "700c5"sv,  "700d6"sv,
    "700f7"sv,  "70038"sv,  "70049"sv,  "701a1"sv,  "701A2"sv,  "70193"sv,  "701b4"sv,  "701c5"sv,
    "701d6"sv,  "701f7"sv,  "70138"sv,  "70149"sv,  "702a1"sv,  "702A2"sv,  "70293"sv,  "702b4"sv,
    "702c5"sv,  "702d6"sv,  "702f7"sv,  "70238"sv,  "70249"sv,  "710a1"sv,  "710A2"sv,  "71093"sv,
    "710b4"sv,  "710B5"sv,  "710c6"sv,  "710d7"sv,  "710e8"sv,  "710f9"sv,  "710g10"sv, "710311"sv,
    "710412"sv, "711a1"sv,  "711A2"sv,  "71193"sv,  "711b4"sv,  "711B5"sv,  "711c6"sv,  "711d7"sv,
    "711e8"sv,  "711f9"sv,  "711g10"sv, "711311"sv, "711412"sv, "712a1"sv,  "712A2"sv,  "71293"sv,
    "712b4"sv,  "712B5"sv,  "712c6"sv,  "712d7"sv,  "712e8"sv,  "712f9"sv,  "712g10"sv, "712311"sv,
    "712412"sv, "720a1"sv,  "720A2"sv,  "72093"sv,  "720f4"sv,  "72035"sv,  "72046"sv,  "721a1"sv,
    "721A2"sv,  "72193"sv,  "721f4"sv,  "72135"sv,  "72146"sv,  "722a1"sv,  "722A2"sv,  "72293"sv,
    "722f4"sv,  "72235"sv,  "72246"sv,  "801a1"sv,  "801b2"sv,  "801c3"sv,  "801g4"sv,  "80125"sv,
    "802a1"sv,  "830a1"sv,  "856a0"sv,  "856b0"sv,  "856c0"sv,  "856d0"sv,  "856e0"sv,  "856f0"sv,
    "856g0"sv,  "856h0"sv,  "856i0"sv,  "856j0"sv,  "856k0"sv,  "856l0"sv,  "856m0"sv,  "856n0"sv,
    "856o0"sv,  "856p0"sv,  "856q0"sv,  "856r0"sv,  "856s0"sv,  "856t0"sv,  "856u0"sv,  "856v0"sv,
    "856w0"sv,  "856x0"sv,  "856y0"sv,  "856z0"sv,  "905a1"sv,  "905b2"sv,  "905c3"sv,  "905d4"sv,
    "905e5"sv,  "905f6"sv,  "905v7"sv,  "905y8"sv,  "909a1"sv,  "909n2"sv,  "909s3"sv,  "909v4"sv,
    "909y5"sv,
};

// The table answers a lookup through an index built from it by the compiler:
// a slot per tag listed, and in each slot the order number of every code.
constexpr std::uint8_t kNoRow = 0xFF;
// Tags 000 to 999 index tagSlot directly, so a listed and an unlisted tag cost the same single
// read.
constexpr int kTagCount = 1000;  // three decimal digits
// A code's column is its position in this string: 'a' is 0, 'z' 25, 'A' 26, '0' 52 and '9' 61. The
// two cases need columns of their own because one tag may list both, as 200 does with a1 and A2. A
// character must stand here only once, or the later position would replace the earlier one.
constexpr std::string_view kCodes =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// 62 columns, far below kNoRow (255), so a real column can't be mistaken for that mark.
constexpr int kCodeCount = static_cast<int>(kCodes.size());
// With slot 0 set aside, 255 different tags fit. The order number array takes 256 * 62 = 15872
// bytes.
constexpr int kMaxTags = 256;  // slots fit a byte; slot 0 is "no row"

// Works in constant evaluation, where std::isdigit can't be called, and accepts any char value,
// negative ones included.
constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Slots are handed out in the order in which tags first appear: 010 gets 1, 011 gets 2, 012 gets
// 3. For the row "011b6" the lookup goes from tag 11 to slot 2, from 'b' to column 1, and finds 6
// in cell 2 * 62 + 1 = 125.
struct OrderIndex {
    std::array<std::uint8_t, kTagCount> tagSlot{};  // 0: the tag has no row
    // One entry for each value of an unsigned char, so a code byte needs no range check before it
    // is used as an index.
    std::array<std::uint8_t, 256> codeColumn{};     // kNoRow: no row has the code
    // Flat, kCodeCount cells per slot. Cells without a row must hold kNoRow and not 0, because 0
    // is an order number in its own right (101h0, 116a0).
    std::array<std::uint8_t, kMaxTags * kCodeCount> orderNumber{};
};

// Fails to compile (a throw is not a constant expression) when a row has a
// shape that the index cannot hold.
consteval OrderIndex BuildOrderIndex() {
    // tagSlot keeps the zeros it starts with, as they already mean "no row". The other two arrays
    // are refilled below because there 0 is a valid value.
    OrderIndex index;
    index.codeColumn.fill(kNoRow);
    for (int i = 0; i < kCodeCount; ++i) {
        index.codeColumn[static_cast<unsigned char>(kCodes[static_cast<size_t>(i)])] =
            static_cast<std::uint8_t>(i);
    }
    index.orderNumber.fill(kNoRow);
    int slots = 0;
    for (const std::string_view row : kRows) {
        // The length is tested first, so row[4] and row[5] are read only where they exist. row[3]
        // is left to the column check below, which knows the codes allowed.
        if ((row.size() != 5 && row.size() != 6) || !IsDigit(row[0]) || !IsDigit(row[1]) ||
            !IsDigit(row[2]) || !IsDigit(row[4]) || (row.size() == 6 && !IsDigit(row[5]))) {
            throw "malformed row";
        }
        // "200h10" gives 2 * 100 + 0 * 10 + 0 = 200. The digit checks above keep the result within
        // 0 to 999.
        const int tag = (row[0] - '0') * 100 + (row[1] - '0') * 10 + (row[2] - '0');
        // Later rows of a tag reuse its slot, so the index would come out right even if the rows
        // of one tag were scattered.
        if (index.tagSlot[static_cast<size_t>(tag)] == 0) {
            // Counting up before the assignment makes 1 the first slot, and stopping at 256 makes
            // 255 the last one, which still fits the byte it is stored in.
            if (++slots >= kMaxTags) {
                throw "too many tags";
            }
            index.tagSlot[static_cast<size_t>(tag)] = static_cast<std::uint8_t>(slots);
        }
        // Without this check a code missing from kCodes would carry column 255 into the cell
        // arithmetic and land in the cells of another slot.
        const std::uint8_t column = index.codeColumn[static_cast<unsigned char>(row[3])];
        if (column == kNoRow) {
            throw "code outside the index";
        }
        // Five bytes mean a one-digit number, six a two-digit one: "200g9" gives 9 and "200h10"
        // gives 10. The most a row can hold is 99, so an order number never equals kNoRow.
        const int number = row.size() == 5 ? row[4] - '0' : (row[4] - '0') * 10 + (row[5] - '0');
        std::uint8_t& cell =
            index.orderNumber[static_cast<size_t>(index.tagSlot[static_cast<size_t>(tag)]) *
                                  kCodeCount +
                              column];
        // The first row of a pair is the one that counts.
        if (cell == kNoRow) {
            cell = static_cast<std::uint8_t>(number);
        }
    }
    return index;
}

// Being constexpr, the index costs no work at start-up, and lookups made during static
// initialization already find it complete.
constexpr OrderIndex kIndex = BuildOrderIndex();

// The order number of the row whose first four bytes are `key`, or kNoRow.
std::uint8_t FindOrderNumber(const char* key) {
    // `key` must offer four readable bytes; no terminator is needed. The digits are checked before
    // the arithmetic because other bytes could give a tag outside tagSlot, even a negative one.
    if (!IsDigit(key[0]) || !IsDigit(key[1]) || !IsDigit(key[2])) {
        return kNoRow;
    }
    const int tag = (key[0] - '0') * 100 + (key[1] - '0') * 10 + (key[2] - '0');
    const std::uint8_t slot = kIndex.tagSlot[static_cast<size_t>(tag)];
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise turn into a
    // negative index.
    const std::uint8_t column = kIndex.codeColumn[static_cast<unsigned char>(key[3])];
    // A column of kNoRow has to be caught before the cell is computed, as slot * 62 + 255 would
    // fall into a later slot or past the end of the array. Slot 0 has no rows, so it can answer at
    // once.
    if (slot == 0 || column == kNoRow) {
        return kNoRow;
    }
    // May still be kNoRow: the tag and the code can each be known while no row joins them, as with
    // 200 and x.
    return kIndex.orderNumber[static_cast<size_t>(slot) * kCodeCount + column];
}

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run and the caller
// owns nothing.
std::span<const std::string_view> SubfieldOrderRows() {
    return kRows;
}

OrderCode SubfieldOrderCode(std::string_view tag, std::string_view code) {
    // Has to come first, since code[0] is read further down and an empty code has no first byte.
    if (tag.empty() || code.empty()) {
        return {'9', '9', '9'};
    }
    // A row matches when its first four bytes are the tag followed by the
    // code, byte for byte; a pair of any other length can match no row.
    std::uint8_t number = kNoRow;
    // Only the joined length counts, not where the tag ends: "200" with "a" and "20" with "0a"
    // both form the key "200a". The test also keeps the two copies within the four bytes of `key`.
    if (tag.size() + code.size() == 4) {
        char key[4];
        tag.copy(key, tag.size());
        code.copy(key + tag.size(), code.size());
        number = FindOrderNumber(key);
    }
    // The case digit looks at the first byte of the code alone and is set whether or not a row is
    // found.
    const char first = code[0];
    const char caseDigit = first >= 'A' && first <= 'Z' ? '1' : '0';
    // kNoRow must not reach the digit arithmetic below: 255 / 10 is 25, and '0' + 25 is no digit.
    // For tag 200 an unlisted x gives "990" and an unlisted X gives "991".
    if (number == kNoRow) {
        return {'9', '9', caseDigit};
    }
    // The leading zero keeps text order equal to number order: 200 with g gives "090" and with h
    // gives "100". 200 with A has number 2 and gives "021". Codes that share a number and a case
    // get equal keys, such as "000" for the lower-case codes of 856.
    return {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10), caseDigit};
}

std::string GetMarcSubFieldOrder(std::string_view tag, std::string_view code) {
    const OrderCode order = SubfieldOrderCode(tag, code);
    return {order.begin(), order.end()};
}

}  // namespace verode::marc
