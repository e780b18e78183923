// SPDX-License-Identifier: Apache-2.0
#include "Signing.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "cardsim/CardImage.h"
#include "cardsim/FormatError.h"
#include "cardsim/Hex.h"
#include "cardsim/Tlv.h"

namespace cardimage {
namespace {

using cardsim::ByteVector;
using cardsim::FormatError;

// Signs registration data with OpenSSL and stores the signature and certificate as hex lines in a
// copy of the image's JSON. signImage loads the image, key and certificate, then handles each
// registration file present: signedContent picks the bytes to sign, and signatureOver chooses the
// signature form, wraps the result if asked and checks its size. Faults are thrown, and the output
// file is opened only after the last signature succeeded. OpenSSL objects are held by owning
// pointers, so they are released on those early exits too.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};
// The free function is part of the type, so the pointer needs no stored deleter and each OpenSSL
// type is paired with its own release call at compile time.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// Each row ties a registration file to the two files that signing it fills. signImage walks the
// rows in this order.
const struct {
  uint16_t registration, signature, certificate;
} kTriples[] = {{0xD001, 0xE001, 0xC001}, {0xD011, 0xE011, 0xC011}, {0xD021, 0xE021, 0xC021}};

constexpr size_t kHexBytesPerLine = 32;
// The largest E-file sdReadRegistration hands out (the eFile area of RawRegistration).
constexpr size_t kLargestSignatureFile = 1024;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FormatError(path + ": cannot be opened");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The BIO reads straight from the string's buffer without copying it, so the string must outlive
// the BIO. That is why callers keep the text in a named local variable.
Owned<BIO, BIO_free_all> memoryOf(const std::string& text) {
  Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) throw std::bad_alloc();
  return bio;
}

Owned<EVP_PKEY, EVP_PKEY_free> loadKey(const std::string& path) {
  const std::string text = readText(path);
  Owned<EVP_PKEY, EVP_PKEY_free> key(
      PEM_read_bio_PrivateKey(memoryOf(text).get(), nullptr, nullptr, nullptr));
  if (!key) throw FormatError(path + ": not a PEM private key (without a pass phrase)");
  return key;
}

Owned<X509, X509_free> loadCertificate(const std::string& path) {
  const std::string text = readText(path);
  Owned<X509, X509_free> certificate(PEM_read_bio_X509(memoryOf(text).get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(text.data());
    // A failed PEM read falls back to DER over the same text, starting again at its first byte.
    // The parser advances the cursor, so it works on a separate pointer.
    certificate.reset(d2i_X509(nullptr, &cursor, static_cast<long>(text.size())));
  }
  if (!certificate) throw FormatError(path + ": not a certificate (PEM or DER)");
  return certificate;
}

// The fixed list is the gate: a digest that OpenSSL knows but the list lacks is refused with the
// names that are accepted.
const EVP_MD* digestNamed(const std::string& name) {
  for (const char* known : {"sha1", "sha224", "sha256", "sha384", "sha512"}) {
    if (name == known) return EVP_get_digestbyname(known);
  }
  throw FormatError("--hash " + name + ": expected sha1, sha224, sha256, sha384 or sha512");
}

ByteVector digestSign(EVP_PKEY* key, const EVP_MD* digest, const std::string& form,
                      const ByteVector& data) {
  Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  // Set by the init call below and owned by the digest context, so it must not be freed here.
  // Padding can be chosen only after that init.
  EVP_PKEY_CTX* keyContext = nullptr;
  if (!context || EVP_DigestSignInit(context.get(), &keyContext, digest, nullptr, key) != 1) {
    throw FormatError("the key cannot sign with this hash");
  }
  if (form == "pkcs1" && EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) <= 0) {
    throw FormatError("--form pkcs1 needs an RSA key");
  }
  // The salt is as long as the digest, for example 32 bytes with sha256. The ecdsa forms match
  // neither padding branch and sign with the key's defaults.
  if (form == "pss" && (EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) <= 0 ||
                        EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_DIGEST) <= 0)) {
    throw FormatError("--form pss needs an RSA key");
  }
  size_t length = 0;
  // With a null buffer this call only reports the largest possible length; the second call signs.
  if (EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) != 1) {
    throw FormatError("signing failed");
  }
  ByteVector signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) != 1) {
    throw FormatError("signing failed");
  }
  // A DER-encoded ECDSA signature varies in length and can be shorter than the reported maximum,
  // so the unused tail is cut off.
  signature.resize(length);
  return signature;
}

