#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace engine {

class AccountItem;

// Opens the login and password of a saved login on demand; the account manager implements it.
class AccountItemDataSource {
public:
    virtual ~AccountItemDataSource() = default;
    virtual std::optional<std::string> login(const AccountItem& item) const = 0;
    virtual std::optional<std::string> password(const AccountItem& item) const = 0;
};

// One saved login: its item id and web domain. The login and password are not kept here: each
// read asks the data source (held weakly), which opens them afresh; both are none once the data
// source is gone or the item no longer opens. Equality and hashing use the id alone.
class AccountItem {
public:
    AccountItem(std::string id, std::string domain, std::weak_ptr<const AccountItemDataSource> dataSource = {});

    const std::string& id() const { return id_; }
    const std::string& domain() const { return domain_; }
    std::optional<std::string> login() const;
    std::optional<std::string> password() const;

    const std::weak_ptr<const AccountItemDataSource>& dataSource() const { return dataSource_; }
    void setDataSource(std::weak_ptr<const AccountItemDataSource> dataSource) { dataSource_ = std::move(dataSource); }

    bool operator==(const AccountItem& other) const { return id_ == other.id_; }

private:
    std::string id_;
    std::string domain_;
    std::weak_ptr<const AccountItemDataSource> dataSource_;
};

struct AccountItemHash {
    std::size_t operator()(const AccountItem& item) const { return std::hash<std::string>()(item.id()); }
};

using AccountItemSet = std::unordered_set<AccountItem, AccountItemHash>;

}  // namespace engine
