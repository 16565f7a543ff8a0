#pragma once
// What the app sent when it opened a connection to the fake cloud gateway.
#include <string>

#include "support/fake_gateway.hpp"

namespace vexo::test::e2e {

// The token of the CONNECT frame that opened a gateway connection, or "" without one.
std::string connect_token(const FakeGateway& gateway, int connection);

}  // namespace vexo::test::e2e
