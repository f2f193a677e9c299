#pragma once

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <utility>

#include "engine/networking/core/end_point.h"
#include "engine/networking/core/network_configuration.h"
#include "engine/networking/core/response_error.h"
#include "engine/networking/core/url_request.h"
#include "platform/core/expected.h"
#include "platform/core/fatal.h"
#include "platform/http/http_transport.h"

namespace engine {

// What one request gave: the HTTP response, whatever its status, or the transport's failure.
using HttpOutcome = platform::Expected<platform::HttpResponse, NetworkError>;

// A sender of the requests of one endpoint type, as the REST clients that are generic over
// their dispatcher use it: NetworkDispatcher, or a stand-in of the same shape.
template <typename D>
concept Dispatcher = requires(const D& dispatcher, typename D::EndPointType endPoint,
                              std::function<void(HttpOutcome)> completion) {
    { dispatcher.networkConfigurationProvider() } -> std::convertible_to<const std::shared_ptr<NetworkConfigurationProvider>&>;
    dispatcher.dispatch(std::move(endPoint), std::move(completion));
};

// Sends one request through the transport (the process-wide shared one when none is given) and
// hands its outcome to the completion exactly once, always after send() returned, on the
// transport's network thread: the response whatever its status, or the transport's failure.
// The one road from a REST client to the wire.
void send(const std::shared_ptr<platform::HttpTransport>& transport, const platform::HttpRequest& request,
          std::function<void(HttpOutcome)> completion);

namespace detail {
// The request for an endpoint under a configuration: built from the configuration's base URL,
// then the configuration's headers under names the request does not hold yet (names compared
// without regard to case), so the endpoint's and the encoders' headers win.
platform::HttpRequest requestForConfiguration(const NetworkConfiguration& configuration, const EndPoint& endPoint);
// The transport's result as one outcome.
HttpOutcome outcomeOf(platform::HttpResult result);
// Completes a request that is not sent (its configuration could not be had) with the error, on a
// worker of the global queue: never within dispatch().
void failUnsent(NetworkError error, std::function<void(HttpOutcome)> completion);
}  // namespace detail

// The dispatcher of every REST client: asks the configuration provider for a fresh
// configuration, builds the request on the thread on which it arrived, and sends it through the
// HTTP transport (the process-wide shared one unless another was given). A provider that gives
// no configuration (a request that needs the sign-in and has no token) sends nothing: the
// completion gets the provider's error. The completion is called exactly once (provided the
// provider answers), on the transport's network thread, or, for a request not sent, on a worker,
// never within dispatch(). A request in flight holds what it needs itself: releasing the
// dispatcher neither cancels it nor suppresses its completion. No retry, no cancellation.
template <typename E>
    requires std::derived_from<E, EndPoint> && std::copy_constructible<E>
class NetworkDispatcher {
public:
    using EndPointType = E;
    using Completion = std::function<void(HttpOutcome)>;

    explicit NetworkDispatcher(std::shared_ptr<NetworkConfigurationProvider> provider,
                               std::shared_ptr<platform::HttpTransport> transport = nullptr)
        : provider_(std::move(provider)), transport_(std::move(transport)) {}

    const std::shared_ptr<NetworkConfigurationProvider>& networkConfigurationProvider() const { return provider_; }

    void dispatch(E endPoint, Completion completion) const {
        // A provider that answered twice must not send the request twice.
        auto answered = std::make_shared<std::atomic_bool>(false);
        provider_->configuration([endPoint = std::move(endPoint), completion = std::move(completion), transport = transport_,
                                  answered](NetworkConfigurationResult configuration) {
            if (answered->exchange(true)) return;
            if (!configuration) return detail::failUnsent(configuration.error(), completion);
            if (!*configuration) platform::fatalError("A network configuration provider answered without a configuration");
            send(transport, detail::requestForConfiguration(**configuration, endPoint), completion);
        });
    }

private:
    std::shared_ptr<NetworkConfigurationProvider> provider_;
    std::shared_ptr<platform::HttpTransport> transport_;
};

}  // namespace engine
