/*
 * Packs leading events of a batch into one gzip-compressed JSON POST and condenses the outcome
 * into a result. The body is serialized and compressed first, then sent while the calling thread
 * waits, and last the estimator is asked for the next batch size. Nothing is retried or deleted
 * here: the caller decides that from the packaged events, the error and the status class.
 */
#include "ovrel/event_notifier.h"

#include "platform/compression/gzip.h"

namespace ovrel {

namespace {

constexpr char kOpening[] = "{\"events\":[";  // 11 bytes
constexpr char kClosing[] = "]}";

std::string compactJSON(const nlohmann::json& value) {
    // Indent -1 keeps the text on one line; the replace handler puts U+FFFD in place of invalid
    // UTF-8, where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int statusClass(int statusCode) {
    // 404 gives 4, while 99 and 600 give 0.
    const int quotient = statusCode / 100;
    return quotient >= 1 && quotient <= 5 ? quotient : 0;
}

std::string serializeStatisticEvent(const OVStatisticEvent& event, TimePoint now) {
    nlohmann::json object = nlohmann::json::object();
    if (event.parameters && event.parameters->is_object()) {
        for (const auto& [key, value] : event.parameters->items()) object[key] = value;
    }
    if (event.date) {
        // Negative for a past event: one dated 90 seconds before now gets -90.
        object["event_time_diff"] = std::chrono::duration<double>(*event.date - now).count();
    }
    if (!event.identifier.empty()) object["event_id"] = event.identifier;
    if (!event.name.empty()) object["event_name"] = event.name;
    if (event.payload) object["payload"] = compactJSON(*event.payload);
    return compactJSON(object);
}

QByteArray serializeEvents(const std::vector<OVStatisticEvent>& events, std::uint64_t cap, std::size_t* packagedCount,
                           TimePoint now) {
    QByteArray body;
    // The reservation is held to 1 MiB so a huge cap does not allocate up front; the body can
    // still grow past it.
    body.reserve(static_cast<qsizetype>(std::min<std::uint64_t>(cap, 1u << 20)) + 2);
    body.append(kOpening);
    std::size_t packaged = 0;
    for (const auto& event : events) {
        const std::string object = serializeStatisticEvent(event, now);
        // The first event skips the cap check, so an oversized one cannot block those behind it.
        // With a cap of 100 and objects of 40 bytes, the body grows 11, 51, 92; a third would make
        // 133, so the loop stops at two.
        if (packaged > 0) {
            // The closing "]}" is not counted against the cap.
            if (static_cast<std::uint64_t>(body.size()) + object.size() + 1 >= cap) break;
            body.append(',');
        }
        body.append(object.data(), static_cast<qsizetype>(object.size()));
        ++packaged;
    }
    body.append(kClosing);
    if (packagedCount) *packagedCount = packaged;
    return body;
}

OVHTTPEventNotifier::OVHTTPEventNotifier(QUrl url, std::shared_ptr<OVEventsCountEstimator> estimator, Options options)
    : url_(std::move(url)),
      estimator_(estimator ? std::move(estimator) : std::make_shared<OVMovingAverageEstimator>()),
      options_(std::move(options)) {
    if (!options_.transport) options_.transport = platform::HttpTransport::shared();
    if (!options_.compressor) options_.compressor = platform::gzipCompress;
}

platform::HttpRequest OVHTTPEventNotifier::requestWithURL(const QUrl& url, const QByteArray& compressedBody) {
    platform::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.timeoutMs = kRequestTimeoutMs;
    request.body = compressedBody;
    request.setHeader("Content-Length", QByteArray::number(compressedBody.size()));
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Content-Encoding", "gzip");
    return request;
}

OVEventNotifierResult OVHTTPEventNotifier::notifyEvents(const std::vector<OVStatisticEvent>& events) {
    OVEventNotifierResult result;
    if (events.empty()) {
        result.error = OVEventNotifierError{OVEventNotifierError::emptyBatch, std::nullopt};
        return result;
    }

    std::size_t packaged = 0;
    const QByteArray body = serializeEvents(events, estimator_->maxBatchSize(), &packaged);
    // Filled before compression and sending, so the caller knows which events were meant even when
    // the upload fails.
    result.packagedEvents.assign(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(packaged));

    // A body that cannot be compressed is not sent: an empty body could be answered 2xx or
    // 4xx, which would delete events that never reached the server.
    std::optional<QByteArray> compressed = options_.compressor(body);
    if (!compressed) {
        result.error = OVEventNotifierError{OVEventNotifierError::compressionFailed, std::nullopt};
    } else {
        platform::HttpResult answer = options_.transport->sendAndWait(requestWithURL(url_, *compressed));
        if (answer.response) {
            result.response = std::move(answer.response);
        } else if (answer.error) {
            result.error = OVEventNotifierError{OVEventNotifierError::transferFailed, answer.error};
        } else {
            result.error = OVEventNotifierError{OVEventNotifierError::noResponse, std::nullopt};
        }
    }

    // Uses the uncompressed size and runs after failures too. With the default estimator at 25, a
    // body of 4096 bytes holding 10 events averages 409.6 bytes, so 20 fit under 8192, and 0.25 *
    // 20 + 0.75 * 25 = 23.75 gives 23.
    result.recommendedNextEventsCount =
        estimator_->estimateNextCount(static_cast<std::uint64_t>(body.size()), result.packagedEvents.size());
    return result;
}

}  // namespace ovrel
