#pragma once

#include <QByteArray>
#include <QUrl>

#include <map>
#include <mutex>
#include <vector>

#include "platform/http/http_transport.h"
#include "tests/support/recording_server.h"

namespace app_testing {

struct CannedResponse {
    int status = 200;
    QByteArray contentType = "text/html";
    QByteArray body;
};

// A plain HTTP/1.1 server on 127.0.0.1 that answers GET requests from a table of paths, on a
// thread of its own; any other path gets 404. One request per connection.
class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        server_.setResponder([this](const rest_testing::RecordedRequest& request) {
            std::lock_guard lock(mutex_);
            rest_testing::Answer answer{404, "not found", "text/plain"};
            if (auto it = routes_.find(request.target); it != routes_.end()) {
                answer = {it->second.status, it->second.body, it->second.contentType};
            }
            if (auto it = locations_.find(request.target); it != locations_.end()) answer.headers.append({"Location", it->second});
            return answer;
        });
    }

    quint16 port() const { return server_.port(); }
    void route(const QByteArray& path, CannedResponse response) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(response);
    }
    // Answers path with a bodiless redirect of that status to location.
    void redirect(const QByteArray& path, int status, const QByteArray& location) {
        std::lock_guard lock(mutex_);
        routes_[path] = CannedResponse{status, "text/html", {}};
        locations_[path] = location;
    }
    // Request targets in the order they arrived.
    std::vector<QByteArray> targets() const {
        std::vector<QByteArray> targets;
        for (const auto& request : server_.requests()) targets.push_back(request.target);
        return targets;
    }

private:
    mutable std::mutex mutex_;
    std::map<QByteArray, CannedResponse> routes_;
    std::map<QByteArray, QByteArray> locations_;
    rest_testing::RecordingServer server_;  // last: stops before the tables it reads go
};

// Sends every request to a loopback server instead: https://HOST/PATH goes to
// http://127.0.0.1:PORT/HOST/PATH through a real transport, and the URLs asked for are kept.
class LoopbackRoutingTransport final : public platform::HttpTransport {
public:
    explicit LoopbackRoutingTransport(quint16 port) : port_(port) {}

    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue = nullptr) override {
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(request.url);
        }
        platform::HttpRequest routed = request;
        routed.url = QUrl(QStringLiteral("http://127.0.0.1:%1/%2%3")
                              .arg(port_)
                              .arg(request.url.host())
                              .arg(request.url.path(QUrl::FullyEncoded)));
        return inner_.send(routed, std::move(completion), std::move(queue));
    }
    void shutdown() override { inner_.shutdown(); }

    std::vector<QUrl> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

private:
    const quint16 port_;
    platform::QtHttpTransport inner_;
    mutable std::mutex mutex_;
    std::vector<QUrl> requested_;
};

}  // namespace app_testing
