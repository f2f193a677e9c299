#pragma once

#include "common/observer.h"
#include "engine/secrets/service/secrets_service_item.h"

namespace engine {

class SecretsService;

// What one committed change of the local secrets database did to the items of one type:
// deleted items as they were before the change, added and updated ones as they are after it.
struct SecretsServiceChange {
    SecretsServiceItemSet deleted;
    SecretsServiceItemSet added;
    SecretsServiceItemSet updated;

    bool empty() const { return deleted.empty() && added.empty() && updated.empty(); }
};

// Hears which items of the one type it registered for left, entered or changed the local
// secrets database: one call per committed change that touched that type, never with an empty
// change, in commit order and never two at once.
class SecretsServiceObserver : public shared::Observer {
public:
    virtual void secretsServiceDidChange(SecretsService& service, const SecretsServiceChange& change) = 0;
};

}  // namespace engine
