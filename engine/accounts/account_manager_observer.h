#pragma once

#include "common/observer.h"
#include "engine/accounts/account_item.h"

namespace engine {

class AccountManager;

// Hears which saved logins left, entered or changed the store. Per change an observer gets at
// most one call of each kind, in the order delete, add, update; a set may be empty when none of
// the changed items could be opened.
class AccountManagerObserver : public shared::Observer {
public:
    virtual void accountManagerDidDeleteItems(AccountManager& manager, const AccountItemSet& items) = 0;
    virtual void accountManagerDidAddItems(AccountManager& manager, const AccountItemSet& items) = 0;
    virtual void accountManagerDidUpdateItems(AccountManager& manager, const AccountItemSet& items) = 0;
};

}  // namespace engine
