#pragma once

#include "common/observer.h"
#include "engine/secrets/service/secrets_service_item.h"

namespace engine {

class SecretsService;

// Hears which items of the one type it registered for left, entered or changed the local
// secrets database. Per committed change an observer gets at most one call of each kind, always
// in the order delete, add, update, and only with non-empty sets. Deleted items are given as they
// were before the change, added and updated ones as they are after it.
class SecretsServiceObserver : public shared::Observer {
public:
    virtual void secretsServiceDidDeleteItems(SecretsService& service, const SecretsServiceItemSet& items) = 0;
    virtual void secretsServiceDidAddItems(SecretsService& service, const SecretsServiceItemSet& items) = 0;
    virtual void secretsServiceDidUpdateItems(SecretsService& service, const SecretsServiceItemSet& items) = 0;
};

}  // namespace engine
