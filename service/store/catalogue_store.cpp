/*
 * Holds the store logic that is the same for every database: default names, record digests,
 * charging an answer and the transaction guard. StoreTransaction directs its ending to the store's
 * plain or nested calls. Its ending methods share m_done, which keeps the destructor from rolling
 * back finished work.
 */
#include "store/catalogue_store.h"

#include <openssl/evp.h>

namespace verode::service {

namespace {

constexpr std::string_view kDatabaseNamesUtf8[kDatabaseCount] = {"QMLib总库", "国图标准",
                                                                 "CALIS标准", "CIP数据"};

}  // namespace

std::string_view DefaultDatabaseNameUtf8(int database) {
    return database >= 1 && database <= kDatabaseCount ? kDatabaseNamesUtf8[database - 1]
                                                       : std::string_view();
}

std::string RecordDigest(std::string_view record) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(record.data(), record.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw StoreError("cannot compute a record digest");
    }
    // These are the 32 raw bytes, not hex text; a NUL may be among them, hence the explicit size.
    return std::string(reinterpret_cast<const char*>(digest), size);
}

bool CatalogueStore::Charge(const AnswerCharge& charge) {
    // ConsumeAllowance gives what remains, so taking the last unit yields 0, which has_value()
    // still counts as charged.
    return charge.code.empty()
               ? ConsumeAnonymous(charge.address, charge.today, charge.anonymousDailyLimit)
               : ConsumeAllowance(charge.code, charge.today).has_value();
}

bool CatalogueStore::ChargeAndCommit(const AnswerCharge& charge) {
    const bool charged = Charge(charge);
    Commit();
    return charged;
}

void StoreTransaction::Commit() {
    if (m_nested) {
        m_store.CommitNested();
    } else {
        m_store.Commit();
    }
    // Reached only when the commit did not throw; otherwise the destructor still rolls back.
    m_done = true;
}

bool StoreTransaction::ChargeAndCommit(const AnswerCharge& charge) {
    bool charged = false;
    if (m_nested) {
        // Spent inside the nested transaction, so rolling back the outer one also returns the
        // unit.
        charged = m_store.Charge(charge);
        m_store.CommitNested();
    } else {
        charged = m_store.ChargeAndCommit(charge);
    }
    m_done = true;
    return charged;
}

void StoreTransaction::RollBackUnlessDone() {
    if (m_done) {
        return;
    }
    // Set before the rollback, so that one that throws is not tried again by the destructor.
    m_done = true;
    if (m_nested) {
        m_store.RollbackNested();
    } else {
        m_store.Rollback();
    }
}

StoreTransaction::~StoreTransaction() {
    try {
        RollBackUnlessDone();
    } catch (const StoreError&) {
        // Nothing more can be done; an unfinished transaction ends with
        // its connection.
    }
}

}  // namespace verode::service
