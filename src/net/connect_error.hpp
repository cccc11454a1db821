#pragma once
// Why opening a TLS connection failed, by stage, so each caller can word its own error text.
#include <string>

namespace wavelark::net {

struct ConnectError {
  enum class Stage {
    connect,    // resolving the name or the TCP connect (text: the system's; "could not resolve to any address")
    tls_init,   // the TLS client could not be set up
    handshake,  // the TLS (or WebSocket) handshake, certificate and host-name checks included
  };
  Stage stage = Stage::connect;
  std::string text;  // the platform's own description; never holds secrets
};

}  // namespace wavelark::net
