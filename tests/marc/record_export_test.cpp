// The extra record forms, each read back by readers that share no code with
// ours: yaz-marcdump, Perl's MARC::File::USMARC and MARC::File::XML, xmllint
// with a schema of the MARC21 slim structure, and our strict test reader.

#include "marc/record_export.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_bytes.h"
#include "iso2709_reader.h"
#include "marc/record_builder.h"
#include "record_readers.h"

namespace verode::marc {
namespace {

namespace fs = std::filesystem;

// A personal name with three characters GBK lacks: 王𡈼䶮𠀀, in the catalogue
// code page and in UTF-8.
constexpr std::string_view kRareNameCatalogue = "\xCD\xF5\x95\x35\xDB\x34\xFE\x9F\x95\x32\x82\x36";
// The name mixes two-byte and four-byte characters: 12 bytes in the catalogue code page become 14
// in UTF-8. A converted record therefore needs new field lengths, starts and total length, not
// just new text.
constexpr std::string_view kRareNameUtf8 = "王𡈼䶮𠀀";

// The real sample records, cut out of their stream by their leaders' lengths.
std::vector<std::string> SampleRecords() {
    const std::string stream =
        test::FileBytes(fs::path(VERODE_FIXTURES_DIR) / "service" / "cnmarc-samples.iso");
    std::vector<std::string> records;
    // Each record opens with its own total length in five digits, so adding that length to `at`
    // lands on the next leader. Fewer than five bytes left over end the loop; a leader without
    // digits makes std::stoul throw and fails the test.
    for (size_t at = 0; at + 5 <= stream.size();) {
        const size_t length = std::stoul(stream.substr(at, 5));
        records.push_back(stream.substr(at, length));
        at += length;
    }
    return records;
}

// Builds a record holding the rare name twice, as 200 $f and as 700 $a, so that both a title line
// and a heading can be looked for in the readers' output.
std::string RareNameRecord() {
    // The clock is fixed, so repeated calls within a test do not depend on the time of the run.
    RecordBuilder builder("\xB2\xE2\xCA\xD4",  // 测试
                          [] { return LocalDateTime{2026, 3, 5, 9, 7, 2}; });
    return builder.BookDataToBookMarc(
        "100  |a20260305d2026    em y0chiy0120    ea\r\n"
        "2001 |aRare names|f" +
        std::string(kRareNameCatalogue) + "\r\n7000 |a" + std::string(kRareNameCatalogue));
}

// Owns one file in the temporary directory for the length of a test. It is removed on destruction
// even when an ASSERT leaves the test early, so the path must not be used after the object is
// gone.
class TempFile {
public:
    // The process id keeps test processes running side by side apart; within one process, each
    // name passed in has to differ while its file is in use.
    explicit TempFile(const std::string& name)
        : m_path(fs::temp_directory_path() /
                 ("verode-export-" + std::to_string(::getpid()) + "-" + name)) {}
    ~TempFile() { fs::remove(m_path); }
    // A copy would remove the file in its own destructor while the original still hands out the
    // path.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // The stream is a temporary, so it is flushed and closed at the end of its statement. The
    // outside readers started with the returned path thus see the whole content.
    const fs::path& Write(std::string_view bytes) {
        std::ofstream(m_path, std::ios::binary) << bytes;
        return m_path;
    }

private:
    fs::path m_path;
};

// Gives what follows the $a code in the first 100 field, or an empty string if there is no 100. It
// skips four bytes without checking them, so it suits only fields that open with two indicators
// and $a.
std::string Field100a(std::string_view record) {
    const testutil::ReadRecord read = testutil::ReadIso2709(record);
    for (const testutil::Field& field : read.fields) {
        if (field.tag == "100") {
            return field.content.substr(4);  // after the indicators and "\x1F" "a"
        }
    }
    return {};
}

struct Exported {
    std::string iso2709;
    std::string utf8;
    std::string xml;
    int records = 0;
};

// Runs every record through all three forms with a single exporter, so anything one call left
// behind would show in the next.
Exported ExportAll(const std::vector<std::string>& records) {
    RecordExport exporter;
    Exported out;
    out.xml = RecordExport::MarcXmlHead();
    for (const std::string& record : records) {
        const auto iso = exporter.Iso2709(record);
        const auto utf8 = exporter.Utf8Iso2709(record);
        const auto xml = exporter.MarcXml(record);
        // A failed form is reported with the record's 24-byte leader and adds nothing to its
        // stream, yet the record is still counted below. The readers' counts then disagree with
        // `records` as well.
        EXPECT_TRUE(iso && utf8 && xml) << record.substr(0, 24);
        out.iso2709 += iso.value_or("");
        out.utf8 += utf8.value_or("");
        out.xml += xml.value_or("");
        ++out.records;
    }
    out.xml += RecordExport::MarcXmlTail();
    return out;
}

std::vector<std::string> AllRecords() {
    std::vector<std::string> records = SampleRecords();
    records.push_back(RareNameRecord());
    return records;
}

TEST(RecordExport, Iso2709StreamIsReadCleanlyAndKeepsEveryByte) {
    const std::vector<std::string> records = AllRecords();
    // Ten samples and the rare name record; a sample stream cut wrongly would most likely stop
    // here.
    ASSERT_EQ(records.size(), 11u);
    const Exported out = ExportAll(records);
    std::string joined;
    for (const std::string& record : records) {
        joined += record;
    }
    // Sound records come back byte for byte: only the CR LF between them goes.
    EXPECT_EQ(out.iso2709, joined);

    TempFile file("gbk.mrc");
    const fs::path& path = file.Write(out.iso2709);
    // The decoding has to be GB18030, not GBK, because the rare name holds four-byte characters.
    const testutil::ReaderRun yaz = testutil::YazDumpIso2709(path, "GB18030");
    EXPECT_TRUE(yaz.clean()) << yaz.exitCode << yaz.err;
    EXPECT_EQ(testutil::CountLeaders(yaz.out), out.records) << yaz.out;
    EXPECT_NE(yaz.out.find(kRareNameUtf8), std::string::npos) << yaz.out;

    const testutil::ReaderRun perl = testutil::PerlReadIso2709(path);
    EXPECT_TRUE(perl.clean()) << perl.exitCode << perl.err;
    EXPECT_EQ(std::count(perl.out.begin(), perl.out.end(), '\n'), out.records);
    // The Perl reader hands the field bytes through undecoded, so the name is sought in the
    // catalogue code page here and in UTF-8 in the tests below.
    EXPECT_NE(perl.out.find("|" + std::string(kRareNameCatalogue) + "\n"), std::string::npos);
}

TEST(RecordExport, Utf8StreamIsReadCleanlyAndMarkedAsUnicode) {
    const Exported out = ExportAll(AllRecords());
    RecordExport exporter;
    for (const std::string& record : AllRecords()) {
        const std::string utf8 = exporter.Utf8Iso2709(record).value_or("");
        // The samples' leaders are their libraries' own, not our builder's;
        // only the structure is asked for here.
        for (const std::string& problem : testutil::ReadIso2709(utf8).problems) {
            EXPECT_TRUE(problem.starts_with("unexpected leader")) << problem;
        }
        // Stops the test before byte 9 of the leader is indexed in an export that failed and came
        // back empty.
        ASSERT_GT(utf8.size(), 9u);
        EXPECT_EQ(utf8[9], 'a') << "leader's character coding";
        const std::string a = Field100a(utf8);
        // Positions 26 to 29 must exist before they are cut out; substr throws if it starts past
        // the end.
        ASSERT_GE(a.size(), 30u) << a;
        EXPECT_EQ(a.substr(26, 4), "50  ") << a;
        // Everything else in 100 $a stays as the cataloguer had it.
        std::string before = Field100a(record);
        // Applies the same change to the original by hand: in the rare name record "0120" at 26 to
        // 29 becomes "50  ". Four bytes replace four, so any other difference between the two
        // strings is a change the export should not have made.
        before.replace(26, 4, "50  ");
        EXPECT_EQ(a, before);
    }

    TempFile file("utf8.mrc");
    const fs::path& path = file.Write(out.utf8);
    const testutil::ReaderRun yaz = testutil::YazDumpIso2709(path, "");
    EXPECT_TRUE(yaz.clean()) << yaz.exitCode << yaz.err;
    EXPECT_EQ(testutil::CountLeaders(yaz.out), out.records) << yaz.out;
    // In the rare name record $a holds the name only in field 700, as 200 has it in $f, so this
    // finds the heading.
    EXPECT_NE(yaz.out.find(std::string("$a ") + std::string(kRareNameUtf8)), std::string::npos)
        << yaz.out;
    EXPECT_NE(yaz.out.find("'94中国发展报告"), std::string::npos) << yaz.out;

    const testutil::ReaderRun perl = testutil::PerlReadIso2709(path);
    EXPECT_TRUE(perl.clean()) << perl.exitCode << perl.err;
    EXPECT_EQ(std::count(perl.out.begin(), perl.out.end(), '\n'), out.records);
    EXPECT_NE(perl.out.find("|" + std::string(kRareNameUtf8) + "\n"), std::string::npos)
        << perl.out;
}

TEST(RecordExport, MarcXmlCollectionIsValidAndReadCleanly) {
    const Exported out = ExportAll(AllRecords());
    TempFile file("collection.xml");
    const fs::path& path = file.Write(out.xml);

    const testutil::ReaderRun schema = testutil::ValidateMarcXml(path);
    EXPECT_TRUE(schema.clean()) << schema.exitCode << schema.err;

    const testutil::ReaderRun yaz = testutil::YazDumpMarcXml(path);
    EXPECT_TRUE(yaz.clean()) << yaz.exitCode << yaz.err;
    EXPECT_EQ(testutil::CountLeaders(yaz.out), out.records) << yaz.out;

    const testutil::ReaderRun perl = testutil::PerlReadMarcXml(path);
    EXPECT_TRUE(perl.clean()) << perl.exitCode << perl.err;
    EXPECT_EQ(std::count(perl.out.begin(), perl.out.end(), '\n'), out.records);
    // Title and name on one line show that both came from the same record.
    EXPECT_NE(perl.out.find("Rare names|" + std::string(kRareNameUtf8) + "\n"), std::string::npos)
        << perl.out;
    // The XML form carries the Unicode mark too: "50" and two blanks at 26 to 29, followed by the
    // four blanks the field had already, which makes six before "ea".
    EXPECT_NE(out.xml.find("<subfield code=\"a\">20020204d1994    em y0chiy50      ea"),
              std::string::npos);
}

TEST(RecordExport, MarcXmlHoldsNoCharacterXmlForbids) {
    // U+FFFF and U+FFFE, which GB18030 can hold and an OPAC page may bring
    // as "&#xFFFF;", are no characters in XML: one would spoil the file.
    RecordBuilder builder("T", [] { return LocalDateTime{2026, 3, 5, 9, 7, 2}; });
    // The literal is split because B and C are hex digits and would otherwise be read as part of
    // the escape before them.
    const std::string record = builder.BookDataToBookMarc(
        "2001 |aA\x84\x31\xA4\x39"
        "B\x84\x31\xA4\x38"
        "C");
    RecordExport exporter;
    const std::optional<std::string> xml = exporter.MarcXml(record);
    ASSERT_TRUE(xml);
    // Each four-byte character gives way to a single question mark, and the letters around it stay
    // in place.
    EXPECT_NE(xml->find(">A?B?C<"), std::string::npos) << *xml;
    TempFile file("noncharacters.xml");
    const fs::path& path = file.Write(std::string(RecordExport::MarcXmlHead()) + *xml +
                                      std::string(RecordExport::MarcXmlTail()));
    const testutil::ReaderRun schema = testutil::ValidateMarcXml(path);
    EXPECT_TRUE(schema.clean()) << schema.exitCode << schema.err;
}

// With no records between them, head and tail alone must still make a complete document.
TEST(RecordExport, EmptyCollectionIsStillValid) {
    TempFile file("empty.xml");
    const fs::path& path = file.Write(std::string(RecordExport::MarcXmlHead()) +
                                      std::string(RecordExport::MarcXmlTail()));
    const testutil::ReaderRun schema = testutil::ValidateMarcXml(path);
    EXPECT_TRUE(schema.clean()) << schema.exitCode << schema.err;
}

TEST(RecordExport, RefusesWhatIsNoRecord) {
    // A sound record is the base for two of the cases: its first 20 bytes, which is less than a
    // leader, and a copy in which nothing but the five length digits is wrong.
    const std::string sound = SampleRecords().front();
    const std::string cases[] = {
        "", "not a record at all", sound.substr(0, 20),
        "abcde" + sound.substr(5),  // no length in the leader
    };
    RecordExport exporter;
    for (const std::string& input : cases) {
        EXPECT_FALSE(exporter.Iso2709(input)) << input;
        EXPECT_FALSE(exporter.Utf8Iso2709(input)) << input;
        EXPECT_FALSE(exporter.MarcXml(input)) << input;
    }
    // A refused record leaves the exporter fit for the next one.
    EXPECT_EQ(exporter.Iso2709(sound), sound);
}

// MarkUnicodeIn100 edits the record in place and returns whether it did. Where it returns false,
// the record must be untouched to the last byte.
TEST(MarkUnicodeIn100, ChangesOnlyAFullLength100a) {
    const std::string sound = SampleRecords().front();
    struct Case {
        const char* name;
        std::string lines;
        bool marked;
    };
    // The mark fills positions 26 to 29, so $a needs at least 30 characters: the short case has
    // 24, the last one exactly 30.
    const Case cases[] = {
        {"no 100", "2001 |aT", false},
        {"100 without $a", "100  |b20260305d2026    em y0chiy0120    ea", false},
        {"100 $a too short", "100  |a20260305d2026    em y0ch", false},
        {"100 $a just long enough", "100  |a20260305d2026    em y0chiy0120", true},
    };
    RecordBuilder builder("X", [] { return LocalDateTime{2026, 3, 5, 9, 7, 2}; });
    for (const Case& c : cases) {
        std::string record = builder.BookDataToBookMarc(c.lines);
        const std::string before = record;
        EXPECT_EQ(MarkUnicodeIn100(record), c.marked) << c.name;
        if (c.marked) {
            EXPECT_EQ(Field100a(record).substr(26, 4), "50  ") << c.name;
            // Overwriting without growing keeps the leader's length and the directory's starts
            // right, with no need to rebuild them.
            EXPECT_EQ(record.size(), before.size()) << c.name;
        } else {
            EXPECT_EQ(record, before) << c.name;
        }
    }
}

}  // namespace
}  // namespace verode::marc
