#include "net/response_writer.hpp"

#include <sys/sendfile.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <memory>
#include <vector>

namespace wavelark::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Up to this size a file body goes out with the head in one write.
constexpr std::uint64_t kInlineFile = 16 * 1024;

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// An answer usually fits the socket's send buffer: written at once, it costs no trip through the scheduler
// (the socket is non-blocking); only what is left waits for the socket.
asio::awaitable<bool> write_all(HttpConnection& conn, std::vector<asio::const_buffer> bufs) {
  boost::system::error_code ec;
  std::size_t done = conn.socket.write_some(bufs, ec);
  if (ec && ec != asio::error::would_block) co_return false;
  if (done == asio::buffer_size(bufs)) co_return true;
  std::vector<asio::const_buffer> rest;
  for (auto b : bufs) {
    if (done >= b.size()) {
      done -= b.size();
      continue;
    }
    rest.push_back(b + done);
    done = 0;
  }
  ec = {};
  conn.begin_op();
  co_await asio::async_write(conn.socket, rest, asio::redirect_error(asio::use_awaitable, ec));
  conn.end_op();
  co_return !ec;
}

// False on any failure, a file that shrank included.
asio::awaitable<bool> send_file(HttpConnection& conn, int fd, std::uint64_t offset, std::uint64_t length) {
  off_t pos = static_cast<off_t>(offset);
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
    const ssize_t n = ::sendfile(conn.socket.native_handle(), fd, &pos, want);
    if (n > 0) {
      length -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      boost::system::error_code ec;
      conn.begin_op();
      co_await conn.socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
      conn.end_op();
      if (ec) co_return false;
      continue;
    }
    co_return false;
  }
  co_return true;
}

}  // namespace

std::string response_head(const ServerResponse& r, std::uint64_t content_length, const AnswerFraming& framing) {
  std::string out;
  out.reserve(256);
  out += "HTTP/1.1 ";
  out += std::to_string(r.status);
  out += ' ';
  auto reason = http::obsolete_reason(static_cast<http::status>(r.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [k, v] : r.headers) {
    // Header injection is not a handler's business to get right: a line break in a value is dropped.
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  if (!framing.allow_origin.empty()) {
    out += "Access-Control-Allow-Origin: ";
    out += framing.allow_origin;
    out += "\r\n";
  }
  // An answer that names one origin differs by Origin, and a cache must not hand it to another.
  if (!framing.allow_origin.empty() && framing.allow_origin != "*") out += "Vary: Origin\r\n";
  if (!has_no_body(r.status)) {
    out += "Content-Length: ";
    out += std::to_string(content_length);
    out += "\r\n";
  }
  if (!framing.keep_alive)
    out += "Connection: close\r\n";
  else if (framing.http10)
    out += "Connection: keep-alive\r\n";
  out += "\r\n";
  return out;
}

asio::awaitable<bool> write_raw(HttpConnection& conn, std::string_view bytes) {
  std::vector<asio::const_buffer> bufs{asio::buffer(bytes.data(), bytes.size())};
  co_return co_await write_all(conn, std::move(bufs));
}

asio::awaitable<bool> write_response(HttpConnection& conn, const ServerResponse& r, AnswerFraming framing) {
  const bool no_body = has_no_body(r.status);
  if (!r.file) {
    std::string head = response_head(r, r.body.size(), framing);
    std::vector<asio::const_buffer> bufs{asio::buffer(head)};
    if (!framing.head_only && !no_body && !r.body.empty()) bufs.push_back(asio::buffer(r.body));
    co_return co_await write_all(conn, std::move(bufs));
  }
  const FileBody& f = *r.file;
  std::string head = response_head(r, f.length, framing);
  if (framing.head_only || no_body || f.length == 0) {
    std::vector<asio::const_buffer> only_head{asio::buffer(head)};
    co_return co_await write_all(conn, std::move(only_head));
  }
  // Either way the length is already announced, so a read that fails can only be answered by hanging up.
  if (f.length <= kInlineFile) {
    const std::size_t want = static_cast<std::size_t>(f.length);
    std::unique_ptr<char[]> buf(new char[want]);
    std::size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(f.file.fd(), buf.get() + got, want - got, static_cast<off_t>(f.offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) co_return false;
      got += static_cast<std::size_t>(n);
    }
    std::vector<asio::const_buffer> bufs{asio::buffer(head), asio::buffer(buf.get(), got)};
    co_return co_await write_all(conn, std::move(bufs));
  }
  conn.no_delay();  // the body must follow the head without waiting for its ACK
  std::vector<asio::const_buffer> only_head{asio::buffer(head)};
  if (!co_await write_all(conn, std::move(only_head))) co_return false;
  co_return co_await send_file(conn, f.file.fd(), f.offset, f.length);
}

}  // namespace wavelark::net::detail
