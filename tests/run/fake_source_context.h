#pragma once

#include "run/record_source.h"

namespace verode::run {

// What the run lends a source: the questions it answers, and what it was asked.
class FakeContext : public SourceContext {
public:
    int stopAtQuestion = 0;  // the first stop question, counted from 1, answered yes; 0: none
    int database = 0;
    int questions = 0;
    int pauses = 0;
    int pumps = 0;

    bool StopRequested() override {
        ++questions;
        return stopAtQuestion > 0 && questions >= stopAtQuestion;
    }
    void FailurePause() override { ++pauses; }
    void KeepAlive() override { ++pumps; }
    int DatabaseNumber() override { return database; }
};

}  // namespace verode::run
