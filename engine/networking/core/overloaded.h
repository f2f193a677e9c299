#pragma once

namespace engine {

// A visitor made of several lambdas, one per alternative of a std::variant, for std::visit.
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace engine
