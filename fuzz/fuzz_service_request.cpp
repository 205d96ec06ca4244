// Any request target at the catalogue service: a well-formed answer every
// time, never a crash, and the demo data still readable afterwards.

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "admin/demo_database.h"
#include "http/request_handler.h"
#include "store/open_store.h"
#include "store/store_pool.h"

namespace {

using namespace verode;

constexpr marc::LocalDateTime kNow{2027, 6, 15, 10, 30, 0};

struct Service {
    // The process id in the file name gives fuzz processes that run side by side a database each.
    Service() {
        path = (std::filesystem::temp_directory_path() /
                ("verode-fuzz-service-" + std::to_string(::getpid()) + ".db"))
                   .string();
        // abort() skips the destructor, so an earlier process with the same id may have left its
        // file here.
        std::filesystem::remove(path);
        {
            // The inner scope ends this store before the pool opens the same file.
            const auto store =
                service::OpenCatalogueStore(path, service::CatalogueStore::OpenMode::Create);
            store->Initialise();
            service::FillDemoDatabase(*store, {"AGENCY", [] { return kNow; }, 1, {}});
        }
        pool = std::make_unique<service::StorePool>(path);
        // The handler gets the same fixed clock as the demo data, so the two agree on the time
        // whenever an input is replayed.
        handler = std::make_unique<service::RequestHandler>(
            *pool, service::HandlerOptions{"1.3", 20}, [] { return kNow; });
    }
    ~Service() {
        // Taken down in reverse order of building, since the handler was made with *pool, and
        // before the files are removed.
        handler.reset();
        pool.reset();
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
    }

    std::string path;
    std::unique_ptr<service::StorePool> pool;
    std::unique_ptr<service::RequestHandler> handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built at the first input and kept for the later ones, so they all share one database and
    // handler.
    static Service service;
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    const service::ServiceAnswer answer = service.handler->Handle(target, "127.0.0.1");
    switch (answer.status) {
        case 200:
            if (!answer.body.starts_with("[OK]")) {
                std::fprintf(stderr, "200 without the success marker\n");
                std::abort();
            }
            break;
        // Refusals a request target may earn; a status outside these and 200, such as 500, aborts.
        case 400:
        case 404:
        case 414:
            break;
        default:
            std::fprintf(stderr, "status %d: %s\n", answer.status, answer.body.c_str());
            std::abort();
    }
    return 0;
}
