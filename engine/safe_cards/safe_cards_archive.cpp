/*
 * Keeps a list of card ids in memory and mirrors it to one value in the user defaults. The stored
 * text is parsed once, at construction; from then on lookups use only the in-memory list, while
 * each addition serialises the whole list under the lock and hands the text to the defaults after
 * it.
 */
#include "engine/safe_cards/safe_cards_archive.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/defaults/user_defaults.h"

namespace engine {

namespace {

std::vector<std::string> load(const platform::UserDefaults& defaults) {
    auto data = defaults.dataForKey(QString::fromLatin1(SafeCardsArchive::kKey));
    if (!data) return {};
    // With exceptions turned off, malformed text yields a discarded value, which is not an array,
    // so the check below covers it too.
    auto json = nlohmann::json::parse(data->constBegin(), data->constEnd(), nullptr, false);
    if (!json.is_array()) return {};
    std::vector<std::string> ids;
    for (const auto& element : json) {
        // One element of another type voids the whole list: ["a", 1] reads as empty, not as "a".
        if (!element.is_string()) return {};
        ids.push_back(element.get<std::string>());
    }
    return ids;
}

}  // namespace

SafeCardsArchive::SafeCardsArchive() : SafeCardsArchive(platform::UserDefaults::standard()) {}

SafeCardsArchive::SafeCardsArchive(platform::UserDefaults& defaults) : defaults_(defaults), removedCardsIds_(load(defaults)) {}

void SafeCardsArchive::archive(const std::string& cardId) {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        removedCardsIds_.push_back(cardId);
        // Ids that are not valid UTF-8 are written with replacement characters rather than failing.
        text = nlohmann::json(removedCardsIds_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    defaults_.setValue(QString::fromLatin1(kKey), QByteArray::fromStdString(text));
}

bool SafeCardsArchive::hasArchived(const std::string& cardId) const {
    std::lock_guard lock(mutex_);
    return std::find(removedCardsIds_.begin(), removedCardsIds_.end(), cardId) != removedCardsIds_.end();
}

}  // namespace engine
