// SPDX-License-Identifier: Apache-2.0
// The chain check fetches nothing: certificates of the test PKI name an HTTP server on
// 127.0.0.1 in their AIA (make-test-pki.sh), which this test runs and which must see no request
// while eKestrelVerify checks them. Under Wine the system's own chain engine, asked the same,
// does fetch from it: the server is reachable, and what it serves would change the answer.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "VerifyTestFiles.h"
#include "eKestrelVerify.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using verifytest::Bytes;
using verifytest::pkiFile;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket socket) { closesocket(socket); }
struct SocketsStarted {
  SocketsStarted() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~SocketsStarted() { WSACleanup(); }
};
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket socket) { close(socket); }
struct SocketsStarted {
  SocketsStarted() {}  // POSIX sockets need no start
};
#endif

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Answers every connection with one certificate over HTTP/1.0 and counts the connections.
class CountingServer {
 public:
  CountingServer(uint16_t port, Bytes body) : port_(port), body_(std::move(body)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    const sockaddr_in address = loopback(port);
    if (listener_ == kNoSocket ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
      return;
    }
    listening_ = true;
    thread_ = std::thread([this] { serve(); });
  }

  ~CountingServer() {
    if (listening_) {
      stopping_ = true;
      knock();  // wakes the accept
      thread_.join();
    }
    if (listener_ != kNoSocket) closeSocket(listener_);
  }

  bool listening() const { return listening_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    for (;;) {
      const Socket peer = accept(listener_, nullptr, nullptr);
      if (peer == kNoSocket || stopping_) {
        if (peer != kNoSocket) closeSocket(peer);
        return;
      }
      ++requests_;
      answer(peer);
      closeSocket(peer);
    }
  }

  void answer(Socket peer) const {
    std::string request;
    char chunk[512];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
      const int got = static_cast<int>(recv(peer, chunk, sizeof chunk, 0));
      if (got <= 0) break;
      request.append(chunk, static_cast<size_t>(got));
    }
    std::string response = "HTTP/1.0 200 OK\r\nContent-Type: application/pkix-cert\r\nContent-Length: " +
                           std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
    response.append(body_.begin(), body_.end());
    send(peer, response.data(), static_cast<int>(response.size()), 0);
  }

  void knock() const {
    const Socket socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port_);
    connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    closeSocket(socket);
  }

  uint16_t port_;
  Bytes body_;
  Socket listener_ = kNoSocket;
  bool listening_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

uint16_t aiaPort() {
  const Bytes text = pkiFile("aia-port.txt");
  return static_cast<uint16_t>(std::stoi(std::string(text.begin(), text.end())));
}

EkvResult check(const char* certificateName, const char* anchorFile) {
  const Bytes data = pkiFile("data.bin");
  const Bytes signature = pkiFile("sig-pkcs1-sha256.bin");
  const Bytes certificate = verifytest::sequenceValue(pkiFile(std::string(certificateName) + ".der"));
  verifytest::Trust trust(anchorFile);
  EkvResult result;
  EXPECT_EQ(ekvVerify(data.data(), static_cast<int32_t>(data.size()), signature.data(),
                      static_cast<int32_t>(signature.size()), certificate.data(),
                      static_cast<int32_t>(certificate.size()), trust.get(), &result),
            EKV_OK);
  return result;
}

#ifdef _WIN32
// The system's default chain engine on the AIA leaf, with the root as the only extra store.
void defaultEngineChain() {
  const Bytes leaf = pkiFile("aia-leaf.der");
  const Bytes root = pkiFile("root.der");
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, root.data(),
                                   static_cast<DWORD>(root.size()), CERT_STORE_ADD_ALWAYS, nullptr);
  const CERT_CONTEXT* context =
      CertCreateCertificateContext(X509_ASN_ENCODING, leaf.data(), static_cast<DWORD>(leaf.size()));
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (CertGetCertificateChain(nullptr, context, nullptr, store, &parameters, 0, nullptr, &chain)) {
    CertFreeCertificateChain(chain);
  }
  CertFreeCertificateContext(context);
  CertCloseStore(store, 0);
}
#endif

TEST(VerifyAia, NothingIsFetched) {
  SocketsStarted sockets;
  CountingServer server(aiaPort(), pkiFile("intermediate.der"));
  ASSERT_TRUE(server.listening()) << "port " << aiaPort() << " of aia-port.txt is taken";

  // The leaf's issuer is only at its AIA URL.
  EkvResult result = check("aia-leaf", "root.pem");
  EXPECT_STREQ(ekvChainWord(result.chain), "untrusted") << result.chainDetail;
  // The anchor names its own issuer's URL.
  result = check("under-aia-intermediate", "aia-intermediate.pem");
  EXPECT_STREQ(ekvChainWord(result.chain), "trusted") << result.chainDetail;
  EXPECT_EQ(server.requests(), 0);

#ifdef _WIN32
  defaultEngineChain();
  EXPECT_GE(server.requests(), 1) << "the system's engine did not fetch: the test proves nothing";
  // What the system fetched is in its cache now; the check still uses only the anchors.
  const int fetched = server.requests();
  result = check("aia-leaf", "root.pem");
  EXPECT_STREQ(ekvChainWord(result.chain), "untrusted") << result.chainDetail;
  EXPECT_EQ(server.requests(), fetched);
#endif
}

}  // namespace
