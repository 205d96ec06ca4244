/*
 * Checks the window's pause after a failure and the stop button that can cut it short. TimedPause
 * measures wall-clock time around DoFailurePause, while the fake desktop's pump hook clicks or
 * changes widgets from inside the running pause. A hook has to be set before that call, because it
 * comes back only when the pause is over. The recorded order of box, pump and sleep calls then
 * shows how soon an answer took effect.
 */
#include <chrono>

#include <gtest/gtest.h>

#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "window_fixture.h"

namespace verode::app::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const MessageBoxRequest kStopQuestion{QStringLiteral("提示信息"),
                                      QStringLiteral("你确认要终止吗？"), BoxButtons::YesNo,
                                      BoxIcon::Warning, BoxAnswer::No};

class StopAndPauseTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A run shows the stop button; these tests stand in for it.
        Control<QWidget>("btStop")->show();
    }

    QTimer* PauseTimer() { return window->findChild<QTimer*>(QStringLiteral("tmWait")); }

    // Opens a new window with the given pause length. The stop button must be shown again, since
    // SetUp did that for the window before this one.
    void UsePauseOf(int ms) {
        settings.failurePauseMs = ms;
        OpenWindow(settings);
        Control<QWidget>("btStop")->show();
    }

    milliseconds TimedPause() {
        const auto begin = Clock::now();
        window->DoFailurePause();
        return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
    }

    // What happened after the last box: the pause's remaining slices.
    std::vector<std::string> CallsAfterTheBox() const {
        std::vector<std::string> after;
        // The flag is updated after the append, so the box itself is left out: "pump", "box",
        // "sleep" gives just "sleep".
        bool seen = false;
        for (const std::string& call : desktop.calls) {
            if (seen) {
                after.push_back(call);
            }
            seen = seen || call == "box";
        }
        return after;
    }
};

TEST_F(StopAndPauseTest, StopButtonAsksBeforeStopping) {
    struct Case {
        const char* what;
        BoxAnswer answer;
        bool stops;
    };
    const Case cases[] = {{"yes", BoxAnswer::Yes, true}, {"no", BoxAnswer::No, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenWindow(settings);
        Control<QWidget>("btStop")->show();
        // Both cases share one fake desktop, so the record is emptied for the single-box check to
        // count this case alone.
        desktop.boxes.clear();
        desktop.answers = {c.answer};

        Click("btStop");

        ASSERT_EQ(desktop.boxes.size(), 1u);
        EXPECT_EQ(desktop.boxes[0], kStopQuestion);
        EXPECT_EQ(window->StopRequested(), c.stops);
        EXPECT_EQ(Control<QWidget>("btStop")->isEnabled(), !c.stops);
    }
}

TEST_F(StopAndPauseTest, PauseEndsWhenItsTimerFires) {
    const milliseconds taken = TimedPause();

    // Coarse timers may fire a little early; at most one more slice is slept.
    EXPECT_GE(taken, milliseconds(settings.failurePauseMs * 9 / 10));
    EXPECT_LT(taken, milliseconds(settings.failurePauseMs + 1000));
    EXPECT_FALSE(window->Waiting());
    EXPECT_FALSE(window->StopRequested());
    EXPECT_FALSE(PauseTimer()->isActive());
    EXPECT_GE(desktop.pumps, 2);
    // Builds a list of the same length filled with kPauseSlice, which compares every sleep with
    // the slice however many there were.
    EXPECT_EQ(desktop.sleeps,
              std::vector<milliseconds>(desktop.sleeps.size(), TVeRodeMain::kPauseSlice));
}

TEST_F(StopAndPauseTest, ConfirmedStopEndsThePauseWithinOneSlice) {
    // With a pause of a minute, staying below the five-second bound proves that the stop ended it
    // and not the timer.
    UsePauseOf(60000);
    desktop.answers = {BoxAnswer::Yes};
    desktop.onPump = [this](int pump) {
        // The click happens inside the third pump, so the question is asked and answered while
        // DoFailurePause is still running.
        if (pump == 3) {
            Click("btStop");
        }
    };

    const milliseconds taken = TimedPause();

    // The slice that follows the answer is still slept, then the loop ends without another pump.
    EXPECT_EQ(CallsAfterTheBox(), std::vector<std::string>{"sleep"});
    EXPECT_LT(taken, milliseconds(5000));
    EXPECT_TRUE(window->StopRequested());
    EXPECT_FALSE(Control<QWidget>("btStop")->isEnabled());
    EXPECT_FALSE(PauseTimer()->isActive());
}

TEST_F(StopAndPauseTest, DeclinedStopLetsThePauseRunToItsTimer) {
    desktop.answers = {BoxAnswer::No};
    desktop.onPump = [this](int pump) {
        if (pump == 1) {
            Click("btStop");
        }
    };

    const milliseconds taken = TimedPause();

    ASSERT_EQ(desktop.boxes.size(), 1u);
    // The lower bound shows that merely asking the question did not shorten the pause.
    EXPECT_GE(taken, milliseconds(settings.failurePauseMs * 9 / 10));
    EXPECT_FALSE(window->StopRequested());
    EXPECT_FALSE(window->Waiting());
    EXPECT_TRUE(Control<QWidget>("btStop")->isEnabled());
}

TEST_F(StopAndPauseTest, PauseReturnsAtOnceWhenStopIsAlreadyRequested) {
    UsePauseOf(60000);
    window->SetStopRequested(true);

    const milliseconds taken = TimedPause();

    // No pump and no sleep: a stop requested earlier has to be noticed before the first slice.
    EXPECT_EQ(desktop.pumps, 0);
    EXPECT_TRUE(desktop.sleeps.empty());
    EXPECT_LT(taken, milliseconds(1000));
    EXPECT_FALSE(PauseTimer()->isActive());
}

// Counts the paints a widget receives once asked to.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (counting && event->type() == QEvent::Paint) {
            ++paints;
        }
        // The base class returns false, so the event still reaches the widget and it really
        // paints.
        return QObject::eventFilter(watched, event);
    }
    bool counting = false;
    int paints = 0;
};

TEST_F(StopAndPauseTest, WindowKeepsPaintingDuringThePause) {
    auto* listFile = Control<QLineEdit>("edISBN");
    PaintCounter counter;
    listFile->installEventFilter(&counter);
    desktop.onPump = [&](int pump) {
        if (pump == 1) {
            // Counting starts together with the text change, which keeps paints from opening the
            // window out of the count.
            counter.counting = true;
            listFile->setText(QStringLiteral("/home/lib/changed-during-pause.txt"));
        }
    };

    window->DoFailurePause();

    EXPECT_GT(counter.paints, 0);
    listFile->removeEventFilter(&counter);
}

}  // namespace
}  // namespace verode::app::testing
