#include "engine/networking/core/dispatcher.h"

namespace engine::detail {

platform::HttpRequest requestForConfiguration(const NetworkConfiguration& configuration, const EndPoint& endPoint) {
    platform::HttpRequest request = makeURLRequest(configuration.baseURL(), endPoint);
    if (auto headers = configuration.httpHeaders()) {
        for (const auto& [name, value] : *headers) {
            const QByteArray key = QByteArray::fromStdString(name);
            if (!request.header(key)) request.setHeader(key, QByteArray::fromStdString(value));
        }
    }
    return request;
}

}  // namespace engine::detail
