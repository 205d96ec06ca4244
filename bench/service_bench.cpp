// The reference service's answer to an isbn request, from the parsed query to
// the record bytes, against a demo database on disk.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <memory>

#include "admin/demo_database.h"
#include "http/request_handler.h"
#include "store/catalogue_store.h"
#include "store/open_store.h"
#include "store/store_pool.h"

namespace {

using namespace verode;

constexpr marc::LocalDateTime kNow{2027, 6, 15, 10, 30, 0};

class DemoService {
public:
    DemoService()
        : m_path((std::filesystem::temp_directory_path() /
                  ("verode-bench-" + std::to_string(::getpid()) + ".db"))
                     .string()) {
        {
            auto opened =
                service::OpenCatalogueStore(m_path, service::CatalogueStore::OpenMode::Create);
            service::CatalogueStore& store = *opened;
            store.Initialise();
            service::FillDemoDatabase(store, {"AGENCY", [] { return kNow; }, 1, {}});
        }
        // Here the answers run on the main thread, whose heap glibc gives
        // back to the system whenever more than 128 KiB are free at its top,
        // and a savepoint's pages put them there: every iteration measured
        // two brk calls and the page faults after them, half its time. The
        // service, answering on worker threads, makes no such calls under
        // load.
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        m_pool = std::make_unique<service::StorePool>(m_path);
        m_handler = std::make_unique<service::RequestHandler>(
            *m_pool, service::HandlerOptions{"1.3", std::numeric_limits<std::int64_t>::max()},
            [] { return kNow; });
    }
    ~DemoService() {
        m_handler.reset();
        m_pool.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(m_path + suffix);
        }
    }

    service::RequestHandler& Handler() { return *m_handler; }

private:
    std::string m_path;
    std::unique_ptr<service::StorePool> m_pool;
    std::unique_ptr<service::RequestHandler> m_handler;
};

void BM_ServiceIsbnAnswer(benchmark::State& state) {
    DemoService service;
    // Anonymous use counts every answer with records: one write per request,
    // as a real run costs the service.
    const std::string held = "/VeRode.asp?fun=isbn&code=&pass=&db=0&isbn=9787536692930";
    for (auto _ : state) {
        benchmark::DoNotOptimize(service.Handler().Handle(held, "127.0.0.1"));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ServiceIsbnAnswer);

void BM_ServiceIsbnNotHeld(benchmark::State& state) {
    DemoService service;
    const std::string missing = "/VeRode.asp?fun=isbn&code=&pass=&db=0&isbn=9787108012340";
    for (auto _ : state) {
        benchmark::DoNotOptimize(service.Handler().Handle(missing, "127.0.0.1"));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ServiceIsbnNotHeld);

}  // namespace
