#pragma once
// Long work in the libraries calls a yield, handed in by its caller, where the
// program lets waiting events run: the window hands in its event processing,
// the command-line converter and the tests hand in what they need. Library
// code never reaches for the event loop itself, so every point where other
// handlers may run shows in a function's signature.

#include <functional>

namespace core {

using Yield = std::function<void()>;

}  // namespace core
