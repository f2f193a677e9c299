/*
 * Passes token requests to the given function: made with a detailed one, the plain request runs it
 * too and drops its failure; made with a plain one, the detailed request falls back on the base
 * class.
 */
#include "app/services/rest/access_token_provider.h"

namespace app {

CWAccessTokenProvider::CWAccessTokenProvider(WithFailures, RequestDetailedToken requestToken)
    : requestToken_([requestToken](TokenCompletion completion) {
          // requestToken_ holds this lambda and so is never empty here, which means the null check
          // in getAccessToken() cannot catch a missing function.
          if (!requestToken) return completion(std::nullopt, std::nullopt);
          requestToken([completion = std::move(completion)](std::optional<QString> accessToken, std::optional<QString> identityToken,
                                                            std::optional<platform::Error>) {
              completion(std::move(accessToken), std::move(identityToken));
          });
      }),
      requestDetailedToken_(std::move(requestToken)) {}

void CWAccessTokenProvider::getAccessToken(TokenCompletion completion) {
    if (!completion) return;
    if (!requestToken_) {
        completion(std::nullopt, std::nullopt);
        return;
    }
    requestToken_(std::move(completion));
}

void CWAccessTokenProvider::getAccessTokenOrFailure(DetailedTokenCompletion completion) {
    if (!completion) return;
    if (!requestDetailedToken_) return CWAccessTokenProviderProtocol::getAccessTokenOrFailure(std::move(completion));
    requestDetailedToken_(std::move(completion));
}

}  // namespace app
