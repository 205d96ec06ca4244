/*
 * Compares the whole output of ShowControlsVisibly with an expected string for each row, so text
 * that must stay is pinned as firmly as what is replaced.
 */
#include "batch/terminal_text.h"

#include <gtest/gtest.h>

namespace verode::batch {
namespace {

TEST(ShowControlsVisibly, NoControlCharacterReachesTheTerminal) {
    using namespace std::string_view_literals;
    // The fields are string_views so that the NUL row, written with the sv suffix, keeps its
    // length of 3; a plain literal would end at "a".
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view shown;
    };
    // A caret form is the byte with bit 0x40 flipped: 0x1B gives "[" and 0x7F gives "?". C1
    // characters become U+FFFD instead.
    const Case cases[] = {
        {"plain text and Chinese stay", "ISBN 978-7 图书：题名\t(1)", "ISBN 978-7 图书：题名\t(1)"},
        {"an escape sequence", "a\x1B[2Jb", "a^[[2Jb"},
        {"a window title set by OSC", "\x1B]0;owned\x07", "^[]0;owned^G"},
        {"NUL does not end the text", "a\0b"sv, "a^@b"},
        {"CR and LF cannot move the cursor", "a\rb\nc", "a^Mb^Jc"},
        {"DEL", "a\x7F", "a^?"},
        {"C1 controls, CSI among them",
         "a\xC2\x9B"
         "2Jb\xC2\x85",
         "a\xEF\xBF\xBD"
         "2Jb\xEF\xBF\xBD"},
        {"characters next to the C1 range stay", "\xC2\xA0\xC3\x80", "\xC2\xA0\xC3\x80"},
        {"a lone lead byte at the end", "a\xC2", "a\xC2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShowControlsVisibly(c.text), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace verode::batch
