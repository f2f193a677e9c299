#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "engine/networking/core/end_point.h"
#include "engine/networking/core/path_segment.h"

namespace engine {

// The requests of the card-masking service, "/api/v1/cardmask". Card ids go into the path as
// one encoded segment each.
struct CardMaskingRequests {
    // POST ".../verify-request" {"domain"}.
    struct VerifyRequest {
        std::string domain;
    };
    // POST ".../cards" {"domain", "amount"}; the amount in the unit of the cards' balances.
    struct CreateMaskedCard {
        std::string domain;
        std::uint64_t amount = 0;
    };
    struct FetchCardDetails {
        PathSegment cardId;
    };
    // DELETE ".../cards/<id>".
    struct CloseMaskedCard {
        PathSegment cardId;
    };
    // GET ".../cards/<id>/transactions".
    struct RetrieveTransactions {
        PathSegment cardId;
    };
    struct ListAvailableCards {};
    using Case = std::variant<VerifyRequest, CreateMaskedCard, FetchCardDetails, CloseMaskedCard, RetrieveTransactions, ListAvailableCards>;

    static constexpr const char* kPath = "/api/v1/cardmask";
};

class CardMaskingEndPoint final : public CaseEndPoint<CardMaskingRequests> {
public:
    using CaseEndPoint::CaseEndPoint;

    std::string path() const override;
    HTTPMethod httpMethod() const override;
    RequestEffect effect() const override;
    std::optional<Parameters> bodyParameters() const override;
};

}  // namespace engine
