#pragma once

#include <QUrl>

namespace testing_support {

// Points the Engine's API at a stand-in for the lifetime of the object: no deployment file is
// read and "apiBaseUrl" is the given URL. The previous settings come back on destruction.
class ScopedApiBaseUrl {
public:
    explicit ScopedApiBaseUrl(const QUrl& baseUrl);
    ~ScopedApiBaseUrl();
    ScopedApiBaseUrl(const ScopedApiBaseUrl&) = delete;
    ScopedApiBaseUrl& operator=(const ScopedApiBaseUrl&) = delete;
};

}  // namespace testing_support
