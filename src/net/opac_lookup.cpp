#include "net/opac_lookup.h"

#include "net/opac_pages.h"

namespace verode::net {

namespace {

constexpr bool kFromUtf8 = true;  // the OPAC writes its pages in UTF-8

}  // namespace

OpacLookup::OpacLookup(std::string opacHost, PageFetcher fetcher, marc::RecordBuilder& builder,
                       std::function<void()> failurePause, std::function<void()> processMessages)
    : m_opacHost(std::move(opacHost)),
      m_fetcher(std::move(fetcher)),
      m_builder(builder),
      m_failurePause(std::move(failurePause)),
      m_processMessages(std::move(processMessages)) {}

std::string OpacLookup::GetCsUrl() const {
    const std::string page = m_fetcher(OpacEntryAddress(m_opacHost), kFromUtf8);
    if (page.empty()) {
        return {};
    }
    return ReadOpacActionAddress(page);
}

std::string OpacLookup::GetOneIsbnData(std::string_view text) {
    const std::string action = GetCsUrl();
    if (action.empty()) {
        if (m_failurePause) {
            m_failurePause();
        }
        return {};
    }
    const std::string searchPage = m_fetcher(BuildOpacSearchRequest(action, text), kFromUtf8);
    if (searchPage.empty()) {
        return {};
    }
    const std::string setNumber = ReadSetNumber(searchPage);
    if (setNumber.empty()) {
        return {};
    }
    const std::optional<std::int32_t> hitCount = ReadHitCount(searchPage);
    if (!hitCount) {
        return {};
    }

    std::string result;
    for (std::int32_t entry = 1; entry <= *hitCount; ++entry) {
        const std::string page =
            m_fetcher(BuildOpacMarcViewRequest(action, setNumber, entry), kFromUtf8);
        // A page that failed to load, or shows no fields, is no book: a record
        // of only our own 001 and 801 would be imported as if it were one.
        if (const std::string lines = HtmlToBookData(page); !lines.empty()) {
            if (const std::string record = m_builder.BookDataToBookMarc(lines); !record.empty()) {
                result += record;
                result += '\r';
            }
        }
        if (m_processMessages) {
            m_processMessages();
        }
    }
    return result;
}

}  // namespace verode::net
