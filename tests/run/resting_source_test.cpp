/*
 * Checks a wrapper that stops asking a source after several failures in a row and answers in its
 * place until a rest is over. The fixture wraps a ScriptedSource in a RestingSource with the rule
 * of three failures and five minutes. Ask sets the script's next answer and sends one question
 * through the wrapper, while the counter asked shows whether it reached the inner source. Time is
 * the fixture's now, which moves only when a test adds to it.
 */
#include "run/resting_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_source_context.h"

namespace verode::run {
namespace {

SourceAnswer Failure(SourceFailure failure) {
    SourceAnswer answer;
    answer.outcome = SourceOutcome::Failed;
    answer.failure = failure;
    return answer;
}

// The outcome keeps its default, just as in nothingHeld below, so the flag alone makes this count
// as a failure.
SourceAnswer Unanswered() {
    SourceAnswer answer;
    answer.unanswered = true;
    return answer;
}

SourceAnswer Found() {
    SourceAnswer answer;
    answer.outcome = SourceOutcome::Records;
    answer.records = {"record"};
    return answer;
}

// A source that gives the answers it is handed, one per question.
class ScriptedSource : public RecordSource {
public:
    // The counter belongs to the fixture, so it goes on counting when a test replaces the source.
    explicit ScriptedSource(int& asked) : m_asked(asked) {}

    std::string_view Name() const override { return "nlc"; }
    SourceAnswer RecordsFor(const IsbnQuery&, SourceContext&) override {
        ++m_asked;
        SourceAnswer answer = next;
        answer.source = Name();
        return answer;
    }

    SourceAnswer next;

private:
    int& m_asked;
};

class RestingSourceTest : public ::testing::Test {
protected:
    RestingSourceTest() {
        auto inner = std::make_unique<ScriptedSource>(asked);
        // Taken before the move, which hands over ownership but leaves the object where it is. The
        // pointer is good only while the wrapper lives, so a test that builds a new wrapper must
        // set script again.
        script = inner.get();
        source = std::make_unique<RestingSource>(std::move(inner), RestRule{3, 5},
                                                 SteadyTime{[this] { return now; }, {}});
    }

    SourceAnswer Ask(const SourceAnswer& given) {
        script->next = given;
        return source->RecordsFor(IsbnQuery{"7-5600-1234-5", "978-7-5600-1234-5"}, context);
    }

    // The wrapper reads now and the script writes to asked. Both are declared before source, so
    // they are destroyed after it.
    SteadyTime::Point now{};
    int asked = 0;
    ScriptedSource* script = nullptr;
    std::unique_ptr<RestingSource> source;
    FakeContext context;
};

TEST_F(RestingSourceTest, RestsAfterThreeFailuresInARowForFiveMinutes) {
    EXPECT_FALSE(Ask(Failure(SourceFailure::TargetFailed)).restBegins);
    EXPECT_FALSE(Ask(Unanswered()).restBegins);
    const SourceAnswer third = Ask(Failure(SourceFailure::RecordMissing));
    EXPECT_TRUE(third.restBegins);
    EXPECT_EQ(third.failure, SourceFailure::RecordMissing) << "the failure itself still reported";
    EXPECT_EQ(asked, 3);

    // One second before the end the source still rests; at exactly five minutes it is asked again.
    now += std::chrono::minutes(5) - std::chrono::seconds(1);
    const SourceAnswer resting = Ask(Found());
    EXPECT_EQ(resting.outcome, SourceOutcome::Failed);
    EXPECT_EQ(resting.failure, SourceFailure::Resting);
    EXPECT_EQ(resting.source, "nlc");
    EXPECT_FALSE(resting.restBegins) << "the rest is reported once";
    EXPECT_EQ(asked, 3) << "a resting source is not asked";

    now += std::chrono::seconds(1);
    EXPECT_EQ(Ask(Found()).outcome, SourceOutcome::Records);
    EXPECT_EQ(asked, 4);
}

TEST_F(RestingSourceTest, OnlyFailuresInARowOfTheSourceCount) {
    struct Case {
        const char* name;
        SourceAnswer between;
        bool restsAfterThird;
    };
    SourceAnswer nothingHeld;
    // Two failures come before and one after. A stop leaves the count at 2, so the last failure
    // makes 3; records or a missing book set it back, and the last failure is the first of a new
    // row.
    const Case cases[] = {
        {"records end the row", Found(), false},
        {"a book the source lacks ends the row", nothingHeld, false},
        {"a stop neither counts nor ends the row", Failure(SourceFailure::Stopped), true},
        {"a cut answer counts", Failure(SourceFailure::AnswerCut), true},
    };
    for (const Case& c : cases) {
        auto inner = std::make_unique<ScriptedSource>(asked);
        script = inner.get();
        source = std::make_unique<RestingSource>(std::move(inner), RestRule{3, 5},
                                                 SteadyTime{[this] { return now; }, {}});
        Ask(Failure(SourceFailure::RequestFailed));
        Ask(Failure(SourceFailure::TargetFailed));
        const SourceAnswer between = Ask(c.between);
        const SourceAnswer third = Ask(Failure(SourceFailure::TargetFailed));
        // A cut answer is itself the third failure, so the rest begins with between and not with
        // third; either will do.
        EXPECT_EQ(between.restBegins || third.restBegins, c.restsAfterThird) << c.name;
    }
}

TEST_F(RestingSourceTest, ARestThatEndedNeedsThreeNewFailures) {
    for (int i = 0; i < 3; ++i) {
        Ask(Failure(SourceFailure::TargetFailed));
    }
    now += std::chrono::minutes(5);
    // The count starts afresh after a rest. If the old three still counted, this first failure
    // would begin the next rest.
    EXPECT_FALSE(Ask(Failure(SourceFailure::TargetFailed)).restBegins);
    EXPECT_FALSE(Ask(Failure(SourceFailure::TargetFailed)).restBegins);
    EXPECT_TRUE(Ask(Failure(SourceFailure::TargetFailed)).restBegins);
}

TEST_F(RestingSourceTest, ARestOfNoMinutesIsNone) {
    auto inner = std::make_unique<ScriptedSource>(asked);
    script = inner.get();
    source = std::make_unique<RestingSource>(std::move(inner), RestRule{3, 0},
                                             SteadyTime{[this] { return now; }, {}});
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(Ask(Failure(SourceFailure::TargetFailed)).restBegins);
    }
    // The fourth question got through as well, so three failures led to no rest.
    EXPECT_EQ(asked, 4);
}

}  // namespace
}  // namespace verode::run
