/*
 * Drives the file button and the two format buttons of a shown window on a fake desktop, then
 * reads back the three names the window derives: the chosen list, the records file and the
 * not-found file. Choose() plants the path the fake dialog hands out and then clicks, so the names
 * come from the window's own handlers. The names are compared purely as text and the tests create
 * none of these files, which is why Windows and Linux paths can share one table.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "window_fixture.h"

namespace verode::app::testing {
namespace {

class OutputFilesTest : public WindowTest {
protected:
    std::string Text(const char* name) { return Control<QLineEdit>(name)->text().toStdString(); }

    // The path has to be planted before the click, because the click itself asks the desktop for a
    // file. An empty path plays the part of a cancelled dialog.
    void Choose(const QString& path) {
        desktop.chosenFile = path;
        Click("btISBN");
    }
};

TEST_F(OutputFilesTest, ChosenListFileGivesTheTwoOutputNames) {
    struct Case {
        const char* what;
        const char* path;
        bool iso;
        const char* records;
        const char* notFound;
    };
    // Just the last dot of the last path component starts an extension: "isbn.list.txt" becomes
    // "isbn.list_ok.txt", while the dot in "my.data" belongs to a folder and leaves "isbn" whole.
    // Both kinds of slash end a folder name whatever system the test runs on.
    const Case cases[] = {
        {"windows, txt", R"(C:\data\isbn.txt)", false, R"(C:\data\isbn_ok.txt)",
         R"(C:\data\isbn_not.txt)"},
        {"windows, iso", R"(C:\data\isbn.txt)", true, R"(C:\data\isbn_ok.iso)",
         R"(C:\data\isbn_not.txt)"},
        {"windows, several dots", R"(C:\data\isbn.list.txt)", false, R"(C:\data\isbn.list_ok.txt)",
         R"(C:\data\isbn.list_not.txt)"},
        {"windows, dotted folder", R"(C:\my.data\isbn)", false, R"(C:\my.data\isbn_ok.txt)",
         R"(C:\my.data\isbn_not.txt)"},
        {"windows, trailing dot", R"(C:\data\isbn.)", false, R"(C:\data\isbn_ok.txt)",
         R"(C:\data\isbn_not.txt)"},
        {"linux, txt", "/home/lib/isbn.txt", false, "/home/lib/isbn_ok.txt",
         "/home/lib/isbn_not.txt"},
        {"linux, iso", "/home/lib/isbn.txt", true, "/home/lib/isbn_ok.iso",
         "/home/lib/isbn_not.txt"},
        {"linux, several dots", "/home/lib/isbn.list.txt", false, "/home/lib/isbn.list_ok.txt",
         "/home/lib/isbn.list_not.txt"},
        {"linux, dotted folder", "/home/my.data/isbn", false, "/home/my.data/isbn_ok.txt",
         "/home/my.data/isbn_not.txt"},
        {"linux, trailing dot", "/home/lib/isbn.", false, "/home/lib/isbn_ok.txt",
         "/home/lib/isbn_not.txt"},
        {"mixed separators", R"(/mnt/my.share\isbn)", false, R"(/mnt/my.share\isbn_ok.txt)",
         R"(/mnt/my.share\isbn_not.txt)"},
        {"chinese names", "/home/编目/书号.txt", false, "/home/编目/书号_ok.txt",
         "/home/编目/书号_not.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each row, so that neither the format nor the names of the row before
        // carry over.
        OpenWindow(settings);
        // The format is picked before the file here; the test of the format buttons covers the
        // opposite order.
        if (c.iso) {
            Click("rbFormatISO");
        }
        Choose(QString::fromUtf8(c.path));

        EXPECT_EQ(Text("edISBN"), c.path);
        EXPECT_EQ(Text("edMarc"), c.records);
        EXPECT_EQ(Text("edNone"), c.notFound);
        EXPECT_TRUE(Control<QWidget>("btDown")->isEnabled());
    }
}

TEST_F(OutputFilesTest, CancelledDialogChangesNothing) {
    struct Case {
        const char* what;
        const char* chosenBefore;  // empty: nothing chosen yet
    };
    const Case cases[] = {{"at start", ""}, {"after a choice", "/home/lib/isbn.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenWindow(settings);
        if (*c.chosenBefore != '\0') {
            Choose(QString::fromUtf8(c.chosenBefore));
        }
        // The state is recorded rather than spelled out, so the same checks serve an empty window
        // and one that already holds names.
        const std::string list = Text("edISBN");
        const std::string records = Text("edMarc");
        const std::string notFound = Text("edNone");
        const bool startEnabled = Control<QWidget>("btDown")->isEnabled();

        Choose(QString());

        EXPECT_EQ(Text("edISBN"), list);
        EXPECT_EQ(Text("edMarc"), records);
        EXPECT_EQ(Text("edNone"), notFound);
        EXPECT_EQ(Control<QWidget>("btDown")->isEnabled(), startEnabled);
    }
}

TEST_F(OutputFilesTest, ChoosingAgainReplacesAllThreeNames) {
    Choose(QStringLiteral("/home/lib/first.txt"));
    Choose(QStringLiteral(R"(D:\other\second.lst)"));
    // Folder and base name both come from the second path; nothing of "/home/lib/first" may
    // survive in any of the three.
    EXPECT_EQ(Text("edISBN"), R"(D:\other\second.lst)");
    EXPECT_EQ(Text("edMarc"), R"(D:\other\second_ok.txt)");
    EXPECT_EQ(Text("edNone"), R"(D:\other\second_not.txt)");
}

TEST_F(OutputFilesTest, FormatButtonsSwapOnlyTheRecordsExtension) {
    Choose(QStringLiteral("/home/my.data/isbn.txt"));

    // With a file already chosen, the click has to rewrite the existing name. The dot in "my.data"
    // would show a replacement that cut at the wrong dot.
    Click("rbFormatISO");
    EXPECT_EQ(Text("edMarc"), "/home/my.data/isbn_ok.iso");
    EXPECT_EQ(Text("edNone"), "/home/my.data/isbn_not.txt");

    Click("rbFormatTXT");
    EXPECT_EQ(Text("edMarc"), "/home/my.data/isbn_ok.txt");
    EXPECT_EQ(Text("edNone"), "/home/my.data/isbn_not.txt");
    EXPECT_EQ(Text("edISBN"), "/home/my.data/isbn.txt");
}

TEST_F(OutputFilesTest, ArrowKeysChangeTheFormatLikeClicks) {
    // Keyboard focus takes effect only in the active window, so the key presses below depend on
    // this wait.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Choose(QStringLiteral("/home/lib/isbn.txt"));

    auto* txt = Control<QRadioButton>("rbFormatTXT");
    txt->setFocus(Qt::TabFocusReason);
    QTest::keyClick(txt, Qt::Key_Up);
    EXPECT_TRUE(Control<QRadioButton>("rbFormatISO")->isChecked());
    EXPECT_EQ(Text("edMarc"), "/home/lib/isbn_ok.iso");

    // The first key moved the focus along with the check mark, so the second one goes to whichever
    // button holds the focus now.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_TRUE(txt->isChecked());
    EXPECT_EQ(Text("edMarc"), "/home/lib/isbn_ok.txt");
}

TEST_F(OutputFilesTest, FormatButtonsBeforeAnyFileLeaveTheNamesEmpty) {
    // ISO comes last on purpose: a new window starts with TXT, so the name checked at the end
    // shows that the early choice was remembered.
    for (const char* format : {"rbFormatISO", "rbFormatTXT", "rbFormatISO"}) {
        SCOPED_TRACE(format);
        Click(format);
        EXPECT_TRUE(Control<QRadioButton>(format)->isChecked());
        EXPECT_EQ(Text("edMarc"), "");
        EXPECT_EQ(Text("edNone"), "");
    }
    // The choice made before the file decides the first name.
    Choose(QStringLiteral("/home/lib/isbn.txt"));
    EXPECT_EQ(Text("edMarc"), "/home/lib/isbn_ok.iso");
}

}  // namespace
}  // namespace verode::app::testing
