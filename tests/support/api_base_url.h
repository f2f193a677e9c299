#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace testing_support {

// Points the Engine's API at a stand-in for the lifetime of the object: no deployment file is
// read and "apiBaseUrl" is the given URL. The previous settings come back on destruction, also
// those of an enclosing ScopedApiBaseUrl.
class ScopedApiBaseUrl {
public:
    explicit ScopedApiBaseUrl(const QUrl& baseUrl);
    ~ScopedApiBaseUrl();
    ScopedApiBaseUrl(const ScopedApiBaseUrl&) = delete;
    ScopedApiBaseUrl& operator=(const ScopedApiBaseUrl&) = delete;

private:
    std::optional<QByteArray> previousFile_;
    std::optional<QByteArray> previousUrl_;
};

}  // namespace testing_support