// ECDSA's DER signature as r || s, each as long as the curve's field.
ByteVector rawEcdsa(const ByteVector& der, EVP_PKEY* key) {
  const unsigned char* cursor = der.data();
  Owned<ECDSA_SIG, ECDSA_SIG_free> value(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (!value) throw FormatError("--form ecdsa-raw needs an EC key");
  // Rounds up to whole bytes: a 256-bit key gives 32 and a 64-byte result, a 521-bit key gives 66
  // and 132 bytes.
  const int half = (EVP_PKEY_get_bits(key) + 7) / 8;
  ByteVector raw(static_cast<size_t>(2 * half));
  // Padding with leading zeros keeps r and s at fixed offsets even when a number is short. The two
  // numbers still belong to the ECDSA_SIG object.
  BN_bn2binpad(ECDSA_SIG_get0_r(value.get()), raw.data(), half);
  BN_bn2binpad(ECDSA_SIG_get0_s(value.get()), raw.data() + half, half);
  return raw;
}

// Detached, and without certificates: the card's C-file holds the signer's certificate, and the
// E-file area is too small for it twice.
ByteVector cmsSign(EVP_PKEY* key, X509* certificate, const EVP_MD* digest, const ByteVector& data) {
  Owned<BIO, BIO_free_all> content(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  // CMS_PARTIAL leaves the structure open so that the signer can be added with the chosen digest
  // before CMS_final processes the content. CMS_BINARY keeps the data from being converted as
  // text, which would change the signed bytes.
  const unsigned flags = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL | CMS_NOCERTS | CMS_NOSMIMECAP;
  Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!content || !cms || !CMS_add1_signer(cms.get(), certificate, key, digest, flags) ||
      CMS_final(cms.get(), content.get(), nullptr, flags) != 1) {
    throw FormatError("CMS signing failed");
  }
  const int length = i2d_CMS_ContentInfo(cms.get(), nullptr);
  ByteVector der(static_cast<size_t>(length > 0 ? length : 0));
  // Encoding moves this pointer past the written bytes, so a copy is passed and the vector's own
  // start stays usable.
  unsigned char* cursor = der.data();
  if (length <= 0 || i2d_CMS_ContentInfo(cms.get(), &cursor) != length) {
    throw FormatError("CMS encoding failed");
  }
  return der;
}

ByteVector signatureOver(const SignRequest& request, EVP_PKEY* key, X509* certificate,
                         const ByteVector& data) {
  const EVP_MD* digest = digestNamed(request.hash);
  const bool ec = EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
  // An empty form follows the key type. The checks below then reject a form that doesn't fit the
  // key, while cms is accepted for both kinds of key.
  const std::string form = request.form.empty() ? (ec ? "ecdsa" : "pkcs1") : request.form;
  const bool ecForm = form == "ecdsa" || form == "ecdsa-raw";
  if ((form == "pkcs1" || form == "pss") && ec) throw FormatError("--form " + form + " needs an RSA key");
  if (ecForm && !ec) throw FormatError("--form " + form + " needs an EC key");
  ByteVector signature;
  if (form == "cms") {
    signature = cmsSign(key, certificate, digest, data);
  } else if (form == "pkcs1" || form == "pss" || ecForm) {
    signature = digestSign(key, digest, form, data);
    // digestSign returns DER for EC keys, so the raw form is a conversion of a finished signature
    // and not a different way of signing.
    if (form == "ecdsa-raw") signature = rawEcdsa(signature, key);
  } else {
    throw FormatError("--form " + form + ": expected pkcs1, pss, ecdsa, ecdsa-raw or cms");
  }
  if (request.wrapTag >= 0) {
    ByteVector wrapped;
    cardsim::tlv::appendObject(wrapped, static_cast<uint16_t>(request.wrapTag), signature);
    signature = wrapped;
  }
  // Checked after wrapping, so the tag and length bytes count too: an RSA signature of 1024 bytes
  // just fits bare, but not inside a data object.
  if (signature.size() > kLargestSignatureFile) {
    throw FormatError("the signature takes " + std::to_string(signature.size()) +
                      " bytes, more than a card's E-file holds (" +
                      std::to_string(kLargestSignatureFile) + ")");
  }
  return signature;
}

ByteVector derOf(X509* certificate) {
  const int length = i2d_X509(certificate, nullptr);
  ByteVector der(static_cast<size_t>(length > 0 ? length : 0));
  unsigned char* cursor = der.data();
  if (length <= 0 || i2d_X509(certificate, &cursor) != length) throw FormatError("bad certificate");
  return der;
}

// Splits the bytes into strings of up to 64 hex digits. 70 bytes give lines of 32, 32 and 6 bytes;
// empty input gives an empty array.
nlohmann::ordered_json hexLines(const ByteVector& bytes) {
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (size_t offset = 0; offset < bytes.size(); offset += kHexBytesPerLine) {
    const size_t end = std::min(bytes.size(), offset + kHexBytesPerLine);
    lines.push_back(cardsim::toHex(ByteVector(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                              bytes.begin() + static_cast<std::ptrdiff_t>(end)))
                        .c_str());
  }
  return lines;
}

std::string fileKey(uint16_t fileId) {
  return cardsim::toHex({static_cast<uint8_t>(fileId >> 8), static_cast<uint8_t>(fileId & 0xFF)});
}

}  // namespace

