#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch_run.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return verode::batch::RunBatch(arguments, stdout, stderr);
}
