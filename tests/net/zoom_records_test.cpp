/*
 * Checks how records from foreign targets are turned into the byte form the program stores, by
 * comparing whole ISO 2709 records byte for byte. Input and expected output come from the same two
 * helpers, so a mismatch points at the coding byte or the field text. A converter is set up with a
 * record syntax and a source charset and then takes an ISO 2709 or a MARCXML record; an empty
 * optional means that it refused the input.
 */
#include "net/zoom_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "iso2709_reader.h"

namespace verode::net {
namespace {

// A record of the fields given (tag, data without its terminator), leader
// position 9 `coding`.
std::string Iso2709(char coding, const std::vector<marc::testutil::Field>& fields) {
    std::string record = marc::testutil::MakeIso2709(fields);
    // Patched after the record is built: one byte replaces another, so the length and the
    // directory stay right.
    record[9] = coding;
    return record;
}

// Indicators '1' and blank, then subfield a. The literal is split because a hex escape swallows
// the hex digits after it, and "\x1Fa" would be read as one number.
std::string Title(std::string_view text) {
    return "1 \x1F"
           "a" +
           std::string(text);
}

TEST(ZoomRecordConverter, MakesEveryTargetsRecordsOurOwn) {
    // 中文 and 𠀀 (U+20000, which GBK lacks: GB18030 writes it in four bytes).
    const std::string utf8Chinese = "\xE4\xB8\xAD\xE6\x96\x87\xF0\xA0\x80\x80";
    const std::string gbkChinese = "\xD6\xD0\xCE\xC4\x95\x32\x82\x36";
    // MARC-8 writes a combining acute (0xE2) before its letter; Unicode after.
    const std::string marc8Cafe =
        "Caf\xE2"
        "e";
    // Stays decomposed, e followed by U+0301 (CC 81). The MARC21 case expects this form, the
    // UNIMARC case the single composed letter A8 A6.
    const std::string utf8Cafe = "Cafe\xCC\x81";
    struct Case {
        const char* name;
        RecordSyntax syntax;
        RecordCharset charset;
        std::string record;
        std::string expected;
    };
    const Case cases[] = {
        {"UNIMARC from UTF-8 is GBK, GB18030 beyond it, leader 9 blank", RecordSyntax::Unimarc,
         RecordCharset::Utf8, Iso2709('a', {{"200", Title(utf8Chinese)}}),
         Iso2709(' ', {{"200", Title(gbkChinese)}})},
        {"UNIMARC from UTF-8 keeps a leader 9 that does not say Unicode", RecordSyntax::Unimarc,
         RecordCharset::Utf8, Iso2709('-', {{"200", Title(utf8Chinese)}}),
         Iso2709('-', {{"200", Title(gbkChinese)}})},
        {"UNIMARC from GBK keeps every byte", RecordSyntax::Unimarc, RecordCharset::Gbk,
         Iso2709('x', {{"200", Title(gbkChinese)}}), Iso2709('x', {{"200", Title(gbkChinese)}})},
        {"UNIMARC from MARC-8 has its letters composed, as GBK has them", RecordSyntax::Unimarc,
         RecordCharset::Marc8, Iso2709(' ', {{"200", Title(marc8Cafe)}}),
         Iso2709(' ', {{"200", Title("Caf\xA8\xA6")}})},
        {"MARC21 from MARC-8 is UTF-8, leader 9 'a'", RecordSyntax::Marc21, RecordCharset::Marc8,
         Iso2709(' ', {{"245", Title(marc8Cafe)}}), Iso2709('a', {{"245", Title(utf8Cafe)}})},
        {"MARC21 from UTF-8 keeps its bytes but says so in leader 9", RecordSyntax::Marc21,
         RecordCharset::Utf8, Iso2709(' ', {{"245", Title(utf8Chinese)}}),
         Iso2709('a', {{"245", Title(utf8Chinese)}})},
        {"MARC21 from GBK is UTF-8", RecordSyntax::Marc21, RecordCharset::Gbk,
         Iso2709(' ', {{"245", Title(gbkChinese)}}), Iso2709('a', {{"245", Title(utf8Chinese)}})},
    };
    for (const Case& c : cases) {
        ZoomRecordConverter converter(c.syntax, c.charset);
        const std::optional<std::string> ours = converter.FromIso2709(c.record);
        // Fatal, since the optional is read right after it.
        ASSERT_TRUE(ours.has_value()) << c.name;
        EXPECT_EQ(*ours, c.expected) << c.name;
    }
}

TEST(ZoomRecordConverter, RefusesWhatIsNoSoundRecord) {
    const std::string sound = Iso2709(' ', {{"200", Title("A")}});
    std::string wrongLength = sound;
    // The first five leader bytes give the record length. By the ISO 2709 layout this record has
    // 24 + 12 + 1 + 6 + 1 = 44 bytes, and the changed digit makes it claim 49.
    wrongLength[4] = '9';
    std::string noTerminator = sound;
    noTerminator.pop_back();
    for (const RecordCharset charset : {RecordCharset::Gbk, RecordCharset::Utf8}) {
        ZoomRecordConverter converter(RecordSyntax::Unimarc, charset);
        // The undamaged record has to pass, so that the refusals below are due to the damage and
        // not to the converter's settings.
        EXPECT_TRUE(converter.FromIso2709(sound).has_value());
        for (const std::string& bad :
             {wrongLength, noTerminator, std::string("<record/>"), std::string()}) {
            EXPECT_FALSE(converter.FromIso2709(bad).has_value()) << bad;
        }
    }
}

TEST(ZoomRecordConverter, ReadsMarcXmlRecords) {
    const std::string xml = R"(<record xmlns="http://www.loc.gov/MARC21/slim">
  <leader>00000nam0a2200000   450 </leader>
  <datafield tag="200" ind1="1" ind2=" "><subfield code="a">中文𠀀</subfield></datafield>
</record>)";
    ZoomRecordConverter unimarc(RecordSyntax::Unimarc, RecordCharset::Utf8);
    const std::optional<std::string> gbk = unimarc.FromMarcXml(xml);
    ASSERT_TRUE(gbk.has_value());
    EXPECT_EQ(*gbk, Iso2709(' ', {{"200", Title("\xD6\xD0\xCE\xC4\x95\x32\x82\x36")}}));

    // The converter is told MARC-8, yet the Chinese text of the XML arrives intact as UTF-8: the
    // charset setting does not apply to MARCXML input.
    ZoomRecordConverter marc21(RecordSyntax::Marc21, RecordCharset::Marc8);
    const std::optional<std::string> utf8 = marc21.FromMarcXml(xml);
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(*utf8, Iso2709('a', {{"200", Title("\xE4\xB8\xAD\xE6\x96\x87\xF0\xA0\x80\x80")}}));

    EXPECT_FALSE(marc21.FromMarcXml("<collection/>").has_value());
    EXPECT_FALSE(marc21.FromMarcXml("not xml").has_value());
}

}  // namespace
}  // namespace verode::net
