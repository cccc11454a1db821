// Test host for the overlay page suite: the real overlay server on a loopback port over a given media
// folder, driven line by line on stdin:
//   publish <json>   sends the text to every connected page, as a play would
//   count            answers "SUBSCRIBERS <n>"
//   restart          stops the server (closing every page's connection) and binds the same port again
// It prints "PORT <n>" once listening and "OK" after each command. Also used by the benchmark script.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "overlay/overlay_server.hpp"

using namespace wavelark;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: overlay_page_host MEDIA_DIR [PORT]\n";
    return 2;
  }
  const std::uint16_t want_port = argc > 2 ? static_cast<std::uint16_t>(std::stoi(argv[2])) : 0;
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([&] { io.run(); });

  auto hub = std::make_shared<overlay::OverlayHub>(argv[1], want_port);
  net::ServerOptions options = overlay::server_options(want_port);
  // Set when the running server's serve() has returned: its listeners are closed and the port is free.
  std::shared_ptr<std::promise<void>> served;
  auto start = [&]() -> std::shared_ptr<net::HttpServer> {
    auto s = net::HttpServer::bind(io, overlay::overlay_routes(hub), options);
    if (!s) {
      std::cerr << "bind: " << s.error() << "\n";
      std::exit(1);
    }
    auto server = *s;
    served = std::make_shared<std::promise<void>>();
    boost::asio::co_spawn(
        io,
        [server, done = served]() -> boost::asio::awaitable<void> {
          (void)co_await server->serve();
          done->set_value();
        },
        boost::asio::detached);
    return server;
  };
  auto server = start();
  options.port = server->port();
  std::cout << "PORT " << server->port() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("publish ")) {
      hub->broadcast(line.substr(8));
    } else if (line == "count") {
      std::cout << "SUBSCRIBERS " << hub->subscriber_count() << "\n";
    } else if (line == "restart") {
      // stop() closes the listeners on their own strands: binding the port again before serve() has
      // returned can find it still taken.
      server->stop();
      served->get_future().wait();
      server = start();
    }
    std::cout << "OK" << std::endl;
  }
  server->stop();
  guard.reset();
  io.stop();
  for (auto& t : pool) t.join();
  return 0;
}
