// The record builder against the plain one of record_builder_reference.cpp,
// byte for byte, over real records and over field lines of every odd shape:
// the fast builder's buffers, views and sort must change nothing in a record.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "marc/record_builder.h"
#include "record_builder_reference.h"

namespace verode::marc {
namespace {

namespace fs = std::filesystem;

constexpr LocalDateTime kNow{2026, 3, 5, 9, 7, 2};
constexpr char kAgency[] = "\xB2\xE2\xCA\xD4 AGENCY";

// Escaped, so that a failure shows where the records part.
std::string Visible(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Field lines as an OPAC page might give them and as it should not: tags
// with letters, commas and line breaks, short lines, codes that share an
// order number or differ only in case, data that differs only in case,
// separator bytes, empty subfields, 005 dates, and now and then a field or a
// record beyond the ISO 2709 widths or more than 999 lines.
class FieldLineMaker {
public:
    explicit FieldLineMaker(unsigned seed) : m_random(seed) {}

    std::string Text() {
        const bool huge = Chance(0.03);
        const int lines = Chance(0.01) ? Pick(995, 1010) : Pick(0, 30);
        std::string text;
        for (int i = 0; i < lines; ++i) {
            if (i > 0) {
                text += "\r\n";
            }
            text += Line(huge);
        }
        if (Chance(0.3)) {
            text += "\r\n";
        }
        return text;
    }

private:
    bool Chance(double p) { return std::uniform_real_distribution<>(0, 1)(m_random) < p; }
    int Pick(int low, int high) { return std::uniform_int_distribution<>(low, high)(m_random); }
    template <typename T, size_t N>
    const T& OneOf(const T (&choices)[N]) {
        return choices[static_cast<size_t>(Pick(0, static_cast<int>(N) - 1))];
    }

    std::string Value(bool huge) {
        static const char* const kPieces[] = {
            "a",    "A",  "Title", "title", "TITLE",    ",",        " ",    "  ",
            "\r",   "\n", "9",     "1994",  "\xD6\xD0", "\xB9\xFA", "\x1F", "\x1E",
            "\x1D", "\t", "\xFF",  "x,y",   "-",        "."};
        std::string value;
        for (int n = Pick(0, 5); n > 0; --n) {
            value += OneOf(kPieces);
        }
        if (huge && Chance(0.2)) {
            value += std::string(static_cast<size_t>(Pick(1, 12000)), 'x');
        }
        return value;
    }

    std::string Line(bool huge) {
        static const char* const kTags[] = {"001", "005", "010", "100",  "101", "200", "200", "210",
                                            "225", "316", "345", "454",  "456", "500", "606", "606",
                                            "608", "690", "700", "701",  "801", "856", "905", "999",
                                            "000", "0a1", "0A1", "1A0",  "ABC", "8",   "01",  "",
                                            "1,2", "1 2", "2,",  "1\r2", "7,,", "5\n5"};
        static const char kCodes[] = "aaabcdfgxyzAB0123459 |,\x80\xD6\t";
        static const char kBytes[] = "0123456789 |abA,\r\n\xD6";
        if (Chance(0.05)) {
            std::string line;
            for (int n = Pick(0, 7); n > 0; --n) {
                line += kBytes[Pick(0, sizeof kBytes - 2)];
            }
            return line;
        }
        std::string line = Chance(0.8) ? OneOf(kTags) : std::to_string(Pick(100, 999));
        if (line == "005" && Chance(0.7)) {
            static const char* const kDates[] = {"20180625022747.0", "2019", "", " 20011231 "};
            return line + "  " + OneOf(kDates);
        }
        static const char kIndicators[] = " 0123456789a|";
        line += kIndicators[Pick(0, sizeof kIndicators - 2)];
        line += kIndicators[Pick(0, sizeof kIndicators - 2)];
        if (Chance(0.2)) {
            return line + Value(huge);
        }
        for (int n = Pick(0, 8); n > 0; --n) {
            line += '|';
            line += kCodes[Pick(0, sizeof kCodes - 2)];
            line += Value(huge);
        }
        if (line.size() > 5 && Chance(0.05)) {
            line[5] = 'a';  // the first subfield's bar is skipped unseen
        }
        return line;
    }

    std::mt19937 m_random;
};

std::vector<std::string> RealFieldLines() {
    std::vector<std::string> texts;
    for (const auto& entry : fs::directory_iterator(fs::path(VERODE_FIXTURES_DIR) / "marc")) {
        if (entry.path().extension() == ".lines") {
            texts.push_back(test::FileBytes(entry.path()));
        }
    }
    return texts;
}

TEST(RecordBuilderDifferential, RealRecordsAsThePlainBuilderMakesThem) {
    const std::vector<std::string> texts = RealFieldLines();
    ASSERT_FALSE(texts.empty());
    RecordBuilder builder(kAgency, [] { return kNow; });
    for (const std::string& text : texts) {
        // Lines in reverse order too: every field then has to move.
        std::vector<std::string> lines;
        for (size_t at = 0, end; at <= text.size(); at = end + 2) {
            end = std::min(text.find("\r\n", at), text.size());
            lines.push_back(text.substr(at, end - at));
        }
        std::string reversed;
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            reversed += *line + "\r\n";
        }
        for (const std::string& input : {text, reversed}) {
            const std::string built = builder.BookDataToBookMarc(input);
            const std::string expected = testutil::BuildRecordPlainly(input, kAgency, kNow);
            ASSERT_TRUE(built == expected) << "input " << Visible(input) << "\nbuilt    "
                                           << Visible(built) << "\nexpected " << Visible(expected);
        }
    }
}

TEST(RecordBuilderDifferential, OddFieldLinesAsThePlainBuilderMakesThem) {
    FieldLineMaker maker(20261216);
    // One builder for all, so that what a build leaves behind shows too.
    RecordBuilder builder(kAgency, [] { return kNow; });
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string input = maker.Text();
        const std::string expected = testutil::BuildRecordPlainly(input, kAgency, kNow);
        refused += expected.empty();
        const std::string built = builder.BookDataToBookMarc(input);
        ASSERT_TRUE(built == expected) << "text " << i << ": " << Visible(input) << "\nbuilt    "
                                       << Visible(built) << "\nexpected " << Visible(expected);
    }
    // The maker reaches the refusals too, not only sound records.
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace verode::marc
