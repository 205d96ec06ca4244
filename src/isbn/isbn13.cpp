#include "isbn/isbn13.h"

#include <algorithm>

#include "text/byte_string.h"

namespace verode::isbn {

namespace {

bool AllDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The EAN-13 check digit of twelve digits: weights 1 and 3 alternating.
char CheckDigit(std::string_view twelve) {
    int sum = 0;
    for (size_t i = 0; i < 12; ++i) {
        sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

}  // namespace

std::string GetIsbn13(std::string_view line, bool checkDigit) {
    std::string d;
    for (const char c : text::trimView(line)) {
        if (c != '-') {
            d.push_back(c);
        }
    }
    // Longer text is an ISBN-13 followed by something else: its own check
    // character is not trusted. Nine bytes are an ISBN-10 lacking its check
    // character; the "0" only fills the place that is dropped below.
    if (d.size() > 13) {
        d.resize(12);
    } else if (d.size() == 9) {
        d.push_back('0');
    }
    const size_t length = d.size();
    const bool ean12 = length == 12 && d.compare(0, 2, "97") == 0;
    if (!ean12 && length != 10 && length != 13) {
        return {};
    }
    if (length == 10) {
        if (!AllDigits(std::string_view(d).substr(0, 9))) {
            return {};
        }
        const std::string twelve = "978" + d.substr(0, 9);
        return twelve + CheckDigit(twelve);
    }
    if (!AllDigits(std::string_view(d).substr(0, 12))) {
        return {};
    }
    if (ean12) {
        return d + CheckDigit(d);
    }
    // Thirteen bytes come back as they are; the last one is only tested on
    // request, and then must be the check digit of the first twelve.
    if (checkDigit && d[12] != CheckDigit(d)) {
        return {};
    }
    return d;
}

}  // namespace verode::isbn
