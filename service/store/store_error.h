#pragma once

#include <stdexcept>

namespace verode::service {

// A store that cannot do what was asked: the file or server is unreachable,
// a statement failed, the schema is foreign.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace verode::service
