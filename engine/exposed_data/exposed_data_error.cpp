/*
 * Pairs each error code with its domain and fixed text; a number outside the enum falls through to
 * empty text.
 */
#include "engine/exposed_data/exposed_data_error.h"

namespace engine::exposedDataError {

platform::Error make(Code code) {
    switch (code) {
    case addingEmailFailed:
        return {kDomain, code, "Error while adding email to storage"};
    case getBreachDetailsFailed:
        return {kDomain, code, "Cannot read breach details"};
    }
    return {kDomain, code, {}};
}

}  // namespace engine::exposedDataError
