/*
 * Answers login and password reads by locking the weak data source, which keeps it alive for the
 * length of the call, and passing it the item itself; nothing read is cached.
 */
#include "engine/accounts/account_item.h"

namespace engine {

AccountItem::AccountItem(std::string id, std::string domain, std::weak_ptr<const AccountItemDataSource> dataSource)
    : id_(std::move(id)), domain_(std::move(domain)), dataSource_(std::move(dataSource)) {}

std::optional<std::string> AccountItem::login() const {
    auto source = dataSource_.lock();
    if (!source) return std::nullopt;
    return source->login(*this);
}

std::optional<std::string> AccountItem::password() const {
    auto source = dataSource_.lock();
    if (!source) return std::nullopt;
    return source->password(*this);
}

}  // namespace engine
