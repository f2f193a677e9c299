#pragma once

#include <functional>
#include <memory>

namespace shared {

// Something that runs closures later, in order of submission where it is serial.
// The platform's dispatch queues implement it; shared helpers depend only on this.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void async(std::function<void()> work) = 0;
};

}  // namespace shared
