#pragma once
// A loopback server that accepts connections and then says nothing: with `tls`, after a completed
// handshake with the given certificate; without, not even that. For time-limit and verification tests.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <list>
#include <optional>
#include <thread>

#include "test_ca.hpp"

namespace wavelark::test_support {

class SilentServer {
 public:
  explicit SilentServer(std::optional<fakes::CertPair> tls)
      : ctx_(boost::asio::ssl::context::tls_server), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    if (tls) {
      ctx_.use_certificate_chain_file(tls->cert_file);
      ctx_.use_private_key_file(tls->key_file, boost::asio::ssl::context::pem);
      tls_ = true;
    }
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentServer() {
    io_.stop();
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      auto& conn = conns_.emplace_back(std::move(s), ctx_);
      if (tls_) conn.async_handshake(boost::asio::ssl::stream_base::server, [](boost::system::error_code) {});
      accept();
    });
  }

  boost::asio::io_context io_;
  boost::asio::ssl::context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::list<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> conns_;
  bool tls_ = false;
  std::thread thread_;
};

}  // namespace wavelark::test_support
