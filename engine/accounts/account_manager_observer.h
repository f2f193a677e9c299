#pragma once

#include "common/observer.h"
#include "engine/accounts/account_item.h"

namespace engine {

class AccountManager;

// What one change of the store did to the saved logins. A set holds only the logins that could
// be opened, so a change may reach observers with every set empty.
struct AccountManagerChange {
    AccountItemSet deleted;
    AccountItemSet added;
    AccountItemSet updated;
};

// Hears which saved logins left, entered or changed the store: one call per change, in the
// order of the changes and never two at once.
class AccountManagerObserver : public shared::Observer {
public:
    virtual void accountManagerDidChange(AccountManager& manager, const AccountManagerChange& change) = 0;
};

}  // namespace engine
