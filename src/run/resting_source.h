#pragma once

#include <memory>
#include <optional>

#include "run/pacer.h"
#include "run/record_source.h"

namespace verode::run {

// When a source that keeps failing is left alone for a while: one that refuses
// connections would otherwise cost every ISBN its time-out and the failure pause.
struct RestRule {
    int failuresInRow = 3;
    int restMinutes = 5;  // 0: never rested
};

// A source that, after `failuresInRow` failures in a row, answers Resting for
// `restMinutes` without being asked. A stop is no failure and no success.
class RestingSource : public RecordSource {
public:
    RestingSource(std::unique_ptr<RecordSource> inner, RestRule rule, SteadyTime time);

    std::string_view Name() const override { return m_inner->Name(); }
    SourceAnswer RecordsFor(const IsbnQuery& query, SourceContext& context) override;

private:
    std::unique_ptr<RecordSource> m_inner;
    RestRule m_rule;
    SteadyTime m_time;
    int m_failuresInRow = 0;
    std::optional<SteadyTime::Point> m_restUntil;
};

}  // namespace verode::run
