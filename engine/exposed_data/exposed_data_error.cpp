#include "engine/exposed_data/exposed_data_error.h"

namespace engine {

std::string ExposedDataError::localizedDescription() const {
    switch (case_) {
    case Case::addingEmailFailed:
        return "Error while adding email to storage";
    case Case::getBreachDetailsFailed:
        return "Cannot read breach details";
    }
    return {};
}

}  // namespace engine
