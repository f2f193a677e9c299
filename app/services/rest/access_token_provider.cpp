#include "app/services/rest/access_token_provider.h"

namespace app {

void CWAccessTokenProvider::getAccessToken(TokenCompletion completion) {
    if (!completion) return;
    if (!requestToken_) {
        completion(std::nullopt, std::nullopt);
        return;
    }
    requestToken_(std::move(completion));
}

}  // namespace app
