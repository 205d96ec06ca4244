// How long the per-ISBN work of a run takes, away from the network: the
// figures to compare before and after a change.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "isbn/isbn13.h"
#include "marc/record_builder.h"
#include "marc/title_reader.h"
#include "net/opac_pages.h"
#include "text/codepage.h"

namespace {

namespace fs = std::filesystem;
using namespace verode;

// Opens in binary mode so that the bytes reach the benchmarks exactly as stored, line ends
// included. A file that cannot be opened gives an empty string, so VERODE_FIXTURES_DIR must point
// at the fixtures for the figures to mean anything.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(fs::path(VERODE_FIXTURES_DIR) / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The real records of the fixtures: 20 to 40 fields each.
std::vector<std::string> SampleFieldLines() {
    std::vector<std::string> lines;
    for (int i = 1; i <= 10; ++i) {
        char name[32];
        // Two digits, zero-padded: i = 1 gives marc/cnmarc-01.lines and i = 10 gives
        // marc/cnmarc-10.lines, 20 characters that fit the buffer with their terminator.
        std::snprintf(name, sizeof name, "marc/cnmarc-%02d.lines", i);
        lines.push_back(ReadFixture(name));
    }
    return lines;
}

// The clock is fixed so that the builder gets the same date and time in every iteration and every
// run.
marc::RecordBuilder FixedBuilder() {
    return marc::RecordBuilder("AGENCY", [] { return marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; });
}

void BM_GetIsbn13(benchmark::State& state) {
    const std::vector<std::string> lines = {"978-7-5037-1744-4", " 7503717440 ", "9787503717444",
                                            "978750371744",      "not an isbn",  "97875037174 x"};
    size_t i = 0;
    for (auto _ : state) {
        // The index wraps, so the seventh iteration takes the first line again and the figure is a
        // mean over all six shapes of input. DoNotOptimize keeps the compiler from dropping a
        // result nobody reads.
        benchmark::DoNotOptimize(isbn::GetIsbn13(lines[i++ % lines.size()], true));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GetIsbn13);

void BM_BookDataToBookMarc(benchmark::State& state) {
    const std::vector<std::string> samples = SampleFieldLines();
    marc::RecordBuilder builder = FixedBuilder();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(builder.BookDataToBookMarc(samples[i++ % samples.size()]));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BookDataToBookMarc);

void BM_GetMarcTitle(benchmark::State& state) {
    // The records are built ahead of the loop, so only reading their titles is timed.
    marc::RecordBuilder builder = FixedBuilder();
    std::vector<std::string> records;
    for (const std::string& lines : SampleFieldLines()) {
        records.push_back(builder.BookDataToBookMarc(lines));
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(marc::GetMarcTitle(records[i++ % records.size()]));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// Wall clock: the title is read once per record a run writes.
BENCHMARK(BM_GetMarcTitle)->UseRealTime();

void BM_HtmlToBookData(benchmark::State& state) {
    const std::string page = text::Utf8ToGbk(ReadFixture("opac/marc_view_book.html"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(net::HtmlToBookData(page));
    }
    // Counts the bytes of the GBK page, not of the UTF-8 fixture it was converted from.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlToBookData);

void BM_OpacPageToRecord(benchmark::State& state) {
    const std::string page = text::Utf8ToGbk(ReadFixture("opac/marc_view_book.html"));
    marc::RecordBuilder builder = FixedBuilder();
    for (auto _ : state) {
        // Times both steps together, with one builder reused throughout as in
        // BM_BookDataToBookMarc.
        benchmark::DoNotOptimize(builder.BookDataToBookMarc(net::HtmlToBookData(page)));
    }
}
BENCHMARK(BM_OpacPageToRecord);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace; it runs what the BENCHMARK lines
// registered.
BENCHMARK_MAIN();
