#include "isbn/isbn10.h"

namespace verode::isbn {

std::string GetIsbn10(std::string_view isbn13) {
    std::string digits;
    for (const char c : isbn13) {
        if (c != '-') {
            digits.push_back(c);
        }
    }
    if (digits.size() != 13 || digits.compare(0, 3, "978") != 0) {
        return {};
    }
    // The nine digits after 978 weighted 10 down to 2; the check makes the
    // sum a multiple of 11, with X standing for 10.
    std::string isbn10 = digits.substr(3, 9);
    int sum = 0;
    for (std::size_t i = 0; i < isbn10.size(); ++i) {
        const char c = isbn10[i];
        if (c < '0' || c > '9') {
            return {};
        }
        sum += (c - '0') * static_cast<int>(10 - i);
    }
    const int check = (11 - sum % 11) % 11;
    isbn10.push_back(check == 10 ? 'X' : static_cast<char>('0' + check));
    return isbn10;
}

}  // namespace verode::isbn
