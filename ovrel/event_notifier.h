#pragma once

#include <QByteArray>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovrel/estimator.h"
#include "ovrel/statistic_event.h"
#include "platform/http/http_transport.h"

namespace ovrel {

inline constexpr const char* kOVEventNotifierErrorDomain = "OVEventNotifierErrorDomain";

// Why an upload got no usable answer.
struct OVEventNotifierError {
    enum Code {
        transferFailed = 1,     // no connection, time-out, cancelled and the like (see underlying)
        noResponse = 2,         // the transfer ended without an error and without a response
        notHTTP = 3,            // the response was not an HTTP response
        emptyBatch = 4,         // no events were given; nothing was sent
        compressionFailed = 5,  // the body could not be compressed; nothing was sent
    };
    Code code = transferFailed;
    std::optional<platform::HttpError> underlying;
};

// Status class of an HTTP status code: code / 100 when that is 1 to 5, otherwise 0.
int statusClass(int statusCode);

// What one upload came to.
struct OVEventNotifierResult {
    std::optional<platform::HttpResponse> response;  // present only when an HTTP answer came
    std::optional<OVEventNotifierError> error;       // present when no usable answer came
    std::vector<OVStatisticEvent> packagedEvents;    // the leading events written into the body
    std::uint64_t recommendedNextEventsCount = 0;    // the estimator's advice after this batch

    // Status class of the response, 0 without one.
    int status() const { return response ? statusClass(response->statusCode) : 0; }
};

// Uploads a batch of events and reports the outcome; blocks the calling thread until then.
class OVEventNotifier {
public:
    virtual ~OVEventNotifier() = default;
    virtual OVEventNotifierResult notifyEvents(const std::vector<OVStatisticEvent>& events) = 0;
};

// JSON text of one event object: its parameters as top-level keys, then "event_time_diff"
// (date minus now, in seconds), "event_id", "event_name" and "payload" (the payload's own JSON
// text carried as a string), each replacing a parameter of the same name and each left out
// when the event has no such value. Compact; invalid UTF-8 is replaced, never refused.
std::string serializeStatisticEvent(const OVStatisticEvent& event, TimePoint now);

// Body of one batch before compression: {"events":[...]} with the first event always written
// and each further one only while the body stays below cap (the closing "]}" not counted).
// packagedCount receives how many leading events were written.
QByteArray serializeEvents(const std::vector<OVStatisticEvent>& events, std::uint64_t cap, std::size_t* packagedCount,
                           TimePoint now = std::chrono::system_clock::now());

// The framework's uploader: POSTs the gzip-compressed batch to the endpoint with
// "Content-Length", "Content-Type: application/json" and "Content-Encoding: gzip" and a 60 s
// time-out. The response body is never read. After every batch it asks its estimator how many
// events the next one should hold.
class OVHTTPEventNotifier final : public OVEventNotifier {
public:
    using Compressor = std::function<std::optional<QByteArray>(const QByteArray&)>;
    struct Options {
        std::shared_ptr<platform::HttpTransport> transport;  // default: the shared transport
        Compressor compressor;                               // default: gzipCompress
    };

    static constexpr int kRequestTimeoutMs = 60000;

    explicit OVHTTPEventNotifier(QUrl url, std::shared_ptr<OVEventsCountEstimator> estimator = nullptr,
                                 Options options = {});

    const QUrl& url() const { return url_; }
    const std::shared_ptr<OVEventsCountEstimator>& estimator() const { return estimator_; }

    // Not on a network thread of the HTTP transport (it would wait for itself).
    OVEventNotifierResult notifyEvents(const std::vector<OVStatisticEvent>& events) override;

    // The request for an already compressed body.
    static platform::HttpRequest requestWithURL(const QUrl& url, const QByteArray& compressedBody);

private:
    const QUrl url_;
    std::shared_ptr<OVEventsCountEstimator> estimator_;
    Options options_;
};

}  // namespace ovrel
