// How a request path is answered from the embedded files.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <string>
#include <vector>

#include "shell/embedded_files.hpp"

namespace wavelark::shell {
namespace {

// Tests how serve turns a request path into an embedded file and unpacks its Brotli data. pack
// compresses sample texts into buffers it owns, view describes those buffers as EmbeddedFile
// records, and serve searches the records. The last test runs the same lookup over the files built
// into the program.
struct Packed {
  std::string path;
  std::vector<unsigned char> data;
  // The length before compression; the compressed length is the size of data.
  std::size_t size;
};

std::vector<Packed> pack(std::vector<std::pair<std::string, std::string>> files) {
  std::vector<Packed> out;
  for (auto& [path, text] : files) {
    std::vector<unsigned char> buf(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the buffer's capacity and comes back as the number of bytes written, which is why
    // the buffer is cut to n afterwards.
    std::size_t n = buf.size();
    // A non-fatal check, because the fatal ASSERT form cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const unsigned char*>(text.data()), &n, buf.data()));
    buf.resize(n);
    out.push_back({path, std::move(buf), text.size()});
  }
  return out;
}

std::vector<EmbeddedFile> view(const std::vector<Packed>& packed) {
  std::vector<EmbeddedFile> out;
  // Hands over raw pointers into the packed buffers, so packed has to outlive the records. The
  // tests keep it in a named variable for that reason.
  for (const auto& p : packed) out.push_back({p.path, p.data.data(), p.data.size(), p.size});
  return out;
}

// A path is matched by its own name, with .html added, or as a folder holding index.html: /docs
// finds /docs.html and /guide finds /guide/index.html. A trailing slash makes no difference.
// Whatever matches nothing gets the boot page, even a missing script, which is then served as
// text/html. The encoded dot segments are just one more unknown name.
TEST(EmbeddedFiles, LookupFallsBackToTheBootPage) {
  const auto packed = pack({{"/index.html", "<boot>"},
                            {"/assets/index-1a2b.js", "js"},
                            {"/assets/style-9f.css", "css"},
                            {"/logo.svg", "<svg/>"},
                            {"/docs.html", "docs"},
                            {"/guide/index.html", "guide"},
                            {"/a b.txt", "spaced"}});
  const auto files = view(packed);
  struct Case {
    const char* request;
    const char* path;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/settings/", "/index.html", "text/html"},
      {"/commands/abc", "/index.html", "text/html"},
      {"/assets/missing-123.js", "/index.html", "text/html"},
      {"/assets/index-1a2b.js", "/assets/index-1a2b.js", "text/javascript"},
      {"/assets/index-1a2b.js/", "/assets/index-1a2b.js", "text/javascript"},
      {"/assets/style-9f.css", "/assets/style-9f.css", "text/css"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {"/docs", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      {"/a%20b.txt", "/a b.txt", "text/plain"},
      {"/%2e%2e/etc/passwd", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = serve(files, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.path) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
  }
  // The body comes back decompressed, equal to the text given to pack.
  EXPECT_EQ(serve(files, "/settings")->body, "<boot>");
  EXPECT_EQ(serve(files, "/assets/index-1a2b.js")->body, "js");
}

// The fallback itself needs /index.html, so without it unknown paths yield nothing, while an exact
// match still works.
TEST(EmbeddedFiles, NotFoundOnlyWithoutABootPage) {
  const auto packed = pack({{"/logo.svg", "<svg/>"}});
  const auto files = view(packed);
  EXPECT_TRUE(serve(files, "/logo.svg"));
  EXPECT_FALSE(serve(files, "/"));
  EXPECT_FALSE(serve(files, "/settings"));
}

// A percent sign is decoded only when two hex digits follow. A lone one at the end, %zz and the
// cut-off %4 stay as they are.
TEST(EmbeddedFiles, PercentDecodingKeepsMalformedSequences) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%41%42"), "AB");
}

TEST(EmbeddedFiles, TheBuiltInFilesHaveABootPageAndAModuleScript) {
  auto boot = serve(embedded_files(), "/");
  ASSERT_TRUE(boot);
  EXPECT_NE(boot->body.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(boot->body.find("Wavelark-theme"), std::string::npos);
  bool script = false;
  // Looks for scripts by folder and extension, so the test does not depend on an exact asset name.
  for (const auto& f : embedded_files())
    if (f.path.starts_with("/assets/") && f.path.ends_with(".js")) {
      script = true;
      EXPECT_EQ(serve(embedded_files(), f.path)->content_type, "text/javascript");
    }
  EXPECT_TRUE(script);
}

}  // namespace
}  // namespace wavelark::shell