// Rebuilds the two objects instead of copying their bytes, because a length stored in a longer
// form would otherwise change what is signed. Anything after the second object stays outside the
// signature.
ByteVector signedContent(const ByteVector& registrationFile) {
  cardsim::tlv::Reader reader(registrationFile);
  ByteVector content;
  for (int i = 0; i < 2; ++i) {
    const cardsim::tlv::Object object = reader.next();
    cardsim::tlv::appendObject(content, object.tag, object.valueBytes());
  }
  return content;
}

void signImage(const SignRequest& request, std::ostream& out) {
  const cardsim::CardImage image = cardsim::loadImage(request.imagePath);
  // The image is read twice: the loaded form supplies the file contents as bytes, while this JSON
  // is edited and written back. The ordered type keeps the entries in their original sequence.
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(readText(request.imagePath));
  const auto key = loadKey(request.keyPath);
  const auto certificate = loadCertificate(request.certificatePath);
  // Stops before anything is signed when the key and certificate don't belong together, since such
  // signatures could not be verified with the stored certificate.
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    throw FormatError(request.keyPath + ": not the key of " + request.certificatePath);
  }
  const ByteVector certificateDer = derOf(certificate.get());
  for (const auto& triple : kTriples) {
    const auto file = image.files.find(triple.registration);
    if (file == image.files.end()) continue;
    const ByteVector signature =
        signatureOver(request, key.get(), certificate.get(), signedContent(file->second.content));
    // Replaces an existing entry or adds a new one, so signing an already signed image renews its
    // signatures.
    json["files"][fileKey(triple.signature)] = hexLines(signature);
    json["files"][fileKey(triple.certificate)] = hexLines(certificateDer);
    out << fileKey(triple.registration) << " signed: " << fileKey(triple.signature) << ' '
        << signature.size() << " bytes, " << fileKey(triple.certificate) << ' '
        << certificateDer.size() << " bytes\n";
  }
  // Opening truncates the target, so it waits until the input has been read and all signing is
  // done. The output path may therefore equal the image path.
  std::ofstream output(request.outputPath, std::ios::binary | std::ios::trunc);
  output << json.dump(2) << '\n';
  if (!output.flush()) throw FormatError(request.outputPath + ": cannot be written");
}

}  // namespace cardimage
