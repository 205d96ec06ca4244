/*
 * Walks the OPAC from its entry page to the records of one search. The entry page yields the
 * action address, the search page a set number and a hit count, and these three address the MARC
 * view of each hit. Each view is reduced to text lines, built into a record and handed to the
 * receiver before the next is fetched. The steps depend on one another in that order, and the way
 * a walk ends is reported as an OpacEnd.
 */
#include "net/opac_lookup.h"

#include "net/opac_pages.h"

namespace verode::net {

namespace {

constexpr bool kFromUtf8 = true;  // the OPAC writes its pages in UTF-8

// Calling an empty std::function throws, so a hook that was not set is tested first and counts as
// "no stop".
bool StopRequested(const LookupHooks& hooks) {
    return hooks.stopRequested && hooks.stopRequested();
}

}  // namespace

OpacLookup::OpacLookup(std::string opacHost, PageFetcher fetcher, marc::RecordBuilder& builder,
                       int maxHitPages)
    : m_opacHost(std::move(opacHost)),
      m_fetcher(std::move(fetcher)),
      m_builder(builder),
      m_maxHitPages(maxHitPages) {}

std::string OpacLookup::GetCsUrl() const {
    const std::string page = m_fetcher(OpacEntryAddress(m_opacHost), kFromUtf8);
    if (page.empty()) {
        return {};
    }
    return ReadOpacActionAddress(page);
}

OpacEnd OpacLookup::LookUpRecords(std::string_view text, const RecordReceiver& receive,
                                  const LookupHooks& hooks) {
    if (StopRequested(hooks)) {
        return OpacEnd::Stopped;
    }
    const std::string action = GetCsUrl();
    if (action.empty()) {
        if (hooks.failurePause) {
            hooks.failurePause();
        }
        return OpacEnd::Unanswered;
    }
    if (StopRequested(hooks)) {
        return OpacEnd::Stopped;
    }
    const std::string searchPage = m_fetcher(BuildOpacSearchRequest(action, text), kFromUtf8);
    if (searchPage.empty()) {
        return OpacEnd::Unanswered;
    }
    // A search page without a set number or a hit count is taken as a search with no hits, not as
    // a failure.
    const std::string setNumber = ReadSetNumber(searchPage);
    if (setNumber.empty()) {
        return OpacEnd::Complete;
    }
    const std::optional<std::int32_t> hitCount = ReadHitCount(searchPage);
    if (!hitCount) {
        return OpacEnd::Complete;
    }

    // The hit count is the OPAC's word, up to the largest 32-bit number: the
    // pages fetched are capped.
    for (std::int64_t entry = 1; entry <= *hitCount; ++entry) {
        // With a cap of 50, 50 hits end as Complete and a 51st ends the lookup here before its
        // page is fetched.
        if (entry > m_maxHitPages) {
            return OpacEnd::HitPageCap;
        }
        if (StopRequested(hooks)) {
            return OpacEnd::Stopped;
        }
        const std::string page =
            m_fetcher(BuildOpacMarcViewRequest(action, setNumber, static_cast<std::int32_t>(entry)),
                      kFromUtf8);
        if (page.empty()) {
            return OpacEnd::HitPageFailed;
        }
        // A page that shows no fields is no book: a record of only our own
        // 001 and 801 would be imported as if it were one.
        if (const std::string lines = HtmlToBookData(page);
            !lines.empty() && !receive(m_builder.BookDataToBookMarc(lines))) {
            return OpacEnd::ReceiverRefused;
        }
        if (hooks.processMessages) {
            hooks.processMessages();
        }
    }
    return OpacEnd::Complete;
}

std::string OpacLookup::GetOneIsbnData(std::string_view text, const LookupHooks& hooks) {
    std::string result;
    const OpacEnd end = LookUpRecords(
        text,
        [&result](std::string_view record) {
            if (!record.empty()) {
                result += record;
                result += '\r';
            }
            return true;
        },
        hooks);
    // Records gathered before a failed page or a stop are dropped, so a partial set is not taken
    // for the full one. Reaching the page cap keeps them.
    return end == OpacEnd::HitPageFailed || end == OpacEnd::Stopped ? std::string() : result;
}

}  // namespace verode::net
