// A Z39.50 target on YAZ's server frontend that says what the tests need it
// to, by database name:
//   Books     one hit, the record in the file $VERODE_FAKE_RECORD, as UNIMARC
//   Empty     no hits
//   Busy      Bib-1 diagnostic 2 (temporary system error) for every search
//   BusyOnce  that diagnostic for its 1st, 3rd... search, and Books's
//             answer for the others
// Run with -S, so that one process answers every connection.

#include <yaz/backend.h>
#include <yaz/diagbib1.h>
#include <yaz/oid_db.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Counted over every connection, as a client opens a new one after a busy
// answer.
int busyOnceSearches = 0;

std::string RecordBytes() {
    const char* path = std::getenv("VERODE_FAKE_RECORD");
    if (path == nullptr) {
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int Search(void*, bend_search_rr* rr) {
    const std::string database = rr->num_bases == 1 ? rr->basenames[0] : "";
    if (database == "BusyOnce") {
        ++busyOnceSearches;
    }
    const bool busy = database == "Busy" || (database == "BusyOnce" && busyOnceSearches % 2 == 1);
    if (busy) {
        rr->errcode = YAZ_BIB1_TEMPORARY_SYSTEM_ERROR;
        rr->errstring = odr_strdup(rr->stream, "try later");
        return 0;
    }
    if (database == "Empty") {
        rr->hits = 0;
    } else if (database == "Books" || database == "BusyOnce") {
        rr->hits = 1;
    } else {
        rr->errcode = YAZ_BIB1_DATABASE_UNAVAILABLE;
        rr->errstring = odr_strdup(rr->stream, database.c_str());
    }
    return 0;
}

int Fetch(void*, bend_fetch_rr* r) {
    static const std::string record = RecordBytes();
    if (r->number != 1 || record.empty()) {
        r->errcode = YAZ_BIB1_PRESENT_REQUEST_OUT_OF_RANGE;
        return 0;
    }
    r->len = static_cast<int>(record.size());
    r->record = static_cast<char*>(odr_malloc(r->stream, record.size()));
    std::memcpy(r->record, record.data(), record.size());
    r->output_format = odr_oiddup(r->stream, yaz_oid_recsyn_unimarc);
    r->last_in_set = 1;
    return 0;
}

bend_initresult* Init(bend_initrequest* q) {
    auto* result = static_cast<bend_initresult*>(odr_malloc(q->stream, sizeof(bend_initresult)));
    result->errcode = 0;
    result->errstring = nullptr;
    result->handle = result;
    q->bend_search = Search;
    q->bend_fetch = Fetch;
    return result;
}

void Close(void*) {}

}  // namespace

int main(int argc, char** argv) {
    return statserv_main(argc, argv, Init, Close);
}
