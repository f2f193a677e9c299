#pragma once

#include <QByteArray>

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "engine/networking/core/end_point.h"
#include "engine/networking/core/network_configuration.h"
#include "engine/networking/core/url_request.h"
#include "platform/core/fatal.h"
#include "platform/http/http_transport.h"

namespace engine {

// Sends the requests of one endpoint type and hands the raw answers back.
template <typename E>
class Dispatcher {
public:
    using EndPointType = E;
    // (the endpoint sent, the body, the HTTP response, the transport error)
    using Completion = std::function<void(const E& endPoint, std::optional<QByteArray> data,
                                          std::optional<platform::HttpResponse> response,
                                          std::optional<platform::HttpError> error)>;

    virtual ~Dispatcher() = default;
    virtual const std::shared_ptr<NetworkConfigurationProvider>& networkConfigurationProvider() const = 0;
    virtual void dispatch(E endPoint, Completion completion) = 0;
};

namespace detail {
// The request for an endpoint under a configuration: built from the configuration's base URL,
// then the configuration's headers under names the request does not hold yet (names compared
// without regard to case), so the endpoint's and the encoders' headers win.
platform::HttpRequest requestForConfiguration(const NetworkConfiguration& configuration, const EndPoint& endPoint);
}  // namespace detail

// The dispatcher of every REST client: asks the configuration provider for a fresh
// configuration, builds the request on the thread on which it arrived, and sends it through the
// HTTP transport (the process-wide shared one unless another was given). The completion is
// called exactly once (provided the provider answers), on the transport's network thread,
// never within dispatch(). A request in flight holds what it needs itself: releasing the
// dispatcher neither cancels it nor suppresses its completion. No retry, no cancellation.
template <typename E>
    requires std::derived_from<E, EndPoint> && std::copy_constructible<E>
class NetworkDispatcher final : public Dispatcher<E> {
public:
    using Completion = typename Dispatcher<E>::Completion;

    explicit NetworkDispatcher(std::shared_ptr<NetworkConfigurationProvider> provider,
                               std::shared_ptr<platform::HttpTransport> transport = nullptr)
        : provider_(std::move(provider)), transport_(std::move(transport)) {}

    const std::shared_ptr<NetworkConfigurationProvider>& networkConfigurationProvider() const override { return provider_; }

    void dispatch(E endPoint, Completion completion) override {
        auto transport = transport_ ? transport_ : platform::HttpTransport::shared();
        // A provider that answered twice must not send the request twice.
        auto answered = std::make_shared<std::atomic_bool>(false);
        provider_->configuration([endPoint = std::move(endPoint), completion = std::move(completion),
                                  transport = std::move(transport),
                                  answered](std::shared_ptr<const NetworkConfiguration> configuration) {
            if (answered->exchange(true)) return;
            if (!configuration) platform::fatalError("A network configuration provider answered without a configuration");
            platform::HttpRequest request = detail::requestForConfiguration(*configuration, endPoint);
            transport->send(request, [endPoint, completion](platform::HttpResult result) {
                std::optional<QByteArray> data;
                if (result.response) data = result.response->body;
                completion(endPoint, std::move(data), std::move(result.response), std::move(result.error));
            });
        });
    }

private:
    std::shared_ptr<NetworkConfigurationProvider> provider_;
    std::shared_ptr<platform::HttpTransport> transport_;
};

}  // namespace engine
