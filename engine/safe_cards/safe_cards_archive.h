#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace engine {

// The ids of cards the user removed from the wallet, kept across launches and accounts under
// "removedCardsIds" in the user defaults (the standard suite unless another is given): a data
// value holding the compact JSON array of the ids, in archive order. A stored value that is not
// such an array reads as an empty list and is replaced at the next archive(). Ids compare as
// exact text. Thread-safe.
class SafeCardsArchive {
public:
    static constexpr const char* kKey = "removedCardsIds";

    SafeCardsArchive();  // the standard suite
    explicit SafeCardsArchive(platform::UserDefaults& defaults);

    // Appends the id (no duplicate check) and writes the whole list.
    void archive(const std::string& cardId);
    bool hasArchived(const std::string& cardId) const;

private:
    platform::UserDefaults& defaults_;
    mutable std::mutex mutex_;  // guards removedCardsIds_
    std::vector<std::string> removedCardsIds_;
};

}  // namespace engine
