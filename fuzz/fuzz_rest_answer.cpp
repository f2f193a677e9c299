// Fuzzes the application REST client's reading of answers: the body of an answer (a 200 mostly,
// or the status the first byte picks) as the request executor checks it and as the e-mail
// masking operator reads its envelopes, and the log form of what was read. Whatever the bytes:
// an error exactly for a status outside 2xx, a dictionary only when the body is a JSON object,
// e-mail data only from an "ok" envelope and only with both texts non-empty.
#include <cstddef>
#include <cstdint>

#include "app/services/rest/email_masking_operator.h"
#include "app/services/rest/rest_log.h"

using app::CWEmailMaskingOperator;

namespace {

bool usable(const app::CWEmailData& data) { return !data.email().isEmpty() && !data.emailID().isEmpty(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr int kStatuses[] = {200, 201, 204, 299, 400, 404, 500, 199};
    platform::HttpResponse response;
    response.statusCode = data[0] < 224 ? 200 : kStatuses[data[0] % 8];
    response.body = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    std::optional<platform::Error> error;
    const app::CWJsonDictionary dictionary = app::CWEndpointCommunication::handleResponse(response, &error);
    const bool success = response.statusCode >= 200 && response.statusCode <= 299;
    if (success == error.has_value()) __builtin_trap();
    if (dictionary && !dictionary->is_object()) __builtin_trap();
    (void)app::loggableJson(dictionary ? &*dictionary : nullptr);

    const bool ok = dictionary && dictionary->contains("status") && (*dictionary)["status"] == "ok";
    const auto list = CWEmailMaskingOperator::emailsFromListAnswer(dictionary);
    if (list && (!ok || list->empty())) __builtin_trap();
    if (list) {
        for (const auto& entry : *list) {
            if (!usable(entry)) __builtin_trap();
        }
    }
    for (const auto& created : {CWEmailMaskingOperator::emailFromCreateAnswer(dictionary), CWEmailMaskingOperator::maskedEmailFromCreateAnswer(dictionary)}) {
        if (created && (!ok || !usable(*created))) __builtin_trap();
    }
    return 0;
}
