#include "app/services/object_database_extensions.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace app {

using platform::objectdb::Error;
using platform::objectdb::Key;
using platform::objectdb::ObjectDatabase;
using platform::objectdb::ObjectSchema;
using platform::objectdb::PropertyType;
using platform::objectdb::RowReader;
using Status = platform::Status<Error>;

namespace {

// One stored object: its type's name and its key.
using Identity = std::pair<std::string, Key>;

const ObjectSchema* schemaNamed(const ObjectDatabase& db, std::string_view type) {
    const auto& schemas = db.schemas();
    auto it = std::find_if(schemas.begin(), schemas.end(), [&](const ObjectSchema& s) { return s.name == type; });
    return it == schemas.end() ? nullptr : &*it;
}

// Collects every object reachable from root, each once, in breadth-first order (root excluded).
Status collectReachable(const ObjectDatabase& db, const Identity& root, std::vector<Identity>& collected) {
    std::set<Identity> visited{root};
    std::deque<Identity> work{root};
    // Queues a target when it is stored and not seen before. Inside a transaction a link may
    // still name an object that is not stored (links are checked at commit): such a link is
    // skipped, as is one to an object already deleted.
    auto reach = [&](const std::string& type, const Key& key) -> Status {
        Identity identity{type, key};
        if (visited.contains(identity)) return {};
        auto stored = db.readObject(type, key, [](const RowReader&) {});
        if (!stored) return Status::failure(stored.error());
        if (!stored.value()) return {};
        visited.insert(identity);
        collected.push_back(identity);
        work.push_back(std::move(identity));
        return {};
    };
    while (!work.empty()) {
        const Identity current = std::move(work.front());
        work.pop_front();
        const ObjectSchema* schema = schemaNamed(db, current.first);
        if (!schema) return Status::failure(Error{platform::objectdb::ErrorCode::unknownType, current.first + " is not an object type"});
        // The values of the object's link properties as stored, by property position.
        const auto& properties = schema->properties;
        std::vector<std::optional<Key>> links(properties.size());
        auto read = db.readObject(current.first, current.second, [&](const RowReader& row) {
            for (std::size_t i = 0; i < properties.size(); ++i)
                if (properties[i].type == PropertyType::link) links[i] = row.link(properties[i].name);
        });
        if (!read) return Status::failure(read.error());
        for (std::size_t i = 0; i < properties.size(); ++i) {
            const auto& property = properties[i];
            if (property.type == PropertyType::link && links[i]) {
                if (auto s = reach(property.target, *links[i]); !s) return s;
            } else if (property.type == PropertyType::list) {
                auto elements = db.list(current.first, current.second, property.name);
                if (!elements) return Status::failure(elements.error());
                for (const Key& element : elements.value())
                    if (auto s = reach(property.target, element); !s) return s;
            }
        }
    }
    return {};
}

}  // namespace

Status deleteObjectRecursively(ObjectDatabase& db, std::string_view type, const Key& key) {
    return db.write([&]() -> Status {
        const Identity root{std::string(type), key};
        auto stored = db.readObject(type, key, [](const RowReader&) {});
        if (!stored) return Status::failure(stored.error());
        if (!stored.value()) return {};
        std::vector<Identity> collected;
        if (auto s = collectReachable(db, root, collected); !s) return s;
        for (auto it = collected.rbegin(); it != collected.rend(); ++it)
            if (auto s = db.remove(it->first, it->second); !s) return s;
        return db.remove(root.first, root.second);
    });
}

}  // namespace app
