/*
 * Makes a short-lived certificate authority by running the openssl program in a temporary folder,
 * and signs server certificates with it. The constructor must create the CA key and certificate
 * before issue() can sign anything. The destructor deletes the folder, so the paths handed out
 * hold only while the object lives.
 */
#include "test_ca.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace wavelark::fakes {

namespace {

// Runs openssl with the arguments (no shell), its chatter discarded.
void openssl(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("test CA: fork failed");
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("openssl"));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execvp needs a null-terminated array; the pointers borrow from args, which stays alive in
    // the child.
    argv.push_back(nullptr);
    if (FILE* null = std::fopen("/dev/null", "w")) {
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
    }
    execvp("openssl", argv.data());
    // Reached only if execvp failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and the non-zero status makes the parent throw.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("test CA: openssl " + args.front() + " failed");
}

}  // namespace

TestCa::TestCa() {
  // mkdtemp replaces the X characters in place, so the string must be writable and then holds the
  // real path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "wavelark-ca-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("test CA: cannot create a temporary folder");
  dir_ = tmpl;
  ca_file_ = dir_ + "/ca.pem";
  ca_key_ = dir_ + "/ca.key";
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key_,
           "-out", ca_file_, "-days", "2", "-subj", "/CN=Wavelark Test CA", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  server_ = issue("server", {"IP:127.0.0.1", "IP:::1", "DNS:localhost"});
}

TestCa::~TestCa() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

CertPair TestCa::issue(const std::string& name, const std::vector<std::string>& sans) const {
  CertPair out{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
  std::string csr = dir_ + "/" + name + ".csr";
  std::string ext = dir_ + "/" + name + ".ext";
  {
    // The inner scope closes the file, flushing it before openssl reads it.
    std::ofstream f(ext);
    f << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
         "subjectAltName=";
    for (std::size_t i = 0; i < sans.size(); ++i) f << (i ? "," : "") << sans[i];
    f << "\n";
  }
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", out.key_file,
           "-out", csr, "-subj", "/CN=" + name});
  openssl({"x509", "-req", "-in", csr, "-CA", ca_file_, "-CAkey", ca_key_, "-CAcreateserial", "-out", out.cert_file,
           "-days", "2", "-extfile", ext});
  return out;
}

void TestCa::trust() const { setenv("WAVELARK_EXTRA_CA_FILE", ca_file_.c_str(), 1); }

const TestCa& TestCa::shared() {
  static TestCa ca;
  return ca;
}

}  // namespace wavelark::fakes
